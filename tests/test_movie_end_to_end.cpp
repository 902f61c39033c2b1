//
// Movies with sound through the whole library, with nothing stood in for: the
// project's ffmpeg reader decodes a generated movie, the video texture drives
// it, its QtAudioSink plays the sound through Qt's audio output into the
// private PulseAudio null sink, whose monitor is recorded, and a viewer draws
// the scene into a pbuffer whose pixels are read back.

#include "osgscene.h"
#include "videotexture.h"

#include "interactionsupport.h"
#include "moviesupport.h"
#include "pulsecapture.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <osg/ImageStream>
#include <osg/Switch>
#include <osg/Version>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>
#include <string>

using namespace moviesupport;
using testsupport::PulseCapture;
using testsupport::toneAmplitude;

namespace {

// A tone counts as heard above this amplitude and as gone below the other, in
// sample units; the movies' sine plays at an eighth of full scale, about 4100.
constexpr double heard = 1000.0;
constexpr double gone = 100.0;
// The output's queued pause or resume, the sound server's buffering and the
// recorder's latency stay well below this on an idle machine: what is to be
// heard after a call is looked for from this long after it on, for up to
// soundTimeoutMs on a loaded one.
constexpr qint64 settleMs = 450;
constexpr int soundTimeoutMs = 15000;
// The movies' length: far longer than a test waits for a sound or a stop, so
// that a movie that ends by itself is never taken for one stopped.
constexpr double movieSeconds = 30.0;

class MovieEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(PulseCapture::sink().isEmpty()) << "run under scripts/services.sh (services_start)";
        ASSERT_TRUE(dir.isValid());
        clock.start();
    }

    /// Loads `body` (with `files`) from the temporary folder.
    testsupport::ScenePtr loadScene(const QByteArray& body, const QList<QPair<QString, QByteArray>>& files = {})
    {
        for (const auto& file : files)
            testsupport::writeFile(dir, file.first, file.second);
        testsupport::ScenePtr scene = testsupport::load(
            testsupport::writeFile(dir, QStringLiteral("scene.xml"), testsupport::sceneDocument(body)));
        // The movies must come from the reader this tree built, not another
        // package's.
        EXPECT_EQ(ffmpegReaderModule(), std::string(VELTRANE_TEST_BINARY_DIR "/plugins/osgPlugins-") +
                                            osgGetVersion() + "/osgdb_ffmpeg.so");
        return scene;
    }

    ::testing::AssertionResult toneBetween(const PulseCapture& capture, qint64 from, qint64 to)
    {
        const auto samples = capture.window(from, to);
        if (samples.size() < size_t(PulseCapture::rate / 5))
            return ::testing::AssertionFailure() << "only " << samples.size() << " samples recorded";
        const double at440 = toneAmplitude(samples, 440);
        if (at440 > heard)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "440 Hz at " << at440 << " between " << from << " and " << to;
    }

    ::testing::AssertionResult silenceBetween(const PulseCapture& capture, qint64 from, qint64 to)
    {
        const auto samples = capture.window(from, to);
        if (samples.size() < size_t(PulseCapture::rate / 5))
            return ::testing::AssertionFailure() << "only " << samples.size() << " samples recorded";
        const double at440 = toneAmplitude(samples, 440);
        if (at440 < gone)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "440 Hz at " << at440 << " between " << from << " and " << to;
    }

    void spinTo(qint64 ms)
    {
        while (clock.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    /// When the recording first holds 200 ms of the movie's tone (or of its
    /// silence) from `fromMs` on; -1 when it did not come.
    qint64 heardFrom(PulseCapture& capture, qint64 fromMs, bool tone)
    {
        return capture.waitForWindow(testsupport::tonesAre({{440, tone}}, heard, gone), fromMs, 200,
                                     soundTimeoutMs);
    }

    QTemporaryDir dir;
    QElapsedTimer clock;
};

}  // namespace

