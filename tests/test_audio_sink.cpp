//
// The movie sound path through a real QAudioOutput into the private PulseAudio
// null sink: what the sink's monitor carries is measured at 440 Hz.

#include "audiooutput.h"
#include "audiothread.h"
#include "qtaudiosink.h"
#include "wrapaudiostream.h"

#include "messagecapture.h"
#include "pulsecapture.h"
#include "sinestream.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include "audiocompat.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QPointer>
#include <QProcess>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using testsupport::holdsFor;
using testsupport::MessageCapture;
using testsupport::PulseCapture;
using testsupport::SineCounters;
using testsupport::SineStream;
using testsupport::spinUntil;

namespace {

const char* const formatWarning = "Default format not supported - trying to use nearest";

// ---------------------------------------------------------------------------
// A thread without an event loop that runs what it is given, one thing after
// another, as a movie decoder calls its audio sink.

class DecoderThread {
public:
    DecoderThread() : worker([this] { loop(); }) {}
    ~DecoderThread()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            quitting = true;
        }
        wake.notify_all();
        worker.join();
    }

    /// Runs `job` on the decoder thread and returns when it is done.
    void run(std::function<void()> job)
    {
        std::unique_lock<std::mutex> lock(mutex);
        jobs.push_back(std::move(job));
        const long ticket = ++queued;
        wake.notify_all();
        wake.wait(lock, [&] { return finished >= ticket; });
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return quitting || !jobs.empty(); });
            if (jobs.empty())
                return;
            std::function<void()> job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
            ++finished;
            wake.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    long queued = 0;
    long finished = 0;
    bool quitting = false;
    std::thread worker;
};

// ---------------------------------------------------------------------------
// The null sink's monitor, recorded as mono 16-bit at 44100 Hz and placed on a
// clock (testsupport::PulseCapture), measured in windows of what was played.

constexpr int monitorRate = PulseCapture::rate;

double peak(const std::vector<int16_t>& samples)
{
    int highest = 0;
    for (int16_t x : samples)
        highest = std::max(highest, std::abs(int(x)));
    return highest;
}

// The loudest sample a silent recording may hold.
constexpr double silencePeak = 64.0;

struct Measure {
    double at440 = 0.0;
    double at880 = 0.0;
    double at220 = 0.0;
    double peak = 0.0;
    size_t samples = 0;
};

Measure measureOf(const std::vector<int16_t>& samples)
{
    Measure m;
    m.at440 = testsupport::toneAmplitude(samples, 440.0);
    m.at880 = testsupport::toneAmplitude(samples, 880.0);
    m.at220 = testsupport::toneAmplitude(samples, 220.0);
    m.peak = peak(samples);
    m.samples = samples.size();
    return m;
}

class Monitor {
public:
    Monitor() : capture(clock) { clock.start(); }

    bool start() { return !qgetenv("PULSE_SERVER").isEmpty() && !PulseCapture::sink().isEmpty() && capture.start(); }

    // The first window of `windowMs` from `settleMs` on in which `holds` is
    // true, looked for over `withinMs` (the last window looked at when none
    // is). What a call changes reaches the recording late on a loaded machine
    // (the test command runs many tests at once), so it is looked for over a
    // while rather than in one window.
    Measure firstWithin(const std::function<bool(const Measure&)>& holds, int settleMs, int withinMs,
                        int windowMs = 300)
    {
        const qint64 start = capture.waitForWindow(
            [&](const std::vector<int16_t>& samples) { return holds(measureOf(samples)); },
            clock.elapsed() + settleMs, windowMs, settleMs + withinMs);
        const qint64 from = start >= 0 ? start : capture.recordedUntil() - windowMs;
        return measureOf(capture.window(from, from + windowMs));
    }

private:
    QElapsedTimer clock;
    PulseCapture capture;
};

// The tone is written at half of full scale.
constexpr double toneAmplitude = 16384.0;

::testing::AssertionResult tone440(const Measure& m)
{
    if (m.samples < monitorRate / 10)
        return ::testing::AssertionFailure() << "only " << m.samples << " samples recorded";
    if (m.at440 > 0.4 * toneAmplitude && m.at440 > 10.0 * m.at880 && m.at440 > 10.0 * m.at220)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "no 440 Hz tone: 440 Hz " << m.at440 << ", 880 Hz " << m.at880 << ", 220 Hz "
           << m.at220 << ", peak " << m.peak;
}

