//
// Sequences of movie controls that players tend to get wrong, played through
// the real reader, the video texture and its QtAudioSink into the private
// PulseAudio null sink: each row is a list of slot calls and deletions with
// what must be heard after each, and the state the movie and the process's
// threads end in.

#include "osgscene.h"
#include "videotexture.h"

#include "moviesupport.h"
#include "pulsecapture.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>

#include <osg/Group>
#include <osg/ImageStream>
#include <osg/observer_ptr>

#include <algorithm>
#include <memory>
#include <vector>

using namespace moviesupport;
using testsupport::PulseCapture;
using testsupport::toneAmplitude;

namespace {

constexpr double heard = 1000.0;
constexpr double gone = 100.0;
// What is heard after a step is looked for from this long after its call on:
// the output's buffering, the sound server and the recorder stay below it on
// an idle machine. A loaded one takes longer, up to soundTimeoutMs.
constexpr int settleMs = 600;
constexpr int soundTimeoutMs = 15000;

enum class Do {
    Play,         // the texture's play()
    Stop,         // its stop()
    Pause,        // its pause()
    AutoStop,     // its stopEvent(), as the watchdog calls it
    DeleteScene,  // the host deletes the scene
    ReleaseRoot,  // the host drops the root group it held
};

enum class Heard { Anything, Tone, Silence };

struct Step {
    Do action;
    int waitMs;          // after the (last) call, before the next step's call
    Heard heard;         // from settleMs after the call
    int times = 1;       // calls in a row
    int everyMs = 0;     // between those calls
    bool toTheEnd = false;  // the wait lasts until the movie stands at its end, too
};

constexpr int movieGone = -1;  // status of a movie that no longer exists

struct Row {
    const char* name;
    bool hostHoldsRoot;
    std::vector<Step> steps;
    int status;  // osg::ImageStream::StreamStatus at the end, or movieGone
    double fromTime, toTime;  // getCurrentTime() at the end, for a movie that is left
    int audioThreads;         // output threads left at the end
    bool shortClip = false;   // the one-second movie instead of the six-second one
};

const char* const scene =
    "<ImageSurface Name=\"screen\">"
    "<ImageSurface.Textures><VideoTexture Name=\"clip\" Path=\"clip.avi\"/></ImageSurface.Textures>"
    "</ImageSurface>";
const char* const shortScene =
    "<ImageSurface Name=\"screen\">"
    "<ImageSurface.Textures><VideoTexture Name=\"clip\" Path=\"short.avi\"/></ImageSurface.Textures>"
    "</ImageSurface>";
constexpr double shortSeconds = 1.0;

class MovieSequences : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new QTemporaryDir;
        // Far longer than a row waits for what it is to hear, so that a movie
        // that ends by itself is never taken for one stopped.
        made = writeMovie(folder->filePath(QStringLiteral("clip.avi")),
                          QStringLiteral("testsrc=size=160x120:rate=25"), 30.0, &errors) &&
               writeMovie(folder->filePath(QStringLiteral("short.avi")),
                          QStringLiteral("testsrc=size=160x120:rate=25"), shortSeconds, &errors);
        if (!made || PulseCapture::sink().isEmpty())
            return;
        testsupport::writeFile(*folder, QStringLiteral("scene.xml"), testsupport::sceneDocument(scene));
        testsupport::writeFile(*folder, QStringLiteral("short.xml"), testsupport::sceneDocument(shortScene));
        // One movie played and deleted first, so that what Qt's sound backend
        // and the codecs keep for the process's lifetime is in place before the
        // threads are counted.
        testsupport::ScenePtr warmUp = testsupport::load(folder->filePath(QStringLiteral("scene.xml")));
        if (QObject* clip = testsupport::impl(warmUp.get())->findChild<QObject*>(QStringLiteral("clip"))) {
            QMetaObject::invokeMethod(clip, "play");
            spinUntil([] { return threadCount("AudioThread") >= 1; }, 30000);
        }
        warmUp.reset();
        spinUntil([] { return threadCount("AudioThread") == 0; }, 30000);
        // The threads that end with the movie are gone once the count stays
        // the same for a while.
        QElapsedTimer settling;
        settling.start();
        baseline = threadCount();
        while (!testsupport::holdsFor([] { return threadCount() == baseline; }, 300) && settling.elapsed() < 30000)
            baseline = threadCount();
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }

    void SetUp() override
    {
        ASSERT_FALSE(PulseCapture::sink().isEmpty()) << "run under scripts/services.sh (services_start)";
        ASSERT_TRUE(made) << errors.toStdString();
    }

    static QTemporaryDir* folder;
    static bool made;
    static QString errors;
    static int baseline;
};

QTemporaryDir* MovieSequences::folder = nullptr;
bool MovieSequences::made = false;
QString MovieSequences::errors;
int MovieSequences::baseline = 0;

