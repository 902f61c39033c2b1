#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QAudioInput;
class QIODevice;

/// Records what the default sound output plays, from its monitor source
/// (PulseAudio's "<sink>.monitor"), through Qt's audio input: 16-bit samples,
/// two channels. Lives on the thread that runs the event loop; the samples
/// arrive in it through samples().
class SoundCapture : public QObject {
    Q_OBJECT
public:
    explicit SoundCapture(QObject* parent = nullptr);
    ~SoundCapture() override;

    /// Starts recording. False, with `why` set, when there is no monitor of a
    /// sound output to record from.
    bool start(QString* why);
    /// Stops and hands over what is still buffered.
    void stop();

    int sampleRate() const { return rate; }
    int channels() const { return 2; }

signals:
    /// Interleaved 16-bit samples that follow those of the signal before.
    void samples(const QByteArray& data);

private slots:
    void readAvailable();

private:
    QAudioInput* input = nullptr;  // Qt child
    QIODevice* device = nullptr;   // owned by `input`
    QByteArray partial;            // the start of a sample frame whose rest has not come yet
    int rate = 44100;
};