// The sound of a movie on an image surface: heard while it plays, gone once the
// queued pause has reached the output, back after play(), which starts the
// movie over.
TEST_F(MovieEndToEnd, SoundFollowsPlayPauseAndPlay)
{
    QString errors;
    ASSERT_TRUE(writeMovie(dir.filePath(QStringLiteral("clip.avi")),
                           QStringLiteral("testsrc=size=160x120:rate=25"), movieSeconds, &errors))
        << errors.toStdString();
    testsupport::ScenePtr scene = loadScene(
        "<ImageSurface Name=\"screen\">"
        "<ImageSurface.Textures><VideoTexture Name=\"clip\" Path=\"clip.avi\"/></ImageSurface.Textures>"
        "</ImageSurface>");
    auto* clip = testsupport::impl(scene.get())->findChild<VideoTexture*>(QStringLiteral("clip"));
    ASSERT_NE(clip, nullptr);
    osg::ImageStream* movie = streamOf(clip);
    ASSERT_NE(movie, nullptr);
    ASSERT_EQ(movie->getAudioStreams().size(), 1u);
    EXPECT_EQ(movie->getStatus(), osg::ImageStream::PAUSED);
    EXPECT_EQ(threadCount("AudioThread"), 0) << "no output before the movie plays";

    PulseCapture capture(clock);
    ASSERT_TRUE(capture.start());

    const qint64 playAt = clock.elapsed();
    ASSERT_TRUE(QMetaObject::invokeMethod(clip, "play"));
    // The movie starts 100 ms after play(), from the event loop. It plays for
    // 1.4 s, and for a second at least once its sound is heard.
    EXPECT_TRUE(spinUntil([&] { return movie->getStatus() == osg::ImageStream::PLAYING; }, 30000));
    const qint64 heardAt = heardFrom(capture, playAt, true);
    ASSERT_GE(heardAt, 0) << "the movie's sound was not heard";
    spinTo(std::max(playAt + 1400, heardAt + 1000));
    EXPECT_EQ(threadCount("AudioThread"), 1);
    const double playedTo = movie->getCurrentTime();
    // The picture waits for the sound to be heard, which takes the output's
    // delay, a quarter of a second or so; it is never further on than the
    // time since play().
    EXPECT_GT(playedTo, 0.6);
    EXPECT_LT(playedTo, (clock.elapsed() - playAt) / 1000.0);

    const qint64 pauseAt = clock.elapsed();
    ASSERT_TRUE(QMetaObject::invokeMethod(clip, "pause"));
    EXPECT_EQ(movie->getStatus(), osg::ImageStream::PAUSED);
    // Once the pause is heard, the clock stands still.
    const qint64 silentAt = heardFrom(capture, pauseAt + settleMs, false);
    EXPECT_GE(silentAt, 0) << "the paused movie is still heard";
    spinTo(std::max(pauseAt + 300, silentAt));
    const double pausedAt = movie->getCurrentTime();
    EXPECT_TRUE(testsupport::holdsFor([&] { return movie->getCurrentTime() == pausedAt; }, 800))
        << "the paused movie's clock moved";
    EXPECT_DOUBLE_EQ(movie->getCurrentTime(), pausedAt) << "the paused movie's clock moved";

    const qint64 resumeAt = clock.elapsed();
    ASSERT_TRUE(QMetaObject::invokeMethod(clip, "play"));
    EXPECT_TRUE(spinUntil([&] { return movie->getStatus() == osg::ImageStream::PLAYING; }, 30000));
    const qint64 reheardAt = heardFrom(capture, resumeAt, true);
    ASSERT_GE(reheardAt, 0) << "the movie's sound was not heard again";
    spinTo(std::max(resumeAt + 1300, reheardAt + 700));
    const double replayedTo = movie->getCurrentTime();
    const qint64 endAt = clock.elapsed();
    ASSERT_TRUE(capture.waitUntilRecorded(endAt));
    capture.stop();

    EXPECT_TRUE(toneBetween(capture, heardAt, pauseAt));
    EXPECT_TRUE(silenceBetween(capture, silentAt, resumeAt));
    EXPECT_TRUE(toneBetween(capture, reheardAt, endAt));
    // play() rewinds: the second run stands where 1.2 s of playing take it,
    // never further than the time since play().
    EXPECT_GT(replayedTo, 0.5);
    EXPECT_LT(replayedTo, (endAt - resumeAt) / 1000.0);
    EXPECT_EQ(threadCount("AudioThread"), 1) << "pause and play reuse the one output";

    scene.reset();
    EXPECT_TRUE(spinUntil([] { return threadCount("AudioThread") == 0; }, 30000))
        << "the output thread outlived its movie";
}

