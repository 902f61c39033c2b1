//
// A host with a multi-threaded viewer: cull and draw run on the viewer's own
// threads (CullThreadPerCameraDrawThreadPerContext) while the frames, and with
// them the update and event traversals, are driven from the Qt event loop. The
// scene holds sounds under a model and an image surface and a playing movie
// whose watchdog is a cull callback, so it is armed from the cull thread. A key
// starts everything through a script; another key switches the branch with the
// screen and the speaker off, and their watchdogs must stop what they watch
// while a sound in the active part plays on. Run under ThreadSanitizer by the
// test command.

#include "audioplayer.h"
#include "osgelement.h"
#include "osgscene.h"
#include "videotexture.h"

#include "mediafixtures.h"
#include "moviesupport.h"
#include "pulsecapture.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <phonon/MediaObject>

#include <osg/ImageStream>
#include <osg/NodeCallback>
#include <osg/Switch>

#include <mutex>
#include <set>
#include <thread>

using namespace moviesupport;
using testsupport::PulseCapture;
using testsupport::toneAmplitude;

namespace {

// In sample units; the tones play at half of full scale, the movie's sine at an
// eighth.
constexpr double heard = 1000.0;
constexpr double gone = 100.0;
// The media's length: far longer than the test waits for a sound to start or
// end, so that a sound that ends by itself is never taken for one stopped.
constexpr double mediaSeconds = 30.0;
// How long a sound may take to be heard, or to fall silent, on a loaded machine.
constexpr int soundTimeoutMs = 15000;
// A watchdog never fires before a second has passed since its node was last
// traversed; the last traversal of the branch was at most a frame before the
// switch was seen off.
constexpr qint64 earliestStopMs = 900;

// Tones far enough apart that one does not leak into another's measure over
// half a second.
constexpr int movieHz = 440;  // writeMovie's sine
constexpr int humHz = 660;    // the screen's sound
constexpr int chimeHz = 880;  // the speaker model's sound
constexpr int tuneHz = 1500;  // the radio model's sound, never switched off

const char* const scene =
    "<Model Name=\"radio\" Path=\"box.osgt\">"
    "  <Model.SetTriggers>"
    "    <KeyTrigger Name=\"goKey\" Key=\"KEY_G\"/>"
    "    <KeyTrigger Name=\"offKey\" Key=\"KEY_O\"/>"
    "  </Model.SetTriggers>"
    "  <Model.SetResources><AudioPlayer Name=\"tune\" Path=\"tune.wav\"/></Model.SetResources>"
    "</Model>"
    "<Switch Name=\"stage\">"
    "  <Group Name=\"watched\">"
    "    <ImageSurface Name=\"screen\">"
    "      <ImageSurface.Textures><VideoTexture Name=\"clip\" Path=\"clip.avi\"/></ImageSurface.Textures>"
    "      <ImageSurface.SetResources><AudioPlayer Name=\"hum\" "
    "Path=\"hum.wav\"/></ImageSurface.SetResources>"
    "    </ImageSurface>"
    "    <Model Name=\"speaker\" Path=\"box.osgt\">"
    "      <Model.SetResources><AudioPlayer Name=\"chime\" Path=\"chime.wav\"/></Model.SetResources>"
    "    </Model>"
    "  </Group>"
    "</Switch>"
    "<OSGStructure.Scripts><Script Path=\"keys.js\"/></OSGStructure.Scripts>";

const char* const script =
    "radio.goKey.keyDown.connect(function () {\n"
    "    screen.clip.play(); screen.hum.play(); speaker.chime.play(); radio.tune.play();\n"
    "});\n"
    "radio.offKey.keyDown.connect(function () { stage.setStateNode('watched', false); });\n";

// Records the threads that cull the node it is set on.
class CullThreads : public osg::NodeCallback {
public:
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            threads.insert(std::this_thread::get_id());
        }
        traverse(node, nv);
    }
    std::set<std::thread::id> seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return threads;
    }

