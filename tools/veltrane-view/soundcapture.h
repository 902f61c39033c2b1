#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <thread>

struct AVFormatContext;

/// Records what the sound output plays, from its monitor source (PulseAudio's
/// "@DEFAULT_MONITOR@", or "<sink>.monitor" of the sink that PULSE_SINK names),
/// through FFmpeg's PulseAudio input:
/// interleaved 16-bit samples, two channels, at 48 kHz. A thread of its own
/// reads the source; the samples reach the thread that made the object
/// through queued calls of samples().
///
/// While it records, it also plays silence to that sink, with a short buffer,
/// through FFmpeg's PulseAudio output. A sink with nothing to play renders in
/// long blocks (a null sink, as headless machines have: two seconds): its
/// monitor then delivers nothing for a while, and a sound that starts has to
/// wait for the block to end before it is heard, and a movie's picture with
/// it. With the silent stream the sink renders every few milliseconds, as it
/// does for any sound, and what plays is heard and recorded at once.
class SoundCapture : public QObject {
    Q_OBJECT
public:
    static constexpr int sampleRate = 48000;
    static constexpr int channels = 2;

    explicit SoundCapture(QObject* parent = nullptr);
    /// Stops the reading thread.
    ~SoundCapture() override;

    /// Starts recording. False, with `why` set, when there is no sound server
    /// or no monitor to record from.
    bool start(QString* why);
    /// Stops recording and waits for the reading thread; samples already read
    /// may still arrive as queued calls.
    void stop();

    /// Waits until the sink renders in short steps (the source delivers whole
    /// blocks a few milliseconds apart), or `timeoutMs` have passed; true when
    /// it does. A sink takes a new latency when its current block ends.
    bool waitUntilSteady(int timeoutMs);

signals:
    /// Samples that follow those of the signal before; `microseconds` is when
    /// the first of them was heard, on the clock of av_gettime().
    void samples(const QByteArray& data, qint64 microseconds);

private:
    void read();
    void playSilence();
    bool openSilence(const QByteArray& sink);

    AVFormatContext* source = nullptr;  // used by the reading thread while it runs
    AVFormatContext* silence = nullptr;  // used by the silence thread while it runs
    std::thread reader;
    std::thread silencer;
    std::atomic<bool> stopping{false};
    std::atomic<int> steadyBlocks{0};  // whole blocks read in a row, each soon after the one before
};
