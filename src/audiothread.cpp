#include "audiothread.h"

#include "audiooutput.h"


#include <osg/ref_ptr>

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
            if (output)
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
    if (test.started())
        exec();
    output = nullptr;
    delay.store(0.0, std::memory_order_relaxed);
}

double AudioThread::outputDelay() const
{
    return delay.load(std::memory_order_relaxed);
}
