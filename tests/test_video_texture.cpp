// The movie texture against a test movie: a reader for the ".ffmpeg"
// pseudo-extension, registered in this process, hands out an image stream that
// logs every call made on it.

#include "autostop.h"
#include "qtaudiosink.h"
#include "videotexture.h"

#include "sinestream.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QTemporaryDir>

#include <osg/Geode>
#include <osg/ImageStream>
#include <osg/NodeVisitor>
#include <osg/Texture2D>
#include <osgDB/FileNameUtils>
#include <osgDB/ReaderWriter>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using testsupport::SineCounters;
using testsupport::SineStream;
using testsupport::spin;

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

/// A movie whose decoder works at once. Like a real decoder, rewinding seeks
/// without changing whether the movie plays.
class FakeMovie : public osg::ImageStream {
public:
    FakeMovie(std::shared_ptr<CallLog> log, int width, int height) : log(std::move(log))
    {
        allocateImage(width, height, 1, GL_RGB, GL_UNSIGNED_BYTE);
    }
    void play() override
    {
        log->add("play");
        _status = PLAYING;
    }
    void pause() override
    {
        log->add("pause");
        _status = PAUSED;
    }
    void rewind() override { log->add("rewind"); }

protected:
    void applyLoopingMode() override
    {
        log->add(getLoopingMode() == LOOPING ? "looping" : "no looping");
    }

private:
    std::shared_ptr<CallLog> log;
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
    void waitForCalls(size_t count, int ms = 1000)
    {
        QElapsedTimer clock;
        clock.start();
        while (log->calls.size() < count && clock.elapsed() < ms)
            spin(5);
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
        spin(150);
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
        spin(150);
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
        {"stop right after construction", {"stop", "wait"}, {"play", "rewind", "pause"},
         osg::ImageStream::PAUSED},
        {"stop a playing movie", {"play", "wait", "stop", "wait"},
         {"rewind", "play", "rewind", "pause"}, osg::ImageStream::PAUSED},
        {"stop twice", {"stop", "wait", "stop", "wait"},
         {"play", "rewind", "pause", "play", "rewind", "pause"}, osg::ImageStream::PAUSED},
        {"pause twice pauses, then resumes", {"play", "wait", "pause", "pause"},
         {"rewind", "play", "pause", "play"}, osg::ImageStream::PLAYING},
        {"pause on the stopped movie toggles it on", {"pause"}, {"play"},
         osg::ImageStream::PLAYING},
        {"stop after pause plays from the beginning",
         {"play", "wait", "pause", "stop", "wait"}, {"rewind", "play", "pause", "rewind", "play"},
         osg::ImageStream::PLAYING},
        {"pause within 100 ms of play, paused movie", {"play", "pause", "wait"},
         {"rewind", "play", "play"}, osg::ImageStream::PLAYING},
        {"pause within 100 ms of play, playing movie", {"play", "wait", "play", "pause", "wait"},
         {"rewind", "play", "rewind", "pause", "play"}, osg::ImageStream::PLAYING},
        {"stopEvent rewinds and pauses", {"play", "wait", "stopEvent"},
         {"rewind", "play", "rewind", "pause"}, osg::ImageStream::PAUSED},
        // The automatic stop leaves the play flag alone: the movie counts as
        // started, so a later stop() goes by the toggle and starts it.
        {"stop after stopEvent", {"play", "wait", "stopEvent", "stop", "wait"},
         {"rewind", "play", "rewind", "pause", "rewind", "play"}, osg::ImageStream::PLAYING},
        {"stopEvent leaves a pending start alone", {"play", "stopEvent", "wait"},
         {"rewind", "rewind", "pause", "play"}, osg::ImageStream::PLAYING},
        {"stopEvent on the stopped movie", {"stopEvent", "stop", "wait"},
         {"rewind", "pause", "play", "rewind", "pause"}, osg::ImageStream::PAUSED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VideoTexture* video = make(QStringLiteral("Path=\"clip.avi\""));
        log->clear();
        for (const char* slot : c.steps) {
            if (std::string(slot) == "wait")
                spin(180);
            else
                invoke(video, slot);
        }
        spin(20);
        EXPECT_EQ(log->calls, c.calls);
        EXPECT_EQ(movie->getStatus(), c.status);
        // The timers fire once per start.
        spin(130);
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
        const char* timed;
    } cases[] = {
        {"play", "play", {"rewind"}, "play"},
        {"stop", "stop", {"play", "rewind"}, "pause"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VideoTexture* video = make(QStringLiteral("Path=\"clip.avi\""));
        log->clear();
        const qint64 called = log->clock.elapsed();
        invoke(video, c.slot);
        EXPECT_EQ(log->calls, c.immediate);
        waitForCalls(c.immediate.size() + 1);
        ASSERT_EQ(log->calls.size(), c.immediate.size() + 1);
        EXPECT_EQ(log->calls.back(), c.timed);
        EXPECT_GE(log->times.back() - called, 90);
    }
}

TEST_F(VideoTextureTest, DestroyedWithATimerPendingCallsNothingLater)
{
    for (const char* slot : {"play", "stop"}) {
        SCOPED_TRACE(slot);
        make(QStringLiteral("Path=\"clip.avi\""));
        invoke(texture.get(), slot);
        const Calls before = log->calls;
        osg::ref_ptr<FakeMovie> keep = movie;
        texture.reset();
        spin(250);
        EXPECT_EQ(log->calls, before);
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
    const auto drawFor = [&](int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            surface->getCullCallback()->run(surface.get(), &cull);
            spin(16);
        }
    };

    invoke(video, "play");
    drawFor(1300);
    EXPECT_EQ(log->calls, (Calls{"no looping", "pause", "rewind", "play"}));
    EXPECT_EQ(movie->getStatus(), osg::ImageStream::PLAYING);

    spin(1300);
    EXPECT_EQ(log->calls, (Calls{"no looping", "pause", "rewind", "play", "rewind", "pause"}));
    EXPECT_EQ(movie->getStatus(), osg::ImageStream::PAUSED);

    drawFor(300);
    EXPECT_EQ(movie->getStatus(), osg::ImageStream::PAUSED);
    EXPECT_EQ(log->calls.size(), 6u);
    surface = nullptr;
}