const char* describe(Do action)
{
    switch (action) {
    case Do::Play:
        return "play";
    case Do::Stop:
        return "stop";
    case Do::Pause:
        return "pause";
    case Do::AutoStop:
        return "automatic stop";
    case Do::DeleteScene:
        return "delete the scene";
    case Do::ReleaseRoot:
        return "release the root";
    }
    return "?";
}

}  // namespace

namespace {

// Plays each row on a scene of its own while the sink is recorded, checking
// what is heard after each step, and the state the movie and the process's
// threads end in.
void playRows(const std::vector<Row>& rows, const QTemporaryDir& folder, int baseline)
{
    const int paused = osg::ImageStream::PAUSED;
    QElapsedTimer clock;
    clock.start();
    PulseCapture capture(clock);
    ASSERT_TRUE(capture.start());

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::ScenePtr loaded =
            testsupport::load(folder.filePath(QLatin1String(row.shortClip ? "short.xml" : "scene.xml")));
        ASSERT_TRUE(loaded);
        QPointer<VideoTexture> clip = testsupport::impl(loaded.get())->findChild<VideoTexture*>(QStringLiteral("clip"));
        ASSERT_TRUE(clip);
        osg::observer_ptr<osg::ImageStream> movie = streamOf(clip);
        ASSERT_TRUE(movie.valid());
        ASSERT_EQ(movie->getAudioStreams().size(), 1u);
        osg::ref_ptr<osg::Group> root;
        if (row.hostHoldsRoot)
            root = loaded->getRootGroup();

        // Each call but the very first runs in the slot of a timer that ends
        // the wait before it (testsupport::callAfter): a call meant to come
        // within 100 ms of the one before comes before the texture's 100 ms
        // timers, however late a loaded machine runs the loop.
        auto call = [&](Do action) {
            switch (action) {
            case Do::Play:
                EXPECT_TRUE(QMetaObject::invokeMethod(clip, "play"));
                break;
            case Do::Stop:
                EXPECT_TRUE(QMetaObject::invokeMethod(clip, "stop"));
                break;
            case Do::Pause:
                EXPECT_TRUE(QMetaObject::invokeMethod(clip, "pause"));
                break;
            case Do::AutoStop:
                EXPECT_TRUE(QMetaObject::invokeMethod(clip, "stopEvent"));
                break;
            case Do::DeleteScene:
                loaded.reset();
                EXPECT_TRUE(clip.isNull()) << "the scene left its texture behind";
                break;
            case Do::ReleaseRoot:
                root = nullptr;
                break;
            }
        };
        // The time the rows plan for, and when their first call came: a
        // movie's clock can have run on at most by what the row took longer.
        qint64 plannedMs = 0;
        const qint64 rowStart = clock.elapsed();
        int index = 0;
        for (size_t k = 0; k < row.steps.size(); ++k) {
            const Step& step = row.steps[k];
            SCOPED_TRACE(describe(step.action));
            if (k == 0)
                call(step.action);
            for (int i = 1; i < step.times; ++i)
                testsupport::callAfter(step.everyMs, [&] { call(step.action); });
            plannedMs += step.waitMs + (step.times - 1) * step.everyMs;
            const qint64 calledAt = clock.elapsed();
            if (step.heard != Heard::Anything) {
                const bool tone = step.heard == Heard::Tone;
                EXPECT_GE(capture.waitForWindow(testsupport::tonesAre({{440, tone}}, heard, gone), calledAt + settleMs,
                                                200, soundTimeoutMs),
                          0)
                    << (tone ? "no tone" : "no silence") << " after step " << index + 1;
            }
            if (step.toTheEnd) {
                EXPECT_TRUE(spinUntil(
                    [&] {
                        return movie.valid() && movie->getStatus() == osg::ImageStream::PAUSED &&
                               movie->getCurrentTime() >= movie->getLength() - 0.1;
                    },
                    soundTimeoutMs))
                    << "the movie did not reach its end";
            }
            const int left = int(std::max<qint64>(0, step.waitMs - (clock.elapsed() - calledAt)));
            if (k + 1 < row.steps.size())
                testsupport::callAfter(left, [&] { call(row.steps[k + 1].action); });
            else
                testsupport::runTimersDueWithin(left);
            ++index;
        }
        const qint64 overrunMs = std::max<qint64>(0, clock.elapsed() - rowStart - plannedMs);

        if (row.status == movieGone) {
            EXPECT_FALSE(movie.valid()) << "the movie outlived everything that held it";
        } else {
            ASSERT_TRUE(movie.valid());
            EXPECT_EQ(int(movie->getStatus()), row.status);
            const double time = movie->getCurrentTime();
            EXPECT_GE(time, row.fromTime);
            EXPECT_LE(time, row.toTime + overrunMs / 1000.0);
            if (row.status == paused) {
                EXPECT_TRUE(testsupport::holdsFor([&] { return movie->getCurrentTime() == time; }, 200))
                    << "a paused movie's clock moved";
                EXPECT_DOUBLE_EQ(movie->getCurrentTime(), time);
            }
        }
        EXPECT_TRUE(spinUntil([&row] { return threadCount("AudioThread") == row.audioThreads; }, 30000))
            << threadCount("AudioThread") << " output threads";

        // Whatever state the row left, the host may let go of everything now.
        loaded.reset();
        root = nullptr;
        EXPECT_FALSE(movie.valid());
        EXPECT_TRUE(spinUntil([] { return threadCount("AudioThread") == 0; }, 30000))
            << threadCount("AudioThread") << " output threads left";
        EXPECT_TRUE(spinUntil([baseline] { return threadCount() <= baseline; }, 30000))
            << threadCount() << " threads, " << baseline << " before";
    }
    capture.stop();
}

}  // namespace

