#pragma once

#include <QAudioFormat>
#include <QObject>
#include <QThread>

#include <osg/AudioStream>
#include <osg/observer_ptr>

#include <atomic>
#include <condition_variable>
#include <mutex>

class AudioTest;

/// The thread of one movie sound. Its run() hosts an AudioTest in the thread's
/// event loop until the thread is told to quit; pause and resume reach that
/// AudioTest only as queued calls, in the order they were asked for, also when
/// asked for before the loop has started.
class AudioThread : public QThread {
    Q_OBJECT
public:
    /// `stream` is observed, not owned; null plays silence.
    AudioThread(QObject* parent, osg::AudioStream* stream, QAudioFormat format);
    ~AudioThread() override;

    /// Seconds between the block the output is taking from the stream and its
    /// being heard: the sound the output holds queued ahead of it, stored as
    /// the output takes each block (so a stream asking during its read gets
    /// the figure for that very block); zero before and after. Callable from
    /// any thread.
    double outputDelay() const;

    /// Ends the thread through its event loop, without waiting: emits
    /// emitResume() (a paused output is let go, not resumed: what it holds
    /// queued is dropped) and then quits the loop. Callable from any thread.
    void end();

    /// True once the output was found unable to start (the thread then ends
    /// by itself). Callable from any thread.
    bool failed() const;

    /// Waits until the output has started or was found unable to, or
    /// `timeoutMs` have passed; true when it is known. Callable from any
    /// thread but the audio thread itself.
    bool waitUntilSettled(int timeoutMs) const;

    /// Movie sounds play through at most this many outputs at once, 32 unless
    /// the environment variable VELTRANE_MOVIE_SOUNDS gives another number (1
    /// or more): every output is a stream on the sound server and a thread with
    /// an event loop, and hundreds of them exhaust the server, descriptors and
    /// threads.
    static int outputLimit();
    /// Takes one of the outputs outputLimit() allows; false when all are taken.
    /// The thread gives it back when its run() ends; a caller whose thread
    /// never ran gives it back with releaseOutput().
    static bool reserveOutput();
    static void releaseOutput();
    /// Outputs taken now.
    static int outputsInUse();

signals:
    void emitPause();
    void emitResume();

public slots:
    /// Emits emitPause(); callable from any thread.
    void pause();
    /// Emits emitResume(); callable from any thread.
    void resume();

protected:
    void run() override;

private:
    QAudioFormat format;
    osg::observer_ptr<osg::AudioStream> audioStream;

    // The AudioTest exists only inside run(), but a pause or resume may be asked
    // for as soon as start() returns. The relay belongs to the new thread from
    // the start, so requests posted to it wait in that thread's queue until the
    // event loop runs, and reach the AudioTest in order.
    QObject relay;
    AudioTest* output = nullptr;  // run()'s local; touched only in this thread
    std::atomic<double> delay{0.0};
    std::atomic<bool> startFailed{false};
    std::atomic<bool> settled{false};
    mutable std::mutex settling;
    mutable std::condition_variable settledChanged;
    std::atomic<bool> ending{false};
};
