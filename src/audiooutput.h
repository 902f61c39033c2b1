#pragma once

#include <QAudio>
#include <QAudioFormat>
#include <QObject>
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QAudioDeviceInfo>
class QAudioOutput;
#else
#include <QAudioDevice>
class QAudioSink;
#endif

#include <osg/AudioStream>
#include <osg/observer_ptr>

#include <atomic>

class WrapAudioStream;

/// Drives one QAudioOutput (on Qt 6: one QAudioSink) for one movie sound. Lives in an AudioThread, where
/// it is created before the thread's event loop runs and destroyed after it
/// ends. The constructor opens the default output device with the requested
/// format (or, when the device rejects it, the nearest one it accepts, after the
/// warning "Default format not supported - trying to use nearest") and starts it
/// pulling from the stream. The samples are not converted: the stream delivers
/// signed 16-bit little-endian data whatever format was chosen.
class AudioTest : public QObject {
    Q_OBJECT
public:
    /// `stream` is observed, not owned; null plays silence. No Qt parent.
    AudioTest(osg::AudioStream* stream, QAudioFormat format);
    ~AudioTest() override;

    /// Seconds of sound the output has taken and not played yet: what its
    /// device holds queued. Call from the audio thread only.
    double queuedSeconds() const;

    /// From now on, every block the output takes from the stream first stores
    /// in `delay` how long it will be before that block is heard (what the
    /// output holds queued ahead of it). `delay` is not owned and must outlive
    /// this object; it may be read from any thread.
    void reportDelayTo(std::atomic<double>* delay);

    /// Drops the sound the output holds and stops it: the movie's sound is
    /// ending. Call from the audio thread only.
    void discard();

    /// Whether the output was opened and started (false after an error of the
    /// backend, which has then been reported through qWarning()).
    bool started() const;

    /// The output's buffer, in microseconds of sound: long enough to ride out
    /// a busy machine's scheduling, short enough that the first sound is heard
    /// soon after the movie starts (Qt's PulseAudio default holds 220 ms).
    static constexpr int bufferMicroseconds = 80000;

    /// How often the output's free space is sampled while it plays, to tell
    /// when the sound server last asked for more (a timer of this object's
    /// own, see timerEvent()).
    static constexpr int pollMilliseconds = 2;

protected:
    /// Samples the output's free space (pollFree()) while it is not suspended.
    void timerEvent(QTimerEvent* event) override;

private slots:
    /// Qt 5's notify(); Qt 6's sink has no such signal, and the slot stays unconnected.
    void notified();
    void stateChanged(QAudio::State state);

public slots:
    /// Suspends the output.
    void pause();
    /// Resumes a suspended output.
    void resume();

private:
    /// How long until the block the output is taking now is heard.
    double blockDelaySeconds();
    /// Samples the output's free space: a rise means the server has asked for
    /// more sound, and when it did is kept.
    void pollFree();

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    using Device = QAudioDeviceInfo;
    using Output = QAudioOutput;
#else
    using Device = QAudioDevice;
    using Output = QAudioSink;
#endif
    Device device;
    WrapAudioStream* source;  // Qt child
    Output* output;           // Qt child
    QAudioFormat format;
    osg::observer_ptr<osg::AudioStream> audioStream;
    bool running = false;
    int pollTimer = 0;  // this object's timer that runs pollFree(); 0: none
    // pollFree()'s findings, on the steady clock (nanoseconds).
    int lastFree = -1;
    qint64 lastPoll = 0;
    qint64 lastRequest = -1;  // when the server last asked for more; -1: not seen
};
