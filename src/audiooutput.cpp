#include "audiooutput.h"

#include "qtaudiosink.h"
#include "wrapaudiostream.h"

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QAudioOutput>
#else
#include <QAudioSink>
#include <QMediaDevices>
#endif
#include <QThread>
#include <QTimerEvent>
#include <QtGlobal>

#include <algorithm>
#include <chrono>

namespace {

qint64 steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The output the process's sounds go to. PulseAudio's clients play to the sink
// that PULSE_SINK names, when it names one; Qt's PulseAudio plug-in asks the
// server for its default sink instead, and a movie's sound would be heard
// elsewhere than the scene's other sounds.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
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
#else
// Qt 6's devices are the server's sinks by their names (the id), the same way.
QAudioDevice outputDevice()
{
    const QByteArray sink = qgetenv("PULSE_SINK");
    for (int attempt = 0; !sink.isEmpty() && attempt < 6; ++attempt) {
        for (const QAudioDevice& device : QMediaDevices::audioOutputs()) {
            if (device.id() == sink)
                return device;
        }
        QThread::msleep(50);
    }
    return QMediaDevices::defaultAudioOutput();
}
#endif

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
    const Device info = device;
    if (!info.isFormatSupported(this->format)) {
        qCWarning(veltraneAudio, "Default format not supported - trying to use nearest");
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
        this->format = info.nearestFormat(this->format);
#else
        // Qt 6 has no nearest format: the device's own is the nearest it gives.
        this->format = info.preferredFormat();
#endif
    }

    output = new Output(device, this->format, this);
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    connect(output, &QAudioOutput::notify, this, &AudioTest::notified);
#endif
    connect(output, &Output::stateChanged, this, &AudioTest::stateChanged);
    const int bufferBytes = this->format.bytesForDuration(bufferMicroseconds);
    if (bufferBytes > 0)
        output->setBufferSize(bufferBytes);
    source->start();
    output->start(source);
    // A sound server that is gone, or refuses another stream, leaves the
    // output stopped with an error: the movie then plays without sound.
    running = output->error() == QAudio::NoError && output->state() != QAudio::StoppedState;
    if (running)
        pollTimer = startTimer(pollMilliseconds, Qt::PreciseTimer);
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

void AudioTest::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != pollTimer) {
        QObject::timerEvent(event);
        return;
    }
    // A suspended output is asked for nothing; once it resumes, the samples
    // start afresh, and the first request after that counts.
    if (output->state() == QAudio::SuspendedState) {
        lastFree = -1;
        lastRequest = -1;
        return;
    }
    pollFree();
}

void AudioTest::pollFree()
{
    const int free = output->bytesFree();
    const qint64 now = steadyNanoseconds();
    // The free space grows only when the server asks for more (on PulseAudio,
    // a request each time it has played a period); it shrinks as the output
    // writes. The request came between the sample before and this one.
    if (lastFree >= 0 && free > lastFree)
        lastRequest = lastPoll + (now - lastPoll) / 2;
    lastFree = free;
    lastPoll = now;
}

double AudioTest::blockDelaySeconds()
{
    const int bytesPerSecond = format.bytesForDuration(1000000);
    if (!output || bytesPerSecond <= 0)
        return 0.0;
    // What the output holds queued is what it knew when the server last asked
    // for more; the server has played on since then. The output reads
    // whenever a timer of its own comes round, so how long ago that was
    // varies from one read to the next and from one run to another, by up to
    // a period. A request that came since the last sample is placed halfway
    // between that sample and now.
    pollFree();
    const double queued = queuedSeconds();
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    const double period = double(output->periodSize()) / bytesPerSecond;
#else
    // Qt 6 does not tell the period; the server asks for sound about every
    // fifth of the buffer (PulseAudio's default minimum request).
    const double period = double(output->bufferSize()) / 5 / bytesPerSecond;
#endif
    double played = 0.5 * period;  // not seen yet: half a period on average
    if (lastRequest >= 0)
        played = std::clamp(double(lastPoll - lastRequest) * 1e-9, 0.0, period);
    return std::max(0.0, queued - played);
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
