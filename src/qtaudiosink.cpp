#include "qtaudiosink.h"

#include "audiothread.h"

#include <QAudioFormat>
#include <QCoreApplication>
#include <QThread>
#include <QtGlobal>

#include <osg/ref_ptr>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>

Q_LOGGING_CATEGORY(veltraneAudio, "veltrane.audio", QtWarningMsg)

namespace {

// How long the sink's release waits for its thread to end. Closing an output
// takes milliseconds; a sound server that has died or hangs can keep the
// thread in the backend for ever, and the release must not wait for that.
constexpr unsigned long endWaitMs = 2000;
// Once a thread has been left running, the sound system is evidently stuck,
// and the next releases (a scene of many movies) wait only this long each.
constexpr unsigned long stuckEndWaitMs = 100;
std::atomic<bool> soundStuck{false};

// Descriptors a movie sound leaves to the rest of the process: its thread's
// event loop and its stream on the sound server need some, and a process out
// of them aborts in Qt or GLib rather than failing a call.
constexpr rlim_t descriptorReserve = 32;

// How long play() waits to know whether the output started: opening one takes
// milliseconds; a sound server that does not answer is not waited for.
constexpr int settleWaitMs = 500;

bool descriptorsLeft()
{
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return true;
    // The lowest free descriptor: every one below it is taken.
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe < 0)
        return false;
    ::close(probe);
    return rlim_t(probe) + descriptorReserve < limit.rlim_cur;
}

}  // namespace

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
        // the output in the audio thread. Bounded all the same.
        const unsigned long waitMs = soundStuck.load() ? stuckEndWaitMs : endWaitMs;
        if (thread->wait(waitMs)) {
            soundStuck.store(false);
            delete thread;
            return;
        }
        soundStuck.store(true);
        // Whenever it does end, the sound system works again.
        QObject::connect(thread, &QThread::finished, [] { soundStuck.store(false); });
        qCWarning(veltraneAudio,
                  "Movie sound: its thread did not end within %lu ms (the sound server may be gone); "
                  "it is left to end by itself",
                  waitMs);
    }
    // The last reference to the stream went with a read of the audio thread
    // itself, and a thread cannot wait for itself to end. It is freed by the
    // application's event loop once it has finished; the decoder's thread,
    // which created it, has no event loop to do it.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // It may have finished before the connection was made.
    if (thread->isFinished())
        thread->deleteLater();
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
    // Refusals leave the sink not started: the movie plays without sound, and
    // a later play() tries again.
    if (!descriptorsLeft()) {
        qCWarning(veltraneAudio, "Movie sound not played: too few file descriptors are left");
        return;
    }
    if (!AudioThread::reserveOutput()) {
        qCWarning(veltraneAudio,
                  "Movie sound not played: %d movie sounds are playing already (VELTRANE_MOVIE_SOUNDS)",
                  AudioThread::outputLimit());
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
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    format.setSampleSize(16);
    format.setCodec(QStringLiteral("audio/pcm"));
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setSampleType(QAudioFormat::SignedInt);
#else
    // Qt 6's samples are always in the machine's byte order: little-endian here.
    format.setSampleFormat(QAudioFormat::Int16);
#endif

    thread = new AudioThread(nullptr, stream.get(), format);
    if (QCoreApplication* app = QCoreApplication::instance())
        thread->moveToThread(app->thread());
    thread->start(QThread::InheritPriority);
    // A thread that could not be made (Qt has warned) neither runs nor has
    // finished.
    if (!thread->isRunning() && !thread->isFinished()) {
        qCWarning(veltraneAudio, "Movie sound not played: no thread could be started for it");
        delete thread;
        thread = nullptr;
        AudioThread::releaseOutput();
        started = false;
        return;
    }
    // The movie asks playing() right after this: an output that cannot
    // start (no sound server) is known by then, in a few milliseconds, and
    // the picture runs by the wall clock from the start instead of waiting
    // for a sound that never comes.
    thread->waitUntilSettled(settleWaitMs);
}

void QtAudioSink::pause()
{
    if (!started || !thread)
        return;
    thread->pause();
    paused = true;
}

void QtAudioSink::stop()
{
    // The event loop ends the thread, so that the output is stopped and the
    // AudioTest destroyed in the thread they belong to. A paused output is
    // not resumed on the way (its queued sound would be heard once more).
    if (started && thread)
        thread->end();
    else if (thread)
        thread->quit();
}

bool QtAudioSink::playing() const
{
    return started && !paused && !(thread && thread->failed());
}

double QtAudioSink::getDelay() const
{
    return osg::AudioSink::getDelay() + (thread ? thread->outputDelay() : 0.0);
}