TEST_F(MovieSequences, EachSequenceEndsAsItShould)
{
    const int paused = osg::ImageStream::PAUSED;
    const int playing = osg::ImageStream::PLAYING;
    const std::vector<Row> rows = {
        // The second play() rewinds and starts the movie over.
        {"play, stop, play", false,
         {{Do::Play, 800, Heard::Tone}, {Do::Stop, 700, Heard::Silence}, {Do::Play, 900, Heard::Tone}},
         playing, 0.3, 1.0, 1},
        // stop() on a paused movie rewinds it and leaves it paused there.
        {"pause, then stop", false,
         {{Do::Play, 800, Heard::Tone}, {Do::Pause, 700, Heard::Silence}, {Do::Stop, 900, Heard::Silence}},
         paused, 0.0, 0.05, 1},
        {"stop while playing rests on the first picture", false,
         {{Do::Play, 800, Heard::Tone}, {Do::Stop, 800, Heard::Silence}},
         paused, 0.0, 0.3, 1},
        {"20 toggles within a second end playing", false,
         {{Do::Play, 800, Heard::Tone}, {Do::Pause, 900, Heard::Tone, 20, 45}},
         playing, 0.4, 2.5, 1},
        {"21 toggles within a second end paused", false,
         {{Do::Play, 800, Heard::Tone}, {Do::Pause, 900, Heard::Silence, 21, 45}},
         paused, 0.2, 2.0, 1},
        {"scene deleted while the movie plays", false,
         {{Do::Play, 800, Heard::Tone}, {Do::DeleteScene, 900, Heard::Silence}},
         movieGone, 0, 0, 0},
        {"scene deleted between play() and the start", false,
         {{Do::Play, 30, Heard::Anything}, {Do::DeleteScene, 900, Heard::Silence}},
         movieGone, 0, 0, 0},
        {"scene deleted while paused", false,
         {{Do::Play, 700, Heard::Tone}, {Do::Pause, 800, Heard::Silence}, {Do::DeleteScene, 700, Heard::Silence}},
         movieGone, 0, 0, 0},
        // The host's root keeps the graph, and the graph the movie, which
        // stops with its texture and goes when the host lets go.
        {"root released after the scene was deleted while playing", true,
         {{Do::Play, 800, Heard::Tone}, {Do::DeleteScene, 800, Heard::Silence}, {Do::ReleaseRoot, 900, Heard::Silence}},
         movieGone, 0, 0, 0},
    };
    playRows(rows, *folder, baseline);
}

// Controls that must leave the movie stopped, or where it is, and never start
// it: a stop or an automatic stop right after play(), a stop after the
// automatic stop, a pause at the end of a movie without looping.
TEST_F(MovieSequences, StopsAndPausesThatMustNotStartTheMovie)
{
    const int paused = osg::ImageStream::PAUSED;
    const std::vector<Row> rows = {
        // A stop before the movie started cancels the start; a second stop
        // keeps it stopped.
        {"play and stop within 100 ms, then stop again", false,
         {{Do::Play, 30, Heard::Anything}, {Do::Stop, 700, Heard::Silence}, {Do::Stop, 700, Heard::Silence}},
         paused, 0.0, 0.05, 0},
        // The automatic stop cancels a pending start, and a stop() after it
        // leaves the movie stopped.
        {"automatic stop within 100 ms of play", false,
         {{Do::Play, 30, Heard::Anything}, {Do::AutoStop, 900, Heard::Silence}},
         paused, 0.0, 0.05, 0},
        {"stop after the automatic stop", false,
         {{Do::Play, 800, Heard::Tone}, {Do::AutoStop, 700, Heard::Silence}, {Do::Stop, 700, Heard::Silence}},
         paused, 0.0, 0.05, 1},
        // A movie without looping that reached its end stays there on pause().
        {"pause at the end", false,
         {{Do::Play, 1700, Heard::Anything, 1, 0, true}, {Do::Pause, 700, Heard::Silence}},
         paused, shortSeconds - 0.1, shortSeconds + 0.05, 1, true},
    };
    playRows(rows, *folder, baseline);
}
