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

signals:
    /// Samples that follow those of the signal before; `microseconds` is when
    /// the first of them was heard, on the clock of av_gettime().
    void samples(const QByteArray& data, qint64 microseconds);

private:
    void read();

    AVFormatContext* source = nullptr;  // used by the reading thread while it runs
    std::thread reader;
    std::atomic<bool> stopping{false};
};