// A host's viewer: a key whose trigger the script connects to the movie's
// play() starts it; the drawn surface shows its pictures upright; switched out
// of view, the movie and its sound stop a second later, rewound, and showing
// the surface again does not restart it.
TEST_F(MovieEndToEnd, KeyPlaysTheMovieInTheViewerAndHidingStopsIt)
{
    // The first second: red above blue; then solid green.
    QString errors;
    ASSERT_TRUE(writeMovie(dir.filePath(QStringLiteral("clip.avi")),
                           QStringLiteral("color=c=red:s=64x64:r=25:d=1,drawbox=y=32:h=32:c=blue:t=fill[a];"
                                          "color=c=0x00ff00:s=64x64:r=25:d=%1[b];[a][b]concat=n=2:v=1:a=0[out0]")
                               .arg(movieSeconds - 1.0),
                           movieSeconds, &errors))
        << errors.toStdString();
    const QByteArray script = "screen.key.keyDown.connect(screen.clip.play);\n"
                              "controls.hide.keyDown.connect(function () { stage.setStateNode('screen', false); });\n"
                              "controls.show.keyDown.connect(function () { stage.setStateNode('screen', true); });\n";
    testsupport::ScenePtr scene = loadScene(
        "<OSGStructure.Scripts><Script Path=\"keys.js\"/></OSGStructure.Scripts>"
        "<Group Name=\"controls\"><Group.SetTriggers>"
        "  <KeyTrigger Name=\"hide\" Key=\"KEY_H\"/><KeyTrigger Name=\"show\" Key=\"KEY_S\"/>"
        "</Group.SetTriggers></Group>"
        "<Switch Name=\"stage\">"
        "  <ImageSurface Name=\"screen\">"
        "    <ImageSurface.SetTriggers><KeyTrigger Name=\"key\" Key=\"KEY_P\"/></ImageSurface.SetTriggers>"
        "    <ImageSurface.Textures><VideoTexture Name=\"clip\" Path=\"clip.avi\"/></ImageSurface.Textures>"
        "  </ImageSurface>"
        "</Switch>",
        {{QStringLiteral("keys.js"), script}});
    OSGScene* s = testsupport::impl(scene.get());
    auto* clip = s->findChild<VideoTexture*>(QStringLiteral("clip"));
    ASSERT_NE(clip, nullptr);
    osg::ImageStream* movie = streamOf(clip);
    ASSERT_NE(movie, nullptr);
    osg::Switch* stage = s->findElement(QStringLiteral("stage"))->getNode()->asSwitch();
    ASSERT_NE(stage, nullptr);

    PulseCapture capture(clock);
    ASSERT_TRUE(capture.start());

    // The surface is the unit quad x in [-0.5, 0.5], z in [0, 1].
    Host host(s->getRootGroup(), 64, 64, -1.0, 1.0, -0.5, 1.5);
    ASSERT_TRUE(host.ready()) << "no pbuffer context; DISPLAY=" << qgetenv("DISPLAY").constData();
    host.startDrawing();
    ASSERT_TRUE(host.waitFrames(5));

    const Rgb red{255, 0, 0}, blue{0, 0, 255}, green{0, 255, 0}, black{0, 0, 0};
    struct Point {
        const char* name;
        double x, z;
    };
    const Point top[] = {{"top left", -0.3, 0.85}, {"top middle", 0.0, 0.7}, {"top right", 0.3, 0.85}};
    const Point bottom[] = {{"bottom left", -0.3, 0.15}, {"bottom middle", 0.0, 0.3}, {"bottom right", 0.3, 0.15}};
    const Point outside[] = {{"left of the surface", -0.8, 0.5}, {"above it", 0.0, 1.3}};
    auto expectPicture = [&](const char* when, Rgb above, Rgb below) {
        SCOPED_TRACE(when);
        for (const Point& p : top)
            EXPECT_TRUE(near(host.at(p.x, p.z), above)) << p.name << " drawn " << show(host.at(p.x, p.z));
        for (const Point& p : bottom)
            EXPECT_TRUE(near(host.at(p.x, p.z), below)) << p.name << " drawn " << show(host.at(p.x, p.z));
        for (const Point& p : outside)
            EXPECT_TRUE(near(host.at(p.x, p.z), black)) << p.name << " drawn " << show(host.at(p.x, p.z));
    };

    // The first picture, upright: what is on top in the movie is on top.
    EXPECT_EQ(movie->getStatus(), osg::ImageStream::PAUSED);
    expectPicture("before playing", red, blue);

    const qint64 keyAt = clock.elapsed();
    host.events()->keyPress('p');
    host.events()->keyRelease('p');
    ASSERT_TRUE(spinUntil([&] { return movie->getStatus() == osg::ImageStream::PLAYING; }, 30000))
        << "the key did not start the movie";
    const qint64 playingAt = clock.elapsed();
    EXPECT_GE(playingAt - keyAt, 90) << "play() starts the movie 100 ms later";
    ASSERT_TRUE(spinUntil([&] { return near(host.at(0.0, 0.5), green); }, 30000))
        << "the movie's second part never showed; drawn " << show(host.at(0.0, 0.5));
    host.waitFrames(2);
    expectPicture("playing", green, green);
    const qint64 heardAt = heardFrom(capture, playingAt, true);
    ASSERT_GE(heardAt, 0) << "the movie's sound was not heard";
    spinTo(std::max(playingAt + 1500, heardAt + 700));

    // The key is handled in the next frame's event traversal.
    const int hideFrame = host.frameCount;
    host.events()->keyPress('h');
    host.events()->keyRelease('h');
    ASSERT_TRUE(spinUntil([&] { return !stage->getValue(0); }, 30000)) << "the script did not hide the surface";
    const qint64 hiddenAt = clock.elapsed();
    EXPECT_LE(host.frameCount - hideFrame, 3);
    // A plain time-out armed as the watchdog's last restart was.
    const testsupport::TimeoutReference reference{1000};
    ASSERT_TRUE(spinUntil([&] { return movie->getStatus() == osg::ImageStream::PAUSED; }, 60000))
        << "the hidden movie went on playing";
    const qint64 stoppedAt = clock.elapsed();
    // Not before the watchdog's second is up, and not much later.
    EXPECT_GE(stoppedAt - hiddenAt, 900);
    EXPECT_LE(stoppedAt - hiddenAt, 1600 + reference.lateness());
    EXPECT_LT(movie->getCurrentTime(), 0.1) << "not rewound";

    const qint64 silentAt = heardFrom(capture, stoppedAt + settleMs, false);
    EXPECT_GE(silentAt, 0) << "the stopped movie is still heard";
    spinTo(std::max(stoppedAt + settleMs + 500, silentAt + 200));
    const qint64 showAt = clock.elapsed();
    host.events()->keyPress('s');
    host.events()->keyRelease('s');
    ASSERT_TRUE(spinUntil([&] { return stage->getValue(0); }, 30000));
    spinTo(showAt + 1200);
    ASSERT_TRUE(capture.waitUntilRecorded(showAt + 1200));
    capture.stop();

    // Shown again: rewound and still paused, on the first picture.
    EXPECT_EQ(movie->getStatus(), osg::ImageStream::PAUSED);
    EXPECT_LT(movie->getCurrentTime(), 0.1);
    expectPicture("shown again", red, blue);

    EXPECT_TRUE(toneBetween(capture, heardAt, hiddenAt));
    EXPECT_TRUE(silenceBetween(capture, silentAt, showAt));
    EXPECT_TRUE(silenceBetween(capture, showAt + 200, showAt + 1200));
}

