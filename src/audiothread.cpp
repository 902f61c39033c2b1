#include "audiothread.h"

#include "audiooutput.h"

#include <QtGlobal>

#include <osg/ref_ptr>

namespace {

std::atomic<int> outputs{0};

}  // namespace

AudioThread::AudioThread(QObject* parent, osg::AudioStream* stream, QAudioFormat format)
    : QThread(parent), format(format), audioStream(stream)
{
    relay.moveToThread(this);
    // Queued also when the audio thread itself asks (a stream released during
    // a read can take its sink down from inside the output's own callback), so
    // that the output is never re-entered.
    connect(
        this, &AudioThread::emitPause, &relay,
        [this] {
            if (output)
                output->pause();
        },
        Qt::QueuedConnection);
    connect(
        this, &AudioThread::emitResume, &relay,
        [this] {
            if (!output)
                return;
            // A sound that is ending is let go rather than resumed: resuming
            // would play what the output still holds from before its pause.
            if (ending.load(std::memory_order_relaxed))
                output->discard();
            else
                output->resume();
        },
        Qt::QueuedConnection);
}

AudioThread::~AudioThread() = default;

void AudioThread::pause()
{
    emit emitPause();
}

void AudioThread::resume()
{
    emit emitResume();
}

void AudioThread::run()
{
    osg::ref_ptr<osg::AudioStream> stream;
    audioStream.lock(stream);
    AudioTest test(stream.get(), format);
    // Held only while the output is set up: the stream's lifetime is its
    // owner's business, the output merely observes it.
    stream = nullptr;

    output = &test;
    // The movie's picture follows the sound read from its stream less this
    // delay, which the output stores just before each block it takes: what it
    // holds queued ahead of that block, not counting the block itself.
    test.reportDelayTo(&delay);
    // An output that did not start has said so; the thread ends, and the
    // sink's pause and resume requests are left unanswered.
    if (!test.started())
        startFailed.store(true, std::memory_order_relaxed);
    {
        const std::lock_guard<std::mutex> lock(settling);
        settled.store(true);
    }
    settledChanged.notify_all();
    if (test.started())
        exec();
    output = nullptr;
    delay.store(0.0, std::memory_order_relaxed);
    // The output closes with `test`, after this; giving its place back a
    // moment early does no harm.
    releaseOutput();
}

void AudioThread::end()
{
    ending.store(true, std::memory_order_relaxed);
    emit emitResume();
    quit();
}

bool AudioThread::failed() const
{
    return startFailed.load(std::memory_order_relaxed);
}

bool AudioThread::waitUntilSettled(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(settling);
    return settledChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [this] { return settled.load(); });
}

int AudioThread::outputLimit()
{
    bool ok = false;
    const int limit = qEnvironmentVariableIntValue("VELTRANE_MOVIE_SOUNDS", &ok);
    return ok && limit >= 1 ? limit : 32;
}

bool AudioThread::reserveOutput()
{
    const int limit = outputLimit();
    int taken = outputs.load();
    do {
        if (taken >= limit)
            return false;
    } while (!outputs.compare_exchange_weak(taken, taken + 1));
    return true;
}

void AudioThread::releaseOutput()
{
    outputs.fetch_sub(1);
}

int AudioThread::outputsInUse()
{
    return outputs.load();
}

double AudioThread::outputDelay() const
{
    return delay.load(std::memory_order_relaxed);
}
