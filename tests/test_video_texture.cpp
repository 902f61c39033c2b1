// The movie texture against a test movie: a reader for the ".ffmpeg"
// pseudo-extension, registered in this process, hands out an image stream that
// logs every call made on it.

#include "autostop.h"
#include "imagesurface.h"
#include "interactionsupport.h"
#include "model.h"
#include "qtaudiosink.h"
#include "videotexture.h"

#include "mediafixtures.h"
#include "sinestream.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QTemporaryDir>
#include <QTimer>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/TexMat>
#include <osg/ImageStream>
#include <osg/NodeVisitor>
#include <osg/Texture2D>
#include <osgDB/FileNameUtils>
#include <osgDB/ReaderWriter>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using testsupport::SineCounters;
using testsupport::SineStream;
using testsupport::runTimersDueWithin;
using testsupport::spin;
using testsupport::spinUntil;
using testsupport::TimeoutReference;

namespace {

using Calls = std::vector<std::string>;

/// What a movie was asked to do, and when (ms on the log's clock).
struct CallLog {
    CallLog() { clock.start(); }
    void add(const std::string& call)
    {
        calls.push_back(call);
        times.push_back(clock.elapsed());
    }
    void clear()
    {
        calls.clear();
        times.clear();
    }
    Calls calls;
    std::vector<qint64> times;
    QElapsedTimer clock;
};

/// A movie whose decoder works at once, with a clock of its own. Like the
/// project's reader, rewinding seeks without changing whether the movie plays,
/// a movie without looping pauses itself at its end ("end" in the log), and
/// play() at the end starts it over.
class FakeMovie : public osg::ImageStream {
public:
    FakeMovie(std::shared_ptr<CallLog> log, int width, int height, double length = 10.0)
        : log(std::move(log)), length(length)
    {
        allocateImage(width, height, 1, GL_RGB, GL_UNSIGNED_BYTE);
        setOrigin(TOP_LEFT);  // pictures top row first, as the reader gives them
        end.setSingleShot(true);
        end.setTimerType(Qt::PreciseTimer);
        end.callOnTimeout([this] {
            if (getLoopingMode() == LOOPING) {
                since.start();
                position = 0.0;
                armEnd();
                return;
            }
            position = this->length;
            _status = PAUSED;
            this->log->add("end");
        });
    }
    void play() override
    {
        log->add("play");
        if (_status == PLAYING)
            return;
        if (position >= length)
            position = 0.0;
        since.start();
        _status = PLAYING;
        armEnd();
    }
    void pause() override
    {
        log->add("pause");
        position = getCurrentTime();
        _status = PAUSED;
        end.stop();
    }
    void rewind() override
    {
        log->add("rewind");
        position = 0.0;
        since.start();
        if (_status == PLAYING)
            armEnd();
    }
    double getLength() const override { return length; }
    double getCurrentTime() const override
    {
        if (_status != PLAYING)
            return position;
        return std::min(length, position + double(since.nsecsElapsed()) / 1e9);
    }

protected:
    void applyLoopingMode() override
    {
        log->add(getLoopingMode() == LOOPING ? "looping" : "no looping");
    }

private:
    void armEnd() { end.start(int(std::ceil((length - position) * 1000.0))); }

    std::shared_ptr<CallLog> log;
    double length;
    double position = 0.0;  // seconds, when last paused, rewound or started
    QElapsedTimer since;    // while playing: time since `position` was taken
    QTimer end;
};

// The movie reader of this test process.
std::vector<std::string> moviesAsked;
std::function<osg::Image*(const std::string&)> provideMovie;

class FakeMovieReader : public osgDB::ReaderWriter {
public:
    FakeMovieReader() { supportsExtension("ffmpeg", "movies of the video texture test"); }
    const char* className() const override { return "video texture test movie reader"; }

    ReadResult readImage(const std::string& file, const Options*) const override
    {
        if (osgDB::getLowerCaseFileExtension(file) != "ffmpeg")
            return ReadResult::FILE_NOT_HANDLED;
        moviesAsked.push_back(file);
        osg::Image* image = provideMovie ? provideMovie(file) : nullptr;
        if (!image)
            return ReadResult::FILE_NOT_FOUND;
        return image;
    }
};

class VideoTextureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static bool registered = false;
        if (!registered) {
            osgDB::Registry::instance()->addReaderWriter(new FakeMovieReader);
            registered = true;
        }
    }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        moviesAsked.clear();
        log = std::make_shared<CallLog>();
        provideMovie = [this](const std::string&) -> osg::Image* {
            movie = new FakeMovie(log, 320, 240);
            for (int i = 0; i < audioStreams; ++i) {
                auto seen = std::make_shared<SineCounters>();
                audioCounters.push_back(seen);
                movie->getAudioStreams().push_back(new SineStream(44100, 2, seen));
            }
            return movie.get();
        };
    }

    void TearDown() override
    {
        texture.reset();
        movie = nullptr;
        provideMovie = nullptr;
    }

    /// A VideoTexture built from `<VideoTexture` + `attributes` + `/>`.
    VideoTexture* make(const QString& attributes)
    {
        QDomDocument document;
        const QString xml = QStringLiteral("<VideoTexture %1/>").arg(attributes);
        EXPECT_TRUE(document.setContent(xml)) << xml.toStdString();
        texture.reset(new VideoTexture(nullptr, dir.path(), document.documentElement()));
        return texture.get();
    }

    /// Runs the event loop until the log holds `count` calls or `ms` passed.
    void waitForCalls(size_t count, int ms = 30000)
    {
        spinUntil([&] { return log->calls.size() >= count; }, ms);
    }

    static void invoke(QObject* object, const char* slot, QString argument = QString())
    {
        const bool ok = argument.isNull()
                            ? QMetaObject::invokeMethod(object, slot, Qt::DirectConnection)
                            : QMetaObject::invokeMethod(object, slot, Qt::DirectConnection,
                                                        Q_ARG(QString, argument));
        ASSERT_TRUE(ok) << slot;
    }

    QTemporaryDir dir;
    std::shared_ptr<CallLog> log;
    osg::ref_ptr<FakeMovie> movie;
    int audioStreams = 0;
    std::vector<std::shared_ptr<SineCounters>> audioCounters;
    std::unique_ptr<VideoTexture> texture;
};

}  // namespace

