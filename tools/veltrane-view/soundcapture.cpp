#include "soundcapture.h"

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QAudioInput>

SoundCapture::SoundCapture(QObject* parent) : QObject(parent) {}

SoundCapture::~SoundCapture()
{
    stop();
}

bool SoundCapture::start(QString* why)
{
    // PulseAudio calls the monitor of a sink "<sink>.monitor"; the default
    // output's is the sound heard.
    const QString defaultOutput = QAudioDeviceInfo::defaultOutputDevice().deviceName();
    const QList<QAudioDeviceInfo> inputs = QAudioDeviceInfo::availableDevices(QAudio::AudioInput);
    QAudioDeviceInfo monitor;
    for (const QAudioDeviceInfo& device : inputs) {
        if (device.deviceName() == defaultOutput + QLatin1String(".monitor"))
            monitor = device;
    }
    for (const QAudioDeviceInfo& device : inputs) {
        if (monitor.isNull() && device.deviceName().endsWith(QLatin1String(".monitor")))
            monitor = device;
    }
    if (monitor.isNull()) {
        *why = QStringLiteral("no monitor of a sound output to record from");
        return false;
    }
    QAudioFormat format;
    format.setSampleRate(monitor.preferredFormat().sampleRate() > 0
                             ? monitor.preferredFormat().sampleRate()
                             : 44100);
    format.setChannelCount(2);
    format.setSampleSize(16);
    format.setSampleType(QAudioFormat::SignedInt);
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setCodec(QStringLiteral("audio/pcm"));
    if (!monitor.isFormatSupported(format)) {
        format.setSampleRate(44100);
        if (!monitor.isFormatSupported(format)) {
            *why = QStringLiteral("the monitor %1 gives no 16-bit stereo sound").arg(monitor.deviceName());
            return false;
        }
    }
    rate = format.sampleRate();
    input = new QAudioInput(monitor, format, this);
    // Small buffers: the movie's sound should not lag its pictures by more
    // than a frame or two of the viewer's loop.
    input->setBufferSize(rate * 2 * 2 / 20);
    device = input->start();
    if (!device || input->error() != QAudio::NoError) {
        *why = QStringLiteral("the monitor %1 does not start").arg(monitor.deviceName());
        delete input;
        input = nullptr;
        device = nullptr;
        return false;
    }
    connect(device, &QIODevice::readyRead, this, &SoundCapture::readAvailable);
    return true;
}

void SoundCapture::stop()
{
    if (!input)
        return;
    readAvailable();
    input->stop();
    delete input;
    input = nullptr;
    device = nullptr;
}

void SoundCapture::readAvailable()
{
    if (!device)
        return;
    QByteArray data = partial + device->readAll();
    // Whole sample frames only; a split one waits for the rest.
    const int frameBytes = 2 * channels();
    const int whole = data.size() - data.size() % frameBytes;
    partial = data.mid(whole);
    data.truncate(whole);
    if (!data.isEmpty())
        emit samples(data);
}
