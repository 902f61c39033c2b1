#include "audiooutput.h"

#include "qtaudiosink.h"
#include "wrapaudiostream.h"

#include <QAudioOutput>
#include <QThread>
#include <QtGlobal>

#include <algorithm>

namespace {

// The output the process's sounds go to. PulseAudio's clients play to the sink
// that PULSE_SINK names, when it names one; Qt's PulseAudio plug-in asks the
// server for its default sink instead, and a movie's sound would be heard
// elsewhere than the scene's other sounds.
QAudioDeviceInfo outputDevice()
{
    const QString sink = qEnvironmentVariable("PULSE_SINK");
    // On a busy machine the plug-in's list of the server's sinks has been seen
    // to lack the one asked for at first; it is looked for a few times, for
    // less than the 500 ms that the sink's play() waits for the output.
    for (int attempt = 0; !sink.isEmpty() && attempt < 6; ++attempt) {
        for (const QAudioDeviceInfo& device : QAudioDeviceInfo::availableDevices(QAudio::AudioOutput)) {
            if (device.deviceName() == sink)
                return device;
        }
        QThread::msleep(50);
    }
    return QAudioDeviceInfo::defaultOutputDevice();
}

}  // namespace

AudioTest::AudioTest(osg::AudioStream* stream, QAudioFormat format)
    : QObject(nullptr),
      device(outputDevice()),
      source(nullptr),
      output(nullptr),
      format(format),
      audioStream(stream)
{
    source = new WrapAudioStream(stream, this);
    // No device at all (no sound server): one line says so, and no output is
    // opened that would fail in words of its own.
    if (device.isNull()) {
        qCWarning(veltraneAudio, "Movie sound: there is no sound output; the movie plays without sound");
        return;
    }
    const QAudioDeviceInfo info = device;
    if (!info.isFormatSupported(this->format)) {
        qCWarning(veltraneAudio, "Default format not supported - trying to use nearest");
        this->format = info.nearestFormat(this->format);
    }

    output = new QAudioOutput(device, this->format, this);
    connect(output, &QAudioOutput::notify, this, &AudioTest::notified);
    connect(output, &QAudioOutput::stateChanged, this, &AudioTest::stateChanged);
    const int bufferBytes = this->format.bytesForDuration(bufferMicroseconds);
    if (bufferBytes > 0)
        output->setBufferSize(bufferBytes);
    source->start();
    output->start(source);
    // A sound server that is gone, or refuses another stream, leaves the
    // output stopped with an error: the movie then plays without sound.
    running = output->error() == QAudio::NoError && output->state() != QAudio::StoppedState;
    if (!running)
        qCWarning(veltraneAudio,
                  "Movie sound: the audio output did not start (error %d); the movie plays without sound",
                  int(output->error()));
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

void AudioTest::reportDelayTo(std::atomic<double>* delay)
{
    source->setBeforeRead([this, delay] { delay->store(blockDelaySeconds(), std::memory_order_relaxed); });
}

double AudioTest::blockDelaySeconds() const
{
    const int bytesPerSecond = format.bytesForDuration(1000000);
    if (!output || bytesPerSecond <= 0)
        return 0.0;
    // The output takes a block once a whole period is free, and learns of
    // what the device has played only when the device asks for more (on
    // PulseAudio, a period at a time): by then the device has played on, on
    // average half a period past what bytesFree() says.
    const double lag = 0.5 * double(output->periodSize()) / bytesPerSecond;
    return std::max(0.0, queuedSeconds() - lag);
}

void AudioTest::discard()
{
    // reset() drops what the device holds queued (on PulseAudio, a flush of
    // the stream) and leaves the output stopped.
    if (output)
        output->reset();
}

bool AudioTest::started() const
{
    return running;
}

void AudioTest::notified() {}

void AudioTest::stateChanged(QAudio::State) {}

void AudioTest::pause()
{
    if (output)
        output->suspend();
}

void AudioTest::resume()
{
    if (output)
        output->resume();
}