private:
    std::mutex mutex;
    std::set<std::thread::id> threads;
};

Phonon::MediaObject* mediaOf(OSGScene* scene, const char* element, const char* player)
{
    // The player's Phonon media object is its Qt child.
    OSGElement* owner = scene->findElement(QLatin1String(element));
    AudioPlayer* sound = owner ? owner->findChild<AudioPlayer*>(QLatin1String(player)) : nullptr;
    return sound ? sound->findChild<Phonon::MediaObject*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

TEST(ThreadedViewer, SwitchedOffBranchStopsItsSoundsAndMovieWhileCullRunsOnAnotherThread)
{
    ASSERT_FALSE(PulseCapture::sink().isEmpty()) << "run under scripts/services.sh (services_start)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString errors;
    ASSERT_TRUE(writeMovie(dir.filePath(QStringLiteral("clip.avi")),
                           QStringLiteral("testsrc=size=160x120:rate=25"), mediaSeconds, &errors))
        << errors.toStdString();
    for (const auto& tone : {std::make_pair("hum.wav", humHz), std::make_pair("chime.wav", chimeHz),
                             std::make_pair("tune.wav", tuneHz)})
        ASSERT_TRUE(testsupport::writeTone(dir.filePath(QLatin1String(tone.first)), tone.second, mediaSeconds));
    ASSERT_TRUE(
        mediafixtures::writeModel(dir.filePath(QStringLiteral("box.osgt")), *mediafixtures::meshes({"box"})));
    testsupport::writeFile(dir, QStringLiteral("keys.js"), script);
    testsupport::ScenePtr loaded = testsupport::load(
        testsupport::writeFile(dir, QStringLiteral("scene.xml"), testsupport::sceneDocument(scene)));
    OSGScene* room = testsupport::impl(loaded.get());

    osg::ImageStream* movie = streamOf(room->findChild<VideoTexture*>(QStringLiteral("clip")));
    ASSERT_NE(movie, nullptr);
    // The players make their Phonon objects when they first play (below).
    Phonon::MediaObject* hum = nullptr;
    Phonon::MediaObject* chime = nullptr;
    Phonon::MediaObject* tune = nullptr;
    osg::Switch* stage = room->findElement(QStringLiteral("stage"))->getNode()->asSwitch();
    ASSERT_NE(stage, nullptr);

    osg::ref_ptr<CullThreads> culls = new CullThreads;
    room->getRootGroup()->addCullCallback(culls.get());

    QElapsedTimer clock;
    clock.start();
    PulseCapture capture(clock);
    ASSERT_TRUE(capture.start());

    // The screen fills the view, so that the movie's node is culled in view.
    Host host(room->getRootGroup(), 160, 160, -0.5, 0.5, 0.0, 1.0,
              osgViewer::ViewerBase::CullThreadPerCameraDrawThreadPerContext);
    ASSERT_TRUE(host.ready()) << "no pbuffer context; DISPLAY=" << qgetenv("DISPLAY").constData();
    host.startDrawing();
    ASSERT_TRUE(host.waitFrames(5));

    hum = mediaOf(room, "screen", "hum");
    chime = mediaOf(room, "speaker", "chime");
    tune = mediaOf(room, "radio", "tune");
    ASSERT_TRUE(hum && chime && tune) << "every player makes its Phonon objects with the scene";
    host.events()->keyPress('g');
    host.events()->keyRelease('g');
    auto playing = [](Phonon::MediaObject* media) { return media->state() == Phonon::PlayingState; };
    ASSERT_TRUE(spinUntil(
        [&] {
            return movie->getStatus() == osg::ImageStream::PLAYING && playing(hum) && playing(chime) &&
                   playing(tune);
        },
        30000))
        << "movie " << movie->getStatus() << ", sounds " << hum->state() << " " << chime->state() << " "
        << tune->state();
    const qint64 startedAt = clock.elapsed();
    const qint64 heardAt = capture.waitForWindow(
        testsupport::tonesAre({{movieHz, true}, {humHz, true}, {chimeHz, true}, {tuneHz, true}}, heard, gone),
        startedAt, 200, soundTimeoutMs);
    ASSERT_GE(heardAt, 0) << "the four sounds were not heard together";

    // Longer than the time-out: the traversals keep everything going (a sound
    // may buffer for a moment, but none stops or pauses).
    auto going = [](Phonon::MediaObject* media) {
        return media->state() != Phonon::StoppedState && media->state() != Phonon::PausedState;
    };
    EXPECT_TRUE(testsupport::holdsFor(
        [&] {
            return movie->getStatus() == osg::ImageStream::PLAYING && going(hum) && going(chime) && going(tune);
        },
        1500));
    EXPECT_EQ(movie->getStatus(), osg::ImageStream::PLAYING);
    EXPECT_TRUE(playing(hum) && playing(chime) && playing(tune));

    const qint64 pressedAt = clock.elapsed();
    host.events()->keyPress('o');
    host.events()->keyRelease('o');
    ASSERT_TRUE(spinUntil([&] { return stage->getNumChildren() == 1 && !stage->getValue(0); }, 30000));
    const qint64 offAt = clock.elapsed();

    auto stopped = [&] {
        return movie->getStatus() == osg::ImageStream::PAUSED && !playing(hum) && !playing(chime);
    };
    ASSERT_TRUE(spinUntil(stopped, 60000))
        << "movie " << movie->getStatus() << ", sounds " << hum->state() << " " << chime->state();
    const qint64 stoppedAt = clock.elapsed();
    EXPECT_GE(stoppedAt - pressedAt, earliestStopMs) << "a watchdog fired while its branch was still on";
    // Stopping rewinds the movie; it rests on its first picture.
    EXPECT_LT(movie->getCurrentTime(), 0.3);
    const qint64 silentAt = capture.waitForWindow(
        testsupport::tonesAre({{movieHz, false}, {humHz, false}, {chimeHz, false}, {tuneHz, true}}, heard, gone),
        stoppedAt, 200, soundTimeoutMs);
    ASSERT_GE(silentAt, 0) << "the switched-off branch is still heard, or the active one is not";
    // And it stays so.
    testsupport::holdsFor([&] { return movie->getStatus() == osg::ImageStream::PAUSED && playing(tune); }, 600);
    const qint64 endAt = clock.elapsed();
    EXPECT_EQ(movie->getStatus(), osg::ImageStream::PAUSED);
    EXPECT_TRUE(playing(tune)) << "the sound of the active branch stopped too";
    ASSERT_TRUE(capture.waitUntilRecorded(endAt));

    host.stopDrawing();
    host.stopThreading();
    capture.stop();

    const std::set<std::thread::id> cullThreads = culls->seen();
    EXPECT_EQ(cullThreads.count(std::this_thread::get_id()), 0u) << "cull ran on the loop's thread";
    EXPECT_FALSE(cullThreads.empty());

    const struct {
        const char* name;
        qint64 from, to;
        bool watched;  // the movie, the hum and the chime are heard
    } windows[] = {
        {"everything plays while the branch is on", heardAt, offAt, true},
        {"the switched-off branch is silent", silentAt, endAt, false},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.name);
        const auto samples = capture.window(w.from, w.to);
        ASSERT_GT(samples.size(), size_t(PulseCapture::rate / 10));
        for (int hz : {movieHz, humHz, chimeHz}) {
            SCOPED_TRACE(hz);
            if (w.watched)
                EXPECT_GT(toneAmplitude(samples, hz), heard);
            else
                EXPECT_LT(toneAmplitude(samples, hz), gone);
        }
        EXPECT_GT(toneAmplitude(samples, tuneHz), heard);
    }

    room->getRootGroup()->removeCullCallback(culls.get());
}

}  // namespace
