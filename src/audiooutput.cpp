#include "audiooutput.h"

#include "wrapaudiostream.h"

#include <QAudioOutput>
#include <QtGlobal>

AudioTest::AudioTest(osg::AudioStream* stream, QAudioFormat format)
    : QObject(nullptr),
      device(QAudioDeviceInfo::defaultOutputDevice()),
      source(nullptr),
      output(nullptr),
      format(format),
      audioStream(stream)
{
    const QAudioDeviceInfo info = QAudioDeviceInfo::defaultOutputDevice();
    if (!info.isFormatSupported(this->format)) {
        qWarning("Default format not supported - trying to use nearest");
        this->format = info.nearestFormat(this->format);
    }

    source = new WrapAudioStream(stream, this);

    output = new QAudioOutput(device, this->format, this);
    connect(output, &QAudioOutput::notify, this, &AudioTest::notified);
    connect(output, &QAudioOutput::stateChanged, this, &AudioTest::stateChanged);
    source->start();
    output->start(source);
}

AudioTest::~AudioTest()
{
    // Children go in creation order, which would free the source while the
    // output still points at it; stop the output first.
    if (output)
        output->stop();
}

double AudioTest::queuedSeconds() const
{
    const int bytesPerSecond = format.bytesForDuration(1000000);
    if (!output || bytesPerSecond <= 0)
        return 0.0;
    // The output's buffer is the device's queue (PulseAudio's target length on
    // the pulse backend), of which bytesFree() is the part not filled.
    const int queued = output->bufferSize() - output->bytesFree();
    return queued > 0 ? double(queued) / bytesPerSecond : 0.0;
}

void AudioTest::notified() {}

void AudioTest::stateChanged(QAudio::State) {}

void AudioTest::pause()
{
    output->suspend();
}

void AudioTest::resume()
{
    output->resume();
}