::testing::AssertionResult silence(const Measure& m)
{
    if (m.samples < monitorRate / 10)
        return ::testing::AssertionFailure() << "only " << m.samples << " samples recorded";
    if (m.peak < silencePeak)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "not silent: peak " << m.peak << ", 440 Hz " << m.at440;
}

// The tone, or silence, looked for from `settleMs` after now on.
Measure toneWithin(Monitor& monitor, int settleMs, int withinMs = 10000)
{
    return monitor.firstWithin([](const Measure& m) { return bool(tone440(m)); }, settleMs, withinMs);
}
Measure silenceWithin(Monitor& monitor, int settleMs, int withinMs = 10000)
{
    return monitor.firstWithin([](const Measure& m) { return bool(silence(m)); }, settleMs, withinMs);
}

// ---------------------------------------------------------------------------
// A sink on a sine stream, driven from a decoder thread. The stream owns the
// sink, as a movie's audio stream does; the fixture owns the stream.

class Sound {
public:
    Sound(int rate = 44100, int channels = 1)
        : counters(std::make_shared<SineCounters>()),
          stream(new SineStream(rate, channels, counters))
    {
        decoder.run([this] {
            sink = new QtAudioSink(stream.get());
            stream->setAudioSink(sink);
        });
    }
    ~Sound() { release(); }

    void play() { decoder.run([this] { sink->play(); }); }
    void pause() { decoder.run([this] { sink->pause(); }); }
    void stop() { decoder.run([this] { sink->stop(); }); }
    bool playing()
    {
        bool result = false;
        decoder.run([&] { result = sink->playing(); });
        return result;
    }

    /// Drops the only reference to the stream on the decoder thread, which
    /// takes the sink with it.
    void release()
    {
        decoder.run([this] { stream = nullptr; });
        sink = nullptr;
    }

    /// The output thread, once it has read from the stream; null until then.
    AudioThread* waitForReader(int timeoutMs = 30000)
    {
        spinUntil([this] { return counters->firstReader() != nullptr; }, timeoutMs);
        return qobject_cast<AudioThread*>(counters->firstReader());
    }

    std::shared_ptr<SineCounters> counters;
    osg::ref_ptr<SineStream> stream;
    QtAudioSink* sink = nullptr;  // owned by the stream
    DecoderThread decoder;
};

/// Counts what an AudioThread emits, from whichever thread emits it. Being the
/// connections' context, it disconnects them when it goes first.
class Emissions : public QObject {
public:
    explicit Emissions(AudioThread* thread)
    {
        connect(thread, &AudioThread::emitPause, this, [this] { ++pauses; }, Qt::DirectConnection);
        connect(thread, &AudioThread::emitResume, this, [this] { ++resumes; }, Qt::DirectConnection);
        connect(thread, &QThread::finished, this, [this] { finished = true; }, Qt::DirectConnection);
        connect(thread, &QObject::destroyed, this, [this] { destroyed = true; }, Qt::DirectConnection);
    }
    std::atomic<int> pauses{0};
    std::atomic<int> resumes{0};
    std::atomic<bool> finished{false};
    std::atomic<bool> destroyed{false};
};

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 30000)
{
    return spinUntil(condition, timeoutMs);
}

class AudioSinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qgetenv("PULSE_SERVER").isEmpty())
            << "needs the private PulseAudio server (scripts/services.sh)";
        ASSERT_FALSE(audiocompat::defaultOutput().isNull())
            << "Qt has no audio output device";
    }
};

// One recording for the whole suite: the null sink renders in large blocks
// until a client asks for low latency, so a new recorder waits up to two
// seconds for its first data.
class SoundTest : public AudioSinkTest {
protected:
    static void SetUpTestSuite()
    {
        recorder = new Monitor;
        started = recorder->start();
    }
    static void TearDownTestSuite()
    {
        delete recorder;
        recorder = nullptr;
    }
    void SetUp() override
    {
        AudioSinkTest::SetUp();
        ASSERT_TRUE(started) << "cannot record the null sink's monitor with parec";
    }

    static Monitor* recorder;
    static bool started;
    Monitor& monitor = *recorder;
};

Monitor* SoundTest::recorder = nullptr;
bool SoundTest::started = false;

// Settling times: the output's queued pause, the server's buffering and the
// recorder's latency together stay well below this.
constexpr int settleMs = 400;

}  // namespace

// ---------------------------------------------------------------------------
// AudioTest on its own, in the test's thread.

