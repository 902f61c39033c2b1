#include "qtaudiosink.h"

#include "audiothread.h"

#include <QAudioFormat>
#include <QCoreApplication>
#include <QThread>

#include <osg/ref_ptr>

QtAudioSink::QtAudioSink(osg::AudioStream* stream)
    : started(false), paused(false), audioStream(stream), thread(nullptr)
{
}

QtAudioSink::~QtAudioSink()
{
    stop();
    if (!thread)
        return;
    if (thread != QThread::currentThread()) {
        // Short: the loop ends at the quit above, and what is left is closing
        // the output in the audio thread.
        thread->wait();
        delete thread;
        return;
    }
    // The last reference to the stream went with a read of the audio thread
    // itself, and a thread cannot wait for itself to end. It is freed by the
    // application's event loop once it has finished; the decoder's thread,
    // which created it, has no event loop to do it.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
}

void QtAudioSink::play()
{
    if (started) {
        if (paused) {
            thread->resume();
            paused = false;
        }
        return;
    }
    started = true;
    paused = false;

    osg::ref_ptr<osg::AudioStream> stream;
    audioStream.lock(stream);

    // The stream's own sample format is not consulted: it is expected to
    // deliver signed 16-bit little-endian samples.
    QAudioFormat format;
    if (stream) {
        format.setSampleRate(stream->audioFrequency());
        format.setChannelCount(stream->audioNbChannels());
    }
    format.setSampleSize(16);
    format.setCodec(QStringLiteral("audio/pcm"));
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setSampleType(QAudioFormat::SignedInt);

    thread = new AudioThread(nullptr, stream.get(), format);
    if (QCoreApplication* app = QCoreApplication::instance())
        thread->moveToThread(app->thread());
    thread->start(QThread::InheritPriority);
}

void QtAudioSink::pause()
{
    if (!started)
        return;
    thread->pause();
    paused = true;
}

void QtAudioSink::stop()
{
    if (started)
        thread->resume();
    // The event loop ends the thread, so that the output is stopped and the
    // AudioTest destroyed in the thread they belong to.
    if (thread)
        thread->quit();
}

bool QtAudioSink::playing() const
{
    return started && !paused;
}

double QtAudioSink::getDelay() const
{
    return osg::AudioSink::getDelay() + (thread ? thread->outputDelay() : 0.0);
}
