#pragma once

#include <QAudio>
#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QObject>

#include <osg/AudioStream>
#include <osg/observer_ptr>

class QAudioOutput;
class WrapAudioStream;

/// Drives one QAudioOutput for one movie sound. Lives in an AudioThread, where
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

private slots:
    void notified();
    void stateChanged(QAudio::State state);

public slots:
    /// Suspends the output.
    void pause();
    /// Resumes a suspended output.
    void resume();

private:
    QAudioDeviceInfo device;
    WrapAudioStream* source;  // Qt child
    QAudioOutput* output;     // Qt child
    QAudioFormat format;
    osg::observer_ptr<osg::AudioStream> audioStream;
};