// Qt's PulseAudio backend is the one in use: its default device is the server's
// default sink, the test's null sink.
TEST_F(AudioSinkTest, QtOutputsToThePrivateNullSink)
{
    EXPECT_EQ(audiocompat::name(audiocompat::defaultOutput()),
              QString::fromLocal8Bit(qgetenv("VELTRANE_TEST_PULSE_SINK")));
}

TEST_F(AudioSinkTest, AudioTestOpensTheFormatTheDeviceAcceptsOrTheNearestOneWithOneWarning)
{
    const audiocompat::Device device = audiocompat::defaultOutput();
    const auto pcm = [](int rate, int channels, const char* codec = "audio/pcm") {
        return audiocompat::pcm16(rate, channels, codec);
    };
    const struct {
        const char* name;
        QAudioFormat format;
    } cases[] = {
        {"CD mono", pcm(44100, 1)},
        {"48 kHz stereo", pcm(48000, 2)},
        {"22 kHz mono", pcm(22050, 1)},
        {"more channels than the server mixes", pcm(44100, 40)},
        {"a rate beyond the server's range", pcm(4000000, 2)},
        // Qt 6's formats are PCM only.
        {"not PCM", pcm(44100, 2, "audio/x-veltrane-test")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.format.isValid())
            continue;
        const bool accepted = device.isFormatSupported(c.format);
        MessageCapture recorder;
        auto counters = std::make_shared<SineCounters>();
        osg::ref_ptr<SineStream> stream = new SineStream(44100, 1, counters);
        AudioTest test(stream.get(), c.format);

        EXPECT_EQ(recorder.warnings().count(QString::fromLatin1(formatWarning)), accepted ? 0 : 1);
        auto* output = test.findChild<audiocompat::Output*>();
        ASSERT_NE(output, nullptr);
        EXPECT_EQ(output->format(), accepted ? c.format : audiocompat::nearest(device, c.format));
        EXPECT_NE(test.findChild<WrapAudioStream*>(), nullptr);
        EXPECT_TRUE(waitFor([&] { return counters->consumes.load() > 0; }))
            << "the output does not pull";
    }
    // The table must reach both branches on this server.
    EXPECT_TRUE(device.isFormatSupported(cases[0].format));
    EXPECT_FALSE(device.isFormatSupported(cases[3].format));
}

TEST_F(SoundTest, AudioTestPauseSuspendsAndResumeResumesTheOutput)
{
    const QAudioFormat format = audiocompat::pcm16(44100, 1);
    auto counters = std::make_shared<SineCounters>();
    osg::ref_ptr<SineStream> stream = new SineStream(44100, 1, counters);
    AudioTest test(stream.get(), format);
    auto* output = test.findChild<audiocompat::Output*>();
    ASSERT_NE(output, nullptr);
    EXPECT_TRUE(tone440(toneWithin(monitor, settleMs)));
    EXPECT_EQ(output->state(), QAudio::ActiveState);

    ASSERT_TRUE(QMetaObject::invokeMethod(&test, "pause"));
    EXPECT_EQ(output->state(), QAudio::SuspendedState);
    EXPECT_TRUE(silence(silenceWithin(monitor, settleMs)));
    const int suspendedReads = counters->consumes.load();
    EXPECT_TRUE(holdsFor([&] { return counters->consumes.load() == suspendedReads; }, 200))
        << "a suspended output still pulls";

    ASSERT_TRUE(QMetaObject::invokeMethod(&test, "resume"));
    EXPECT_EQ(output->state(), QAudio::ActiveState);
    EXPECT_TRUE(tone440(toneWithin(monitor, settleMs)));
    EXPECT_GT(counters->consumes.load(), suspendedReads);
    EXPECT_EQ(output->format(), format);
}