// What is seen keeps to what is heard: each second of the movie begins with a
// burst in its sound, and the picture of that second must be drawn within
// 100 ms of the burst reaching the sound server's sink. The output holds about
// a quarter of a second of sound before it is heard, so a picture that followed
// the sound read from the stream would come that much early.
TEST_F(MovieEndToEnd, PictureKeepsToTheSoundHeard)
{
    constexpr int seconds = 5;
    QString errors;
    ASSERT_TRUE(writeCountingMovie(dir.filePath(QStringLiteral("count.avi")), seconds, &errors))
        << errors.toStdString();
    testsupport::ScenePtr scene = loadScene(
        "<ImageSurface Name=\"screen\">"
        "<ImageSurface.Textures><VideoTexture Name=\"clip\" Path=\"count.avi\"/></ImageSurface.Textures>"
        "</ImageSurface>");
    OSGScene* s = testsupport::impl(scene.get());
    auto* clip = s->findChild<VideoTexture*>(QStringLiteral("clip"));
    ASSERT_NE(clip, nullptr);
    ASSERT_NE(streamOf(clip), nullptr);

    PulseCapture capture(clock);
    ASSERT_TRUE(capture.start());
    Host host(s->getRootGroup(), 128, 128, -0.5, 0.5, 0.0, 1.0);
    ASSERT_TRUE(host.ready()) << "no pbuffer context; DISPLAY=" << qgetenv("DISPLAY").constData();
    // Every frame drawn: when, and the picture number it showed.
    std::vector<std::pair<qint64, int>> frames;
    host.afterFrame = [&] { frames.emplace_back(clock.elapsed(), countShown(host)); };
    host.startDrawing(10);
    ASSERT_TRUE(host.waitFrames(5));
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().second, 0) << "the first picture does not read as number 0";

    const qint64 playAt = clock.elapsed();
    ASSERT_TRUE(QMetaObject::invokeMethod(clip, "play"));
    spinTo(playAt + seconds * 1000 - 300);
    capture.waitUntilRecorded(playAt + seconds * 1000 - 300);
    capture.stop();
    host.stopDrawing();

    // A loaded machine draws fewer frames than the movie has pictures. The
    // first frame of second k shows some picture n of that second, which was
    // due (n - 25k) pictures after the burst, and it became current somewhere
    // between the frame before and this one: the drift lies in that interval,
    // which must reach within 100 ms of the burst heard.
    const std::map<int, double> heard = numberedBursts(burstOnsets(capture.window(playAt, clock.elapsed())));
    int measured = 0;
    for (int k = 1; k < seconds; ++k) {
        SCOPED_TRACE("second " + std::to_string(k));
        const auto h = heard.find(k);
        auto shown = std::find_if(frames.begin() + 1, frames.end(), [&](const std::pair<qint64, int>& f) {
            return f.second >= k * countingFps && f.second < (k + 1) * countingFps;
        });
        if (h == heard.end() || shown == frames.end())
            continue;
        ++measured;
        const double due = double(playAt) + h->second * 1000.0 / countingRate +
                           (shown->second - k * countingFps) * 1000.0 / countingFps;
        const double latest = double(shown->first) - due;
        const double earliest = double((shown - 1)->first) - due;
        EXPECT_GE(latest, -100.0) << "picture " << shown->second << " drawn early, in ms";
        EXPECT_LE(earliest, 100.0) << "picture " << shown->second << " drawn late, in ms";
    }
    EXPECT_GE(measured, seconds - 2) << heard.size() << " bursts heard, " << frames.size() << " frames drawn";
}