TEST_F(VideoTextureTest, SlotTable)
{
    const QMetaObject& meta = VideoTexture::staticMetaObject;
    EXPECT_STREQ(meta.className(), "VideoTexture");
    const struct {
        const char* signature;
        QMetaMethod::Access access;
    } slots_[] = {
        {"setLoopingMode(QString)", QMetaMethod::Public},
        {"play()", QMetaMethod::Public},
        {"stop()", QMetaMethod::Public},
        {"pause()", QMetaMethod::Public},
        {"hidenplay()", QMetaMethod::Private},
    };
    ASSERT_EQ(meta.methodCount() - meta.methodOffset(), int(std::size(slots_)));
    for (int i = 0; i < int(std::size(slots_)); ++i) {
        SCOPED_TRACE(slots_[i].signature);
        const QMetaMethod method = meta.method(meta.methodOffset() + i);
        EXPECT_EQ(method.methodSignature(), QByteArray(slots_[i].signature));
        EXPECT_EQ(method.methodType(), QMetaMethod::Slot);
        EXPECT_EQ(method.access(), slots_[i].access);
    }
    EXPECT_EQ(meta.propertyCount(), meta.propertyOffset());
}

// Construction opens the movie through the ffmpeg reader, sets it to no looping
// and pauses it, then applies "PlayMode"; a movie never starts by itself.
TEST_F(VideoTextureTest, ConstructionPausesTheMovieAndAppliesThePlayMode)
{
    const struct {
        const char* name;
        const char* attributes;
        Calls calls;
        osg::ImageStream::LoopingMode mode;
    } cases[] = {
        {"no play mode", "", {"no looping", "pause"}, osg::ImageStream::NO_LOOPING},
        {"empty play mode", "PlayMode=\"\"", {"no looping", "pause"},
         osg::ImageStream::NO_LOOPING},
        {"LOOPING", "PlayMode=\"LOOPING\"", {"no looping", "pause", "looping"},
         osg::ImageStream::LOOPING},
        {"NO_LOOPING", "PlayMode=\"NO_LOOPING\"", {"no looping", "pause"},
         osg::ImageStream::NO_LOOPING},
        {"lower case looping", "PlayMode=\"looping\"", {"no looping", "pause"},
         osg::ImageStream::NO_LOOPING},
        {"another word", "PlayMode=\"REPEAT\"", {"no looping", "pause"},
         osg::ImageStream::NO_LOOPING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The texture of the row before pauses its movie as it goes.
        texture.reset();
        log->clear();
        moviesAsked.clear();
        VideoTexture* video =
            make(QStringLiteral("Name=\"clip\" Path=\"media/clip.avi\" %1").arg(QLatin1String(c.attributes)));

        EXPECT_EQ(moviesAsked,
                  std::vector<std::string>{(dir.path() + QStringLiteral("/media/clip.avi.ffmpeg"))
                                               .toStdString()});
        EXPECT_EQ(log->calls, c.calls);
        EXPECT_EQ(movie->getLoopingMode(), c.mode);
        EXPECT_EQ(movie->getStatus(), osg::ImageStream::PAUSED);

        auto* attribute = dynamic_cast<osg::Texture2D*>(video->getTextureAttribute());
        ASSERT_NE(attribute, nullptr);
        EXPECT_EQ(attribute->getImage(), movie.get());
        EXPECT_FLOAT_EQ(video->getAspectRatio(), 320.0f / 240.0f);
        EXPECT_EQ(video->getType(), QStringLiteral("VideoTexture"));
        EXPECT_EQ(video->objectName(), QStringLiteral("clip"));
        EXPECT_EQ(video->getNode(), nullptr);

        // Left alone, it stays paused.
        runTimersDueWithin(150);
        EXPECT_EQ(log->calls, c.calls);
    }
}

TEST_F(VideoTextureTest, OnlyTheFirstAudioStreamGetsASink)
{
    for (int streams : {0, 1, 3}) {
        SCOPED_TRACE(streams);
        audioStreams = streams;
        audioCounters.clear();
        make(QStringLiteral("Path=\"clip.avi\""));
        ASSERT_EQ(int(movie->getAudioStreams().size()), streams);
        for (int i = 0; i < streams; ++i) {
            SCOPED_TRACE(i);
            auto* stream = static_cast<SineStream*>(movie->getAudioStreams()[size_t(i)].get());
            EXPECT_EQ(audioCounters[size_t(i)]->sinksSet.load(), i == 0 ? 1 : 0);
            if (i == 0) {
                auto* sink = dynamic_cast<QtAudioSink*>(stream->sink.get());
                ASSERT_NE(sink, nullptr);
                EXPECT_FALSE(sink->playing());
                // The audio stream holds the only reference.
                EXPECT_EQ(sink->referenceCount(), 1);
            } else {
                EXPECT_EQ(stream->sink.get(), nullptr);
            }
        }
        // The texture's image holds the movie, and the movie its sound.
        texture.reset();
        movie = nullptr;
        for (const auto& seen : audioCounters)
            EXPECT_TRUE(seen->destroyed.load());
        EXPECT_EQ(audioCounters.empty() ? 0 : audioCounters.front()->consumes.load(), 0);
    }
}

// Without a movie stream every slot is a no-op, and a still image read from
// "Path" itself stays on the texture.
TEST_F(VideoTextureTest, WithoutAMovieStreamTheSlotsDoNothing)
{
    osg::ref_ptr<osg::Image> still = new osg::Image;
    still->allocateImage(64, 16, 1, GL_RGB, GL_UNSIGNED_BYTE);
    std::memset(still->data(), 0x80, still->getTotalSizeInBytes());
    ASSERT_TRUE(osgDB::writeImageFile(*still, dir.filePath(QStringLiteral("still.png")).toStdString()));

    enum Reader { Nothing, PlainImage };
    const struct {
        const char* name;
        const char* attributes;
        Reader reader;
        const char* asked;  // below the base path
        bool texture;
        float aspect;
    } cases[] = {
        {"no movie file", "Path=\"missing.avi\"", Nothing, "/missing.avi.ffmpeg", false, 1.0f},
        {"no path", "", Nothing, "/.ffmpeg", false, 1.0f},
        {"empty path", "Path=\"\"", Nothing, "/.ffmpeg", false, 1.0f},
        {"a still image, no movie", "Path=\"still.png\"", Nothing, "/still.png.ffmpeg", true, 4.0f},
        {"the reader gives a plain image", "Path=\"frame.avi\" PlayMode=\"LOOPING\"", PlainImage,
         "/frame.avi.ffmpeg", true, 2.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        moviesAsked.clear();
        osg::ref_ptr<osg::Image> plain;
        provideMovie = [&](const std::string&) -> osg::Image* {
            if (c.reader == Nothing)
                return nullptr;
            plain = new osg::Image;
            plain->allocateImage(32, 16, 1, GL_RGB, GL_UNSIGNED_BYTE);
            return plain.get();
        };
        VideoTexture* video = make(QLatin1String(c.attributes));
        EXPECT_EQ(moviesAsked,
                  std::vector<std::string>{(dir.path() + QLatin1String(c.asked)).toStdString()});
        auto* attribute = dynamic_cast<osg::Texture2D*>(video->getTextureAttribute());
        EXPECT_EQ(attribute != nullptr, c.texture);
        if (c.reader == PlainImage && attribute) {
            EXPECT_EQ(attribute->getImage(), plain.get());
        }
        EXPECT_FLOAT_EQ(video->getAspectRatio(), c.aspect);

        for (const char* slot : {"play", "stop", "pause", "hidenplay", "stopEvent"})
            invoke(video, slot);
        invoke(video, "setLoopingMode", QStringLiteral("LOOPING"));
        runTimersDueWithin(150);
        texture.reset();
    }
    EXPECT_TRUE(log->calls.empty());
}

TEST_F(VideoTextureTest, SetLoopingModeTakesExactlyTheTwoWords)
{
    const struct {
        const char* name;
        osg::ImageStream::LoopingMode before;
        QString mode;
        osg::ImageStream::LoopingMode after;
    } cases[] = {
        {"LOOPING", osg::ImageStream::NO_LOOPING, QStringLiteral("LOOPING"),
         osg::ImageStream::LOOPING},
        {"NO_LOOPING", osg::ImageStream::LOOPING, QStringLiteral("NO_LOOPING"),
         osg::ImageStream::NO_LOOPING},
        {"lower case", osg::ImageStream::NO_LOOPING, QStringLiteral("looping"),
         osg::ImageStream::NO_LOOPING},
        {"lower case no looping", osg::ImageStream::LOOPING, QStringLiteral("no_looping"),
         osg::ImageStream::LOOPING},
        {"empty", osg::ImageStream::LOOPING, QString(), osg::ImageStream::LOOPING},
        {"padded", osg::ImageStream::NO_LOOPING, QStringLiteral(" LOOPING"),
         osg::ImageStream::NO_LOOPING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VideoTexture* video = make(c.before == osg::ImageStream::LOOPING
                                       ? QStringLiteral("Path=\"a.avi\" PlayMode=\"LOOPING\"")
                                       : QStringLiteral("Path=\"a.avi\""));
        ASSERT_EQ(movie->getLoopingMode(), c.before);
        log->clear();
        ASSERT_TRUE(QMetaObject::invokeMethod(video, "setLoopingMode", Q_ARG(QString, c.mode)));
        EXPECT_EQ(movie->getLoopingMode(), c.after);
        // Nothing but the looping mode is touched.
        for (const std::string& call : log->calls)
            EXPECT_TRUE(call == "looping" || call == "no looping") << call;
    }
}

// Each row drives the slots from a fresh texture (stopped, movie paused) and
// compares every call on the movie, in order, after the timers have run.
TEST_F(VideoTextureTest, SlotsDriveTheMovie)
{
    const struct {
        const char* name;
        std::vector<const char*> steps;  // slots, and "wait" to let the 100 ms timers run
        Calls calls;
        osg::ImageStream::StreamStatus status;
    } cases[] = {
        {"play rewinds, then plays", {"play", "wait"}, {"rewind", "play"},
         osg::ImageStream::PLAYING},
        {"play on a playing movie rewinds without pausing",
         {"play", "wait", "play", "wait"}, {"rewind", "play", "rewind", "play"},
         osg::ImageStream::PLAYING},
        // stop() rewinds at once and, 100 ms later, pauses and rewinds again:
        // the movie rests on its first picture. A paused movie is not started.
        {"stop right after construction", {"stop", "wait"}, {"rewind", "pause", "rewind"},
         osg::ImageStream::PAUSED},
        {"stop a playing movie", {"play", "wait", "stop", "wait"},
         {"rewind", "play", "rewind", "pause", "rewind"}, osg::ImageStream::PAUSED},
        {"stop twice", {"stop", "wait", "stop", "wait"},
         {"rewind", "pause", "rewind", "rewind", "pause", "rewind"}, osg::ImageStream::PAUSED},
        {"pause twice pauses, then resumes", {"play", "wait", "pause", "pause"},
         {"rewind", "play", "pause", "play"}, osg::ImageStream::PLAYING},
        {"pause on the stopped movie does nothing", {"pause"}, {}, osg::ImageStream::PAUSED},
        {"stop after pause rests on the first picture",
         {"play", "wait", "pause", "stop", "wait"}, {"rewind", "play", "pause", "rewind", "pause", "rewind"},
         osg::ImageStream::PAUSED},
        // A pause before the start cancels it; the movie stays paused.
        {"pause within 100 ms of play, paused movie", {"play", "pause", "wait"}, {"rewind", "pause"},
         osg::ImageStream::PAUSED},
        {"pause within 100 ms of play, playing movie", {"play", "wait", "play", "pause", "wait"},
         {"rewind", "play", "rewind", "pause"}, osg::ImageStream::PAUSED},
        {"stop within 100 ms of play cancels the start", {"play", "stop", "wait"},
         {"rewind", "rewind", "pause", "rewind"}, osg::ImageStream::PAUSED},
        {"play within 100 ms of stop cancels the stop", {"play", "wait", "stop", "play", "wait"},
         {"rewind", "play", "rewind", "rewind", "play"}, osg::ImageStream::PLAYING},
        {"stopEvent pauses and rewinds", {"play", "wait", "stopEvent"},
         {"rewind", "play", "pause", "rewind"}, osg::ImageStream::PAUSED},
        {"stop after stopEvent", {"play", "wait", "stopEvent", "stop", "wait"},
         {"rewind", "play", "pause", "rewind", "rewind", "pause", "rewind"}, osg::ImageStream::PAUSED},
        {"stopEvent cancels a pending start", {"play", "stopEvent", "wait"}, {"rewind", "pause", "rewind"},
         osg::ImageStream::PAUSED},
        {"stopEvent cancels a pending stop", {"play", "wait", "stop", "stopEvent", "wait"},
         {"rewind", "play", "rewind", "pause", "rewind"}, osg::ImageStream::PAUSED},
        {"stopEvent on the stopped movie", {"stopEvent", "stop", "wait"},
         {"pause", "rewind", "rewind", "pause", "rewind"}, osg::ImageStream::PAUSED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VideoTexture* video = make(QStringLiteral("Path=\"clip.avi\""));
        log->clear();
        for (const char* slot : c.steps) {
            if (std::string(slot) == "wait")
                runTimersDueWithin(180);
            else
                invoke(video, slot);
        }
        runTimersDueWithin(20);
        EXPECT_EQ(log->calls, c.calls);
        EXPECT_EQ(movie->getStatus(), c.status);
        // The timers fire once per start.
        runTimersDueWithin(130);
        EXPECT_EQ(log->calls, c.calls);
    }
}

// The timed halves of play() and stop() come 100 ms after the slot, not before.
TEST_F(VideoTextureTest, TimedHalvesWaitAHundredMilliseconds)
{
    const struct {
        const char* name;
        const char* slot;
        Calls immediate;
        Calls timed;
    } cases[] = {
        {"play", "play", {"rewind"}, {"play"}},
        {"stop", "stop", {"rewind"}, {"pause", "rewind"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VideoTexture* video = make(QStringLiteral("Path=\"clip.avi\""));
        log->clear();
        const qint64 called = log->clock.elapsed();
        invoke(video, c.slot);
        EXPECT_EQ(log->calls, c.immediate);
        waitForCalls(c.immediate.size() + c.timed.size());
        ASSERT_EQ(log->calls.size(), c.immediate.size() + c.timed.size());
        EXPECT_EQ(Calls(log->calls.begin() + long(c.immediate.size()), log->calls.end()), c.timed);
        EXPECT_GE(log->times.at(c.immediate.size()) - called, 90);
    }
}

TEST_F(VideoTextureTest, DestroyedWithATimerPendingCallsNothingLater)
{
    for (const char* slot : {"play", "stop"}) {
        SCOPED_TRACE(slot);
        make(QStringLiteral("Path=\"clip.avi\""));
        invoke(texture.get(), slot);
        Calls before = log->calls;
        osg::ref_ptr<FakeMovie> keep = movie;
        texture.reset();
        // The movie is paused as the texture goes, and nothing comes later.
        before.push_back("pause");
        EXPECT_EQ(log->calls, before);
        runTimersDueWithin(250);
        EXPECT_EQ(log->calls, before);
        EXPECT_EQ(keep->getStatus(), osg::ImageStream::PAUSED);
        log->clear();
    }
}

// The drawable's watchdog rewinds and pauses the movie one second after its
// last cull traversal, and does not start it again when culled anew.
TEST_F(VideoTextureTest, AMovieOutOfViewForASecondIsRewoundAndPaused)
{
    VideoTexture* video = make(QStringLiteral("Path=\"clip.avi\""));
    osg::ref_ptr<osg::Geode> surface = new osg::Geode;
    surface->addCullCallback(new AutoStop(nullptr, video));
    osg::NodeVisitor cull(osg::NodeVisitor::CULL_VISITOR, osg::NodeVisitor::TRAVERSE_ALL_CHILDREN);
    // A host's frames, one every 16 ms.
    qint64 lastCull = -1;
    const auto drawFor = [&](int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            surface->getCullCallback()->run(surface.get(), &cull);
            lastCull = log->clock.elapsed();
            spin(16);
        }
    };

    invoke(video, "play");
    drawFor(1300);
    EXPECT_EQ(log->calls, (Calls{"no looping", "pause", "rewind", "play"}));
    EXPECT_EQ(movie->getStatus(), osg::ImageStream::PLAYING);

    const TimeoutReference reference{1000};
    ASSERT_TRUE(spinUntil([&] { return log->calls.size() >= 6; }, 60000));
    EXPECT_EQ(log->calls, (Calls{"no looping", "pause", "rewind", "play", "pause", "rewind"}));
    EXPECT_GE(log->times.at(4) - lastCull, 995);
    EXPECT_LE(log->times.at(4) - lastCull, 1300 + reference.lateness());
    EXPECT_EQ(movie->getStatus(), osg::ImageStream::PAUSED);

    drawFor(300);
    EXPECT_EQ(movie->getStatus(), osg::ImageStream::PAUSED);
    EXPECT_EQ(log->calls.size(), 6u);
    surface = nullptr;
}

namespace {

enum class Act { Play, Pause, Stop, AutoStop };

// Where a sequence leaves the movie once every pending timer has run. A final
// pause() tells the two kinds of paused movie apart: it resumes one that a
// pause() held, and leaves a stopped one alone.
enum class End {
    Stopped,         // paused on the first picture; pause() does nothing
    PausedAtStart,   // paused on the first picture before it started; pause() starts it
    PausedOnTheWay,  // paused after it played a while; pause() resumes it
    Playing,         // playing, started by the last play()
};

const char* describe(End end)
{
    switch (end) {
    case End::Stopped:
        return "stopped";
    case End::PausedAtStart:
        return "paused at the start";
    case End::PausedOnTheWay:
        return "paused on the way";
    case End::Playing:
        return "playing";
    }
    return "?";
}

struct SequenceCase {
    std::vector<Act> acts;
    // One end per pattern of gaps between the acts, short (30 ms, before the
    // 100 ms timers) or long (180 ms, after them): for a pair short, long; for a
    // triple short-short, short-long, long-short, long-long.
    std::vector<End> ends;
};

constexpr int shortGapMs = 30;
constexpr int longGapMs = 180;
constexpr int settleMs = 250;

std::string describe(const SequenceCase& c, int pattern)
{
    static const char* const names[] = {"play", "pause", "stop", "automatic stop"};
    std::string text;
    for (size_t i = 0; i < c.acts.size(); ++i) {
        if (i > 0)
            text += (pattern >> (c.acts.size() - 1 - i)) & 1 ? " ... " : " ";
        text += names[int(c.acts[i])];
    }
    return text;
}

}  // namespace

// Every pair and triple of play, pause, stop and the automatic stop (the
// watchdog's stopEvent()), with each gap short or long, from a movie just
// loaded: the state and position it ends in. stop() and the automatic stop
// always leave the movie on its first picture; pause() holds and resumes what
// plays and leaves a stopped movie alone; a later act wins over what an
// earlier one left pending. The rows run side by side, each on its own movie.
TEST_F(VideoTextureTest, EveryPairAndTripleOfControlsEndsAsAsked)
{
    using A = Act;
    using E = End;
    const E St = E::Stopped, PS = E::PausedAtStart, PW = E::PausedOnTheWay, Pl = E::Playing;
    const SequenceCase cases[] = {
        {{A::Play, A::Play}, {Pl, Pl}},
        {{A::Play, A::Pause}, {PS, PW}},
        {{A::Play, A::Stop}, {St, St}},
        {{A::Play, A::AutoStop}, {St, St}},
        {{A::Pause, A::Play}, {Pl, Pl}},
        {{A::Pause, A::Pause}, {St, St}},
        {{A::Pause, A::Stop}, {St, St}},
        {{A::Pause, A::AutoStop}, {St, St}},
        {{A::Stop, A::Play}, {Pl, Pl}},
        {{A::Stop, A::Pause}, {St, St}},
        {{A::Stop, A::Stop}, {St, St}},
        {{A::Stop, A::AutoStop}, {St, St}},
        {{A::AutoStop, A::Play}, {Pl, Pl}},
        {{A::AutoStop, A::Pause}, {St, St}},
        {{A::AutoStop, A::Stop}, {St, St}},
        {{A::AutoStop, A::AutoStop}, {St, St}},

        {{A::Play, A::Play, A::Play}, {Pl, Pl, Pl, Pl}},
        {{A::Play, A::Play, A::Pause}, {PS, PW, PW, PW}},
        {{A::Play, A::Play, A::Stop}, {St, St, St, St}},
        {{A::Play, A::Play, A::AutoStop}, {St, St, St, St}},
        {{A::Play, A::Pause, A::Play}, {Pl, Pl, Pl, Pl}},
        {{A::Play, A::Pause, A::Pause}, {Pl, Pl, Pl, Pl}},
        {{A::Play, A::Pause, A::Stop}, {St, St, St, St}},
        {{A::Play, A::Pause, A::AutoStop}, {St, St, St, St}},
        {{A::Play, A::Stop, A::Play}, {Pl, Pl, Pl, Pl}},
        {{A::Play, A::Stop, A::Pause}, {St, St, St, St}},
        {{A::Play, A::Stop, A::Stop}, {St, St, St, St}},
        {{A::Play, A::Stop, A::AutoStop}, {St, St, St, St}},
        {{A::Play, A::AutoStop, A::Play}, {Pl, Pl, Pl, Pl}},
        {{A::Play, A::AutoStop, A::Pause}, {St, St, St, St}},
        {{A::Play, A::AutoStop, A::Stop}, {St, St, St, St}},
        {{A::Play, A::AutoStop, A::AutoStop}, {St, St, St, St}},

        {{A::Pause, A::Play, A::Play}, {Pl, Pl, Pl, Pl}},
        {{A::Pause, A::Play, A::Pause}, {PS, PW, PS, PW}},
        {{A::Pause, A::Play, A::Stop}, {St, St, St, St}},
        {{A::Pause, A::Play, A::AutoStop}, {St, St, St, St}},
        {{A::Pause, A::Pause, A::Play}, {Pl, Pl, Pl, Pl}},
        {{A::Pause, A::Pause, A::Pause}, {St, St, St, St}},
        {{A::Pause, A::Pause, A::Stop}, {St, St, St, St}},
        {{A::Pause, A::Pause, A::AutoStop}, {St, St, St, St}},
        {{A::Pause, A::Stop, A::Play}, {Pl, Pl, Pl, Pl}},
        {{A::Pause, A::Stop, A::Pause}, {St, St, St, St}},
        {{A::Pause, A::Stop, A::Stop}, {St, St, St, St}},
        {{A::Pause, A::Stop, A::AutoStop}, {St, St, St, St}},
        {{A::Pause, A::AutoStop, A::Play}, {Pl, Pl, Pl, Pl}},
        {{A::Pause, A::AutoStop, A::Pause}, {St, St, St, St}},
        {{A::Pause, A::AutoStop, A::Stop}, {St, St, St, St}},
        {{A::Pause, A::AutoStop, A::AutoStop}, {St, St, St, St}},

        {{A::Stop, A::Play, A::Play}, {Pl, Pl, Pl, Pl}},
        {{A::Stop, A::Play, A::Pause}, {PS, PW, PS, PW}},
        {{A::Stop, A::Play, A::Stop}, {St, St, St, St}},
        {{A::Stop, A::Play, A::AutoStop}, {St, St, St, St}},
        {{A::Stop, A::Pause, A::Play}, {Pl, Pl, Pl, Pl}},
        {{A::Stop, A::Pause, A::Pause}, {St, St, St, St}},
        {{A::Stop, A::Pause, A::Stop}, {St, St, St, St}},
        {{A::Stop, A::Pause, A::AutoStop}, {St, St, St, St}},
        {{A::Stop, A::Stop, A::Play}, {Pl, Pl, Pl, Pl}},
        {{A::Stop, A::Stop, A::Pause}, {St, St, St, St}},
        {{A::Stop, A::Stop, A::Stop}, {St, St, St, St}},
        {{A::Stop, A::Stop, A::AutoStop}, {St, St, St, St}},
        {{A::Stop, A::AutoStop, A::Play}, {Pl, Pl, Pl, Pl}},
        {{A::Stop, A::AutoStop, A::Pause}, {St, St, St, St}},
        {{A::Stop, A::AutoStop, A::Stop}, {St, St, St, St}},
        {{A::Stop, A::AutoStop, A::AutoStop}, {St, St, St, St}},

        {{A::AutoStop, A::Play, A::Play}, {Pl, Pl, Pl, Pl}},
        {{A::AutoStop, A::Play, A::Pause}, {PS, PW, PS, PW}},
        {{A::AutoStop, A::Play, A::Stop}, {St, St, St, St}},
        {{A::AutoStop, A::Play, A::AutoStop}, {St, St, St, St}},
        {{A::AutoStop, A::Pause, A::Play}, {Pl, Pl, Pl, Pl}},
        {{A::AutoStop, A::Pause, A::Pause}, {St, St, St, St}},
        {{A::AutoStop, A::Pause, A::Stop}, {St, St, St, St}},
        {{A::AutoStop, A::Pause, A::AutoStop}, {St, St, St, St}},
        {{A::AutoStop, A::Stop, A::Play}, {Pl, Pl, Pl, Pl}},
        {{A::AutoStop, A::Stop, A::Pause}, {St, St, St, St}},
        {{A::AutoStop, A::Stop, A::Stop}, {St, St, St, St}},
        {{A::AutoStop, A::Stop, A::AutoStop}, {St, St, St, St}},
        {{A::AutoStop, A::AutoStop, A::Play}, {Pl, Pl, Pl, Pl}},
        {{A::AutoStop, A::AutoStop, A::Pause}, {St, St, St, St}},
        {{A::AutoStop, A::AutoStop, A::Stop}, {St, St, St, St}},
        {{A::AutoStop, A::AutoStop, A::AutoStop}, {St, St, St, St}},
    };

    // One run per row and gap pattern, each on its own texture and movie.
    struct Run {
        const SequenceCase* row = nullptr;
        int pattern = 0;
        std::unique_ptr<VideoTexture> video;
        osg::ref_ptr<FakeMovie> movie;
        std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
        size_t next = 0;
        QElapsedTimer sinceLastPlay;  // invalid until a play()
        bool done = false;
        osg::ImageStream::StreamStatus status = osg::ImageStream::INVALID;
        double position = -1.0, positionLater = -1.0;
        double lastPlayS = -1.0;  // seconds from the last play() to the look
        osg::ImageStream::StreamStatus afterPause = osg::ImageStream::INVALID;
        Calls callsAfterPause, callsLater;
    };
    std::vector<std::unique_ptr<Run>> runs;
    QDomDocument document;
    ASSERT_TRUE(document.setContent(QStringLiteral("<VideoTexture Path=\"clip.avi\"/>")));
    for (const SequenceCase& c : cases) {
        ASSERT_TRUE(c.acts.size() == 2 || c.acts.size() == 3);
        ASSERT_EQ(c.ends.size(), size_t(1) << (c.acts.size() - 1));
        for (int pattern = 0; pattern < int(c.ends.size()); ++pattern) {
            auto run = std::make_unique<Run>();
            run->row = &c;
            run->pattern = pattern;
            provideMovie = [&run](const std::string&) -> osg::Image* {
                run->movie = new FakeMovie(run->log, 320, 240);
                return run->movie.get();
            };
            run->video.reset(new VideoTexture(nullptr, dir.path(), document.documentElement()));
            ASSERT_TRUE(run->movie.valid());
            run->log->clear();
            runs.push_back(std::move(run));
        }
    }

    // Each act schedules the next one from the moment it ran, so that a late
    // turn of the event loop moves the whole row, and the order of the acts
    // and of the 100 ms timers they start stays as the row says.
    std::function<void(Run*)> act = [&act](Run* run) {
        const SequenceCase& c = *run->row;
        if (run->next == c.acts.size()) {
            run->status = run->movie->getStatus();
            run->position = run->movie->getCurrentTime();
            run->lastPlayS = run->sinceLastPlay.isValid() ? double(run->sinceLastPlay.nsecsElapsed()) / 1e9 : -1.0;
            QTimer::singleShot(100, Qt::PreciseTimer, run->video.get(), [run] {
                run->positionLater = run->movie->getCurrentTime();
                run->video->pause();
                run->afterPause = run->movie->getStatus();
                run->callsAfterPause = run->log->calls;
                QTimer::singleShot(150, Qt::PreciseTimer, run->video.get(), [run] {
                    run->callsLater = run->log->calls;
                    run->done = true;
                });
            });
            return;
        }
        const Act a = c.acts[run->next];
        switch (a) {
        case Act::Play:
            run->sinceLastPlay.start();
            run->video->play();
            break;
        case Act::Pause:
            run->video->pause();
            break;
        case Act::Stop:
            run->video->stop();
            break;
        case Act::AutoStop:
            run->video->stopEvent();
            break;
        }
        ++run->next;
        int wait = settleMs;
        if (run->next < c.acts.size())
            wait = (run->pattern >> (c.acts.size() - 1 - run->next)) & 1 ? longGapMs : shortGapMs;
        QTimer::singleShot(wait, Qt::PreciseTimer, run->video.get(), [run, &act] { act(run); });
    };
    for (const auto& run : runs)
        act(run.get());
    EXPECT_TRUE(testsupport::spinUntil(
        [&runs] { return std::all_of(runs.begin(), runs.end(), [](const auto& r) { return r->done; }); }, 60000));

    for (const auto& run : runs) {
        const End expected = run->row->ends[size_t(run->pattern)];
        SCOPED_TRACE(describe(*run->row, run->pattern) + ": " + describe(expected));
        ASSERT_TRUE(run->done);
        switch (expected) {
        case End::Stopped:
        case End::PausedAtStart:
            EXPECT_EQ(run->status, osg::ImageStream::PAUSED);
            EXPECT_EQ(run->position, 0.0) << "not on the first picture";
            break;
        case End::PausedOnTheWay:
            EXPECT_EQ(run->status, osg::ImageStream::PAUSED);
            EXPECT_GT(run->position, 0.0);
            EXPECT_LE(run->position, run->lastPlayS);
            break;
        case End::Playing:
            EXPECT_EQ(run->status, osg::ImageStream::PLAYING);
            EXPECT_GT(run->position, 0.0);
            // Started from the beginning by the last play().
            EXPECT_LE(run->position, run->lastPlayS);
            break;
        }
        if (expected == End::Playing)
            EXPECT_GT(run->positionLater, run->position) << "the movie's clock stood still";
        else
            EXPECT_EQ(run->positionLater, run->position) << "a paused movie's clock moved";
        // A stopped movie ignores pause(), a paused one resumes, a playing one pauses.
        const bool resumes = expected == End::PausedAtStart || expected == End::PausedOnTheWay;
        EXPECT_EQ(run->afterPause, resumes ? osg::ImageStream::PLAYING : osg::ImageStream::PAUSED);
        // Nothing was left pending.
        EXPECT_EQ(run->callsLater, run->callsAfterPause);
    }
    provideMovie = nullptr;
}

// A movie without looping that reached its end: pause() leaves it there, stop()
// takes it back to the first picture, play() starts it over.
TEST_F(VideoTextureTest, AnEndedMovie)
{
    const struct {
        const char* name;
        std::vector<const char*> slots_;  // after the end
        Calls calls;                      // after the end
        osg::ImageStream::StreamStatus status;
        bool atEnd;  // else on the way from the start
    } cases[] = {
        {"pause leaves it at its end", {"pause"}, {}, osg::ImageStream::PAUSED, true},
        {"pause twice leaves it at its end", {"pause", "pause"}, {}, osg::ImageStream::PAUSED, true},
        {"stop rests on the first picture", {"stop"}, {"rewind", "pause", "rewind"}, osg::ImageStream::PAUSED,
         false},
        {"the automatic stop rests on the first picture", {"stopEvent"}, {"pause", "rewind"},
         osg::ImageStream::PAUSED, false},
        {"play starts it over", {"play"}, {"rewind", "play"}, osg::ImageStream::PLAYING, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        provideMovie = [this](const std::string&) -> osg::Image* {
            movie = new FakeMovie(log, 32, 24, 0.15);
            return movie.get();
        };
        VideoTexture* video = make(QStringLiteral("Path=\"short.avi\""));
        invoke(video, "play");
        ASSERT_TRUE(testsupport::spinUntil([&] { return !log->calls.empty() && log->calls.back() == "end"; }, 30000));
        ASSERT_EQ(movie->getStatus(), osg::ImageStream::PAUSED);
        log->clear();
        for (const char* slot : c.slots_)
            invoke(video, slot);
        if (c.calls.empty())
            runTimersDueWithin(150);
        else
            waitForCalls(c.calls.size());
        EXPECT_EQ(log->calls, c.calls);
        EXPECT_EQ(movie->getStatus(), c.status);
        if (c.atEnd)
            EXPECT_DOUBLE_EQ(movie->getCurrentTime(), 0.15);
        else
            EXPECT_LT(movie->getCurrentTime(), 0.1);
    }
}

// Where a movie texture is bound, its rows are flipped when its picture is
// stored top row first, and only then: a movie gets t-flipped coordinates on
// an image surface and a flipping texture matrix on a model's mesh; the still
// a movie texture shows when the reader hands out a plain image stays upright.
TEST_F(VideoTextureTest, BindingsFlipPicturesStoredTopRowFirst)
{
    const char* const flipped = "(0,1) (1,1) (1,0) (0,0)";
    const char* const upright = "(0,0) (1,0) (1,1) (0,1)";
    enum Reader { Movie, Still, Nothing };
    const struct {
        const char* name;
        Reader reader;
        const char* surfaceCoordinates;
        bool meshFlip;
    } cases[] = {
        {"a movie", Movie, flipped, true},
        {"a still from the movie reader", Still, upright, false},
        {"no picture", Nothing, flipped, false},
    };
    mediafixtures::writeModel(dir.filePath(QStringLiteral("screen.osgt")), *mediafixtures::meshes({"screen"}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        osg::ref_ptr<osg::Image> still;
        provideMovie = [&](const std::string&) -> osg::Image* {
            if (c.reader == Movie) {
                movie = new FakeMovie(log, 32, 16);
                return movie.get();
            }
            if (c.reader == Nothing)
                return nullptr;
            still = new osg::Image;
            still->allocateImage(32, 16, 1, GL_RGB, GL_UNSIGNED_BYTE);
            return still.get();
        };
        QDomDocument document;
        ASSERT_TRUE(document.setContent(QStringLiteral(
            "<Scene><ImageSurface Name=\"s\"><ImageSurface.Textures><VideoTexture Name=\"v\" Path=\"a.avi\"/>"
            "</ImageSurface.Textures></ImageSurface>"
            "<Model Name=\"m\" Path=\"screen.osgt\"><Model.Textures>"
            "<VideoTexture Name=\"v\" Path=\"a.avi\" TargetMesh=\"screen\"/></Model.Textures></Model></Scene>")));
        const QDomElement surfaceElement = document.documentElement().firstChildElement(QStringLiteral("ImageSurface"));
        const QDomElement modelElement = document.documentElement().firstChildElement(QStringLiteral("Model"));
        std::unique_ptr<ImageSurface> surface(new ImageSurface(nullptr, dir.path(), surfaceElement));
        std::unique_ptr<Model> model(new Model(nullptr, dir.path(), modelElement));

        osg::Geode* quadGeode = surface->getNode()->asGroup()->getChild(0)->asGeode();
        const auto* coords = dynamic_cast<const osg::Vec2Array*>(quadGeode->getDrawable(0)->asGeometry()->getTexCoordArray(0));
        ASSERT_NE(coords, nullptr);
        QStringList text;
        for (const osg::Vec2& t : *coords)
            text << QStringLiteral("(%1,%2)").arg(double(t.x())).arg(double(t.y()));
        EXPECT_EQ(text.join(QLatin1Char(' ')).toStdString(), c.surfaceCoordinates);

        ASSERT_NE(model->getNode(), nullptr);
        osg::Geode* meshes = model->getNode()->asGeode();
        ASSERT_NE(meshes, nullptr);
        const osg::StateSet* state = meshes->getDrawable(0)->getStateSet();
        const auto* texMat =
            state ? dynamic_cast<const osg::TexMat*>(state->getTextureAttribute(0, osg::StateAttribute::TEXMAT)) : nullptr;
        EXPECT_EQ(texMat != nullptr, c.meshFlip);
        if (texMat) {
            // t becomes 1 - t; s stays.
            const osg::Vec3d corner = osg::Vec3d(0.25, 0.0, 0.0) * texMat->getMatrix();
            EXPECT_NEAR(corner.x(), 0.25, 1e-9);
            EXPECT_NEAR(corner.y(), 1.0, 1e-9);
        }
        model.reset();
        surface.reset();
        movie = nullptr;
    }
    provideMovie = nullptr;
}