TEST(AudioThreadMeta, SignalsAndSlotsInOrder)
{
    const QMetaObject& meta = AudioThread::staticMetaObject;
    EXPECT_STREQ(meta.className(), "AudioThread");
    const struct {
        const char* signature;
        QMetaMethod::MethodType type;
    } methods[] = {
        {"emitPause()", QMetaMethod::Signal},
        {"emitResume()", QMetaMethod::Signal},
        {"pause()", QMetaMethod::Slot},
        {"resume()", QMetaMethod::Slot},
    };
    ASSERT_EQ(meta.methodCount() - meta.methodOffset(), int(std::size(methods)));
    for (int i = 0; i < int(std::size(methods)); ++i) {
        SCOPED_TRACE(methods[i].signature);
        const QMetaMethod method = meta.method(meta.methodOffset() + i);
        EXPECT_EQ(method.methodSignature(), QByteArray(methods[i].signature));
        EXPECT_EQ(method.methodType(), methods[i].type);
    }

    const QMetaObject& test = AudioTest::staticMetaObject;
    EXPECT_STREQ(test.className(), "AudioTest");
    const char* const testSlots[] = {"notified()", "stateChanged(QAudio::State)", "pause()", "resume()"};
    ASSERT_EQ(test.methodCount() - test.methodOffset(), int(std::size(testSlots)));
    for (int i = 0; i < int(std::size(testSlots)); ++i)
        EXPECT_EQ(test.method(test.methodOffset() + i).methodSignature(), QByteArray(testSlots[i]));
    EXPECT_EQ(test.method(test.methodOffset() + 0).access(), QMetaMethod::Private);
    EXPECT_EQ(test.method(test.methodOffset() + 2).access(), QMetaMethod::Public);
}

// ---------------------------------------------------------------------------
// The sink's state machine, watched through the output thread's signals.

TEST_F(AudioSinkTest, FirstPlayStartsOneOutputThreadAndLaterPlaysStartNone)
{
    Sound sound;
    EXPECT_FALSE(sound.playing());
    EXPECT_EQ(sound.counters->consumes.load(), 0);

    sound.play();
    AudioThread* thread = sound.waitForReader();
    ASSERT_NE(thread, nullptr) << "no AudioThread reads the stream";
    EXPECT_TRUE(thread->isRunning());
    EXPECT_TRUE(sound.playing());
    Emissions seen(thread);

    sound.play();
    sound.play();
    holdsFor([&] { return sound.counters->readerThreads().size() == 1 && seen.pauses + seen.resumes == 0; }, 200);
    EXPECT_EQ(sound.counters->readerThreads().size(), 1u);
    EXPECT_EQ(seen.pauses.load() + seen.resumes.load(), 0);
    EXPECT_TRUE(sound.playing());
}

TEST_F(AudioSinkTest, StateMachineEmitsWhatEachCallAsksFor)
{
    enum Op { Play, Pause, Stop };
    const struct {
        const char* name;
        std::vector<Op> after;  // calls after the first play()
        int pauses;
        int resumes;
        bool playing;
        bool ended;
    } cases[] = {
        {"pause", {Pause}, 1, 0, false, false},
        {"pause, play", {Pause, Play}, 1, 1, true, false},
        {"pause, play, pause, play", {Pause, Play, Pause, Play}, 2, 2, true, false},
        {"pause twice", {Pause, Pause}, 2, 0, false, false},
        {"stop while playing", {Stop}, 0, 1, true, true},
        {"stop while paused", {Pause, Stop}, 1, 1, false, true},
        {"play after stop", {Stop, Play}, 0, 1, true, true},
        {"pause after stop", {Stop, Pause}, 1, 1, false, true},
        {"pause, stop, play", {Pause, Stop, Play}, 1, 2, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sound sound;
        sound.play();
        AudioThread* thread = sound.waitForReader();
        ASSERT_NE(thread, nullptr);
        Emissions seen(thread);
        for (Op op : c.after) {
            if (op == Play)
                sound.play();
            else if (op == Pause)
                sound.pause();
            else
                sound.stop();
        }
        EXPECT_EQ(seen.pauses.load(), c.pauses);
        EXPECT_EQ(seen.resumes.load(), c.resumes);
        EXPECT_EQ(sound.playing(), c.playing);
        if (c.ended) {
            EXPECT_TRUE(waitFor([&] { return thread->isFinished(); })) << "the thread runs on";
        } else {
            EXPECT_TRUE(thread->isRunning());
        }
        EXPECT_EQ(sound.counters->readerThreads().size(), 1u);
    }
}

TEST_F(SoundTest, PauseAndStopBeforeTheFirstPlayDoNothing)
{
    Sound sound;
    sound.pause();
    sound.stop();
    EXPECT_FALSE(sound.playing());
    EXPECT_TRUE(silence(silenceWithin(monitor, 100)));
    EXPECT_EQ(sound.counters->consumes.load(), 0) << "an output was started";

    // Nothing was remembered either: the first play() plays.
    sound.play();
    EXPECT_TRUE(sound.playing());
    EXPECT_TRUE(tone440(toneWithin(monitor, settleMs)));
}

// The output thread makes its connections only once it runs; a pause asked for
// before must still reach it.
TEST_F(SoundTest, PauseRightAfterTheFirstPlayIsNotLost)
{
    Sound sound;
    sound.decoder.run([&] {
        sound.sink->play();
        sound.sink->pause();
    });
    EXPECT_FALSE(sound.playing());
    EXPECT_TRUE(silence(silenceWithin(monitor, settleMs)));
    const int reads = sound.counters->consumes.load();
    EXPECT_TRUE(holdsFor([&] { return sound.counters->consumes.load() == reads; }, 300))
        << "the output pulls while paused";

    sound.play();
    EXPECT_TRUE(tone440(toneWithin(monitor, settleMs)));
    EXPECT_GT(sound.counters->consumes.load(), reads);
}

TEST_F(SoundTest, StopRightAfterTheFirstPlayEndsTheThread)
{
    Sound sound;
    sound.decoder.run([&] {
        sound.sink->play();
        sound.sink->stop();
    });
    EXPECT_TRUE(sound.playing());
    EXPECT_TRUE(silence(silenceWithin(monitor, settleMs)));
    const int reads = sound.counters->consumes.load();
    EXPECT_TRUE(holdsFor([&] { return sound.counters->consumes.load() == reads; }, 300));
    // The release waits for the thread; it must find it ended or ending.
    sound.release();
    EXPECT_TRUE(sound.counters->destroyed.load());
}

// ---------------------------------------------------------------------------
// Ending and releasing.

TEST_F(AudioSinkTest, ReleasingThePlayingSinkEndsAndFreesItsThread)
{
    const struct {
        const char* name;
        bool pausedFirst;
        bool stoppedFirst;
        bool onApplicationThread;  // as when a scene deletes its movie
    } cases[] = {
        {"playing", false, false, false},
        {"paused", true, false, false},
        {"stopped", false, true, false},
        {"playing, released on the application's thread", false, false, true},
        {"paused, released on the application's thread", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sound sound;
        sound.play();
        AudioThread* thread = sound.waitForReader();
        ASSERT_NE(thread, nullptr);
        Emissions seen(thread);
        if (c.pausedFirst)
            sound.pause();
        if (c.stoppedFirst)
            sound.stop();

        // The stream holds the only reference to the sink: releasing it destroys
        // the sink, which must end the thread and free it. (When a read holds
        // the stream at that moment, the stream and its sink go in the audio
        // thread once the read is done.)
        if (c.onApplicationThread) {
            sound.stream = nullptr;
            sound.sink = nullptr;
        } else {
            sound.release();
        }
        EXPECT_TRUE(waitFor([&] { return sound.counters->destroyed.load(); }));
        EXPECT_TRUE(waitFor([&] { return seen.finished.load(); })) << "the thread runs on";
        EXPECT_TRUE(waitFor([&] { return seen.destroyed.load(); })) << "the AudioThread is not freed";
        const int reads = sound.counters->consumes.load();
        EXPECT_TRUE(holdsFor([&] { return sound.counters->consumes.load() == reads; }, 100));
    }
}

// The output keeps pulling while the sink lives on without its stream (another
// holder keeps the sink): it must read silence, never the freed stream.
TEST_F(SoundTest, AStreamGoneBeforeItsSinkPlaysSilence)
{
    Sound sound;
    osg::ref_ptr<QtAudioSink> keep = sound.sink;
    sound.play();
    ASSERT_NE(sound.waitForReader(), nullptr);
    EXPECT_TRUE(tone440(toneWithin(monitor, settleMs)));

    sound.decoder.run([&] { sound.stream = nullptr; });
    ASSERT_TRUE(waitFor([&] { return sound.counters->destroyed.load(); }));
    const int reads = sound.counters->consumes.load();
    // What was read before still plays out: the device's read-ahead buffer and
    // the server's stream buffer.
    EXPECT_TRUE(silence(silenceWithin(monitor, 1000)));
    EXPECT_EQ(sound.counters->consumes.load(), reads);

    sound.decoder.run([&] { keep = nullptr; });
}

// When the decoder drops the stream while a read holds it, the stream (and its
// sink) are destroyed in the audio thread itself, which cannot wait for itself:
// the thread must still end, and be freed by the application's event loop.
TEST_F(AudioSinkTest, AStreamReleasedDuringARead)
{
    Sound sound;
    AudioThread* thread = nullptr;
    std::unique_ptr<Emissions> seen;

    std::mutex mutex;
    std::condition_variable handoff;
    bool inRead = false;
    bool dropped = false;

    sound.play();
    thread = sound.waitForReader();
    ASSERT_NE(thread, nullptr);
    seen = std::make_unique<Emissions>(thread);
    {
        std::lock_guard<std::mutex> lock(sound.counters->mutex);
        sound.counters->onConsume = [&] {
            std::unique_lock<std::mutex> lock(mutex);
            if (dropped)
                return;
            inRead = true;
            handoff.notify_all();
            handoff.wait(lock, [&] { return dropped; });
        };
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(handoff.wait_for(lock, std::chrono::seconds(3), [&] { return inRead; }));
    }
    sound.decoder.run([&] { sound.stream = nullptr; });
    sound.sink = nullptr;
    EXPECT_FALSE(sound.counters->destroyed.load()) << "the read's own reference is gone";
    {
        std::lock_guard<std::mutex> lock(mutex);
        dropped = true;
    }
    handoff.notify_all();

    EXPECT_TRUE(waitFor([&] { return sound.counters->destroyed.load(); }));
    EXPECT_TRUE(waitFor([&] { return seen->finished.load(); })) << "the thread runs on";
    EXPECT_TRUE(waitFor([&] { return seen->destroyed.load(); })) << "the AudioThread is never freed";
    std::lock_guard<std::mutex> lock(sound.counters->mutex);
    sound.counters->onConsume = nullptr;
}

// ---------------------------------------------------------------------------
// What comes out of the speaker.

TEST_F(SoundTest, PlaysPausesAndResumesTheTone)
{
    Sound sound;
    sound.play();
    ASSERT_NE(sound.waitForReader(), nullptr);
    EXPECT_TRUE(tone440(toneWithin(monitor, settleMs))) << "after play()";

    sound.pause();
    EXPECT_TRUE(silence(silenceWithin(monitor, settleMs))) << "after pause()";

    sound.play();
    EXPECT_TRUE(tone440(toneWithin(monitor, settleMs))) << "after play() again";

    sound.stop();
    EXPECT_TRUE(silence(silenceWithin(monitor, settleMs))) << "after stop()";
}

// The output is opened at the stream's rate and channel count: a wrong rate or
// count would move the tone off 440 Hz (to 220 or 880).
TEST_F(SoundTest, OpensTheOutputAtTheStreamsRateAndChannels)
{
    const struct {
        const char* name;
        int rate;
        int channels;
    } cases[] = {
        {"44.1 kHz mono", 44100, 1},
        {"22.05 kHz mono", 22050, 1},
        {"48 kHz stereo", 48000, 2},
        {"22.05 kHz stereo", 22050, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageCapture recorder;
        Sound sound(c.rate, c.channels);
        sound.play();
        ASSERT_NE(sound.waitForReader(), nullptr);
        EXPECT_TRUE(tone440(toneWithin(monitor, settleMs)));
        EXPECT_EQ(recorder.warnings().count(QString::fromLatin1(formatWarning)), 0);
    }
}

TEST_F(AudioSinkTest, AStreamTheDeviceRejectsGivesOneWarning)
{
    const struct {
        const char* name;
        int rate;
        int channels;
        int warnings;
    } cases[] = {
        {"accepted", 44100, 2, 0},
        {"40 channels", 44100, 40, 1},
        {"a rate beyond the server's range", 4000000, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageCapture recorder;
        Sound sound(c.rate, c.channels);
        sound.play();
        ASSERT_NE(sound.waitForReader(), nullptr) << "the output does not pull";
        sound.release();
        EXPECT_EQ(recorder.warnings().count(QString::fromLatin1(formatWarning)), c.warnings);
    }
}

// ---------------------------------------------------------------------------
// Many movie sounds, and sounds that cannot end.

// Sets an environment variable for one scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value)
        : name(name), had(qEnvironmentVariableIsSet(name)), previous(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnvironment()
    {
        if (had)
            qputenv(name, previous);
        else
            qunsetenv(name);
    }

private:
    const char* name;
    bool had;
    QByteArray previous;
};

// Every movie sound is a stream on the sound server and a thread with an event
// loop; hundreds of them took the server down. Beyond the limit a sound is not
// played, with a warning, and its sink says it is not playing; once a place is
// free, playing it again starts it.
TEST_F(AudioSinkTest, SoundsBeyondTheLimitAreNotPlayedUntilAPlaceIsFree)
{
    ScopedEnvironment limit("VELTRANE_MOVIE_SOUNDS", "2");
    ASSERT_EQ(AudioThread::outputLimit(), 2);
    ASSERT_EQ(AudioThread::outputsInUse(), 0);
    MessageCapture messages;
    const QString refused =
        QStringLiteral("Movie sound not played: 2 movie sounds are playing already (VELTRANE_MOVIE_SOUNDS)");
    std::vector<std::unique_ptr<Sound>> sounds;
    for (int i = 0; i < 4; ++i)
        sounds.push_back(std::make_unique<Sound>());
    for (auto& sound : sounds)
        sound->play();

    const struct {
        const char* name;
        size_t index;
        bool plays;
    } cases[] = {{"first", 0, true}, {"second", 1, true}, {"third", 2, false}, {"fourth", 3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sounds[c.index]->playing(), c.plays);
        if (c.plays) {
            EXPECT_NE(sounds[c.index]->waitForReader(), nullptr);
        }
    }
    EXPECT_EQ(AudioThread::outputsInUse(), 2);
    EXPECT_EQ(messages.warnings().count(refused), 2);
    EXPECT_TRUE(holdsFor(
        [&] { return sounds[2]->counters->consumes.load() == 0 && sounds[3]->counters->consumes.load() == 0; }, 100));

    // Releasing a playing sound frees its place for the next play().
    sounds[0]->release();
    EXPECT_TRUE(waitFor([] { return AudioThread::outputsInUse() == 1; }));
    sounds[2]->play();
    EXPECT_TRUE(sounds[2]->playing());
    EXPECT_NE(sounds[2]->waitForReader(), nullptr);
    sounds[3]->play();
    EXPECT_FALSE(sounds[3]->playing());
    EXPECT_EQ(messages.warnings().count(refused), 3);

    sounds.clear();
    EXPECT_TRUE(waitFor([] { return AudioThread::outputsInUse() == 0; }));
}

// A sound thread that does not end (here: held inside a read, as a backend
// whose server has died holds it) must not hold up the release of its sink for
// ever. The release gives up after a bound, says so, and the thread is freed
// once it does end.
TEST_F(AudioSinkTest, ReleasingASinkWhoseThreadDoesNotEndReturns)
{
    MessageCapture messages;
    Sound sound;
    std::mutex mutex;
    std::condition_variable handoff;
    bool inRead = false;
    bool letGo = false;
    {
        std::lock_guard<std::mutex> lock(sound.counters->mutex);
        sound.counters->onConsume = [&] {
            std::unique_lock<std::mutex> lock(mutex);
            inRead = true;
            handoff.notify_all();
            handoff.wait(lock, [&] { return letGo; });
        };
    }
    sound.play();
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(handoff.wait_for(lock, std::chrono::seconds(3), [&] { return inRead; }));
    }
    AudioThread* thread = qobject_cast<AudioThread*>(sound.counters->firstReader());
    ASSERT_NE(thread, nullptr);
    Emissions seen(thread);

    // The stream keeps its own reference while the read holds it; the
    // decoder drops the last other one with the sink, as a movie does.
    QElapsedTimer clock;
    clock.start();
    sound.decoder.run([&] {
        osg::ref_ptr<osg::AudioSink> sink = sound.sink;
        sound.stream->setAudioSink(nullptr);
        sink = nullptr;
    });
    const qint64 took = clock.elapsed();
    EXPECT_LT(took, 5000);
    EXPECT_GE(took, 1500) << "the release did not wait for the thread at all";
    EXPECT_EQ(messages.warnings().count(QStringLiteral("Movie sound: its thread did not end within 2000 ms (the sound server "
                                            "may be gone); it is left to end by itself")),
              1);
    EXPECT_FALSE(seen.finished.load());

    {
        std::lock_guard<std::mutex> lock(mutex);
        letGo = true;
    }
    handoff.notify_all();
    EXPECT_TRUE(waitFor([&] { return seen.finished.load(); }));
    EXPECT_TRUE(waitFor([&] { return seen.destroyed.load(); })) << "the thread left running is never freed";
    std::lock_guard<std::mutex> lock(sound.counters->mutex);
    sound.counters->onConsume = nullptr;
}
