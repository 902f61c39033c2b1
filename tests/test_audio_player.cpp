#include "audioplayer.h"
#include "autostop.h"
#include "interactionsupport.h"
#include "osgelement.h"
#include "osgscene.h"
#include "pulsecapture.h"
#include "testsupport.h"

#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QTimer>

#include <phonon/AudioOutput>
#include <phonon/MediaObject>

#include <osg/Group>
#include <osgUtil/UpdateVisitor>

#include <gtest/gtest.h>

#include <functional>

using namespace testsupport;

namespace {

// A tone counts as heard above this amplitude and as gone below the other (in
// sample units; the fixtures play at about 10000).
constexpr double heard = 1000.0;
constexpr double gone = 100.0;
// The watchdog's time-out and how late it may come on a loaded machine.
constexpr qint64 earliestMs = 995;
constexpr qint64 latestMs = 1500;

QByteArray setResources(const QList<QPair<QByteArray, QByteArray>>& players)
{
    QByteArray block = "<Group.SetResources>";
    for (const auto& p : players)
        block += "<AudioPlayer Name=\"" + p.first + "\" Path=\"" + p.second + "\"/>";
    return block + "</Group.SetResources>";
}

// When the player's media object last went to the stopped state from playing.
struct StopWatch {
    qint64 stoppedAt = -1;
    bool played = false;
    StopWatch(Phonon::MediaObject* media, const QElapsedTimer& clock)
        : played(media->state() == Phonon::PlayingState)
    {
        QObject::connect(media, &Phonon::MediaObject::stateChanged, &context,
                         [this, &clock](Phonon::State now, Phonon::State) {
                             if (now == Phonon::PlayingState)
                                 played = true;
                             else if (now == Phonon::StoppedState && played)
                                 stoppedAt = clock.elapsed();
                         });
    }
    QObject context;
};

class AudioPlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(PulseCapture::sink().isEmpty()) << "run under scripts/services.sh (services_start)";
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("sounds"))));
        ASSERT_TRUE(writeTone(dir.filePath(QStringLiteral("sounds/low.wav")), 440, 4.0));
        ASSERT_TRUE(writeTone(dir.filePath(QStringLiteral("sounds/bell #2.wav")), 880, 4.0));
        clock.start();
    }

    ScenePtr loadScene(const QByteArray& body, const QList<QPair<QString, QByteArray>>& files = {})
    {
        for (const auto& f : files)
            writeFile(dir, f.first, f.second);
        return load(writeFile(dir, QStringLiteral("scene.xml"), sceneDocument(body)));
    }

    QTemporaryDir dir;
    QElapsedTimer clock;
};

TEST_F(AudioPlayerTest, OpensThePathBelowTheScenesFolderWhenItFirstPlays)
{
    ScenePtr scene = loadScene("<Group Name=\"room\">" +
                               setResources({{"bell", "sounds/bell #2.wav"}, {"silent", ""}}) + "</Group>");
    OSGScene* s = impl(scene.get());
    auto media = [s](const char* name) {
        return s->findChildren<Phonon::MediaObject*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
    };
    auto outputs = [s](const char* name) {
        return s->findChildren<Phonon::AudioOutput*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
    };
    AudioPlayer* player = s->findChild<AudioPlayer*>(QStringLiteral("bell"));
    AudioPlayer* silent = s->findChild<AudioPlayer*>(QStringLiteral("silent"));
    ASSERT_TRUE(player && silent);
    // Nothing of Phonon until a sound plays; stopping does not make it.
    ASSERT_TRUE(QMetaObject::invokeMethod(player, "stop"));
    ASSERT_TRUE(QMetaObject::invokeMethod(silent, "play"));
    EXPECT_TRUE(s->findChildren<Phonon::MediaObject*>().isEmpty());
    EXPECT_TRUE(s->findChildren<Phonon::AudioOutput*>().isEmpty());

    // The Phonon objects bear the player's name and hang below the scene,
    // outside the element, where scripts do not reach them; a second play
    // makes no others.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(QMetaObject::invokeMethod(player, "play"));
        EXPECT_TRUE(player->children().isEmpty());
        ASSERT_EQ(media("bell").size(), 1);
        ASSERT_EQ(outputs("bell").size(), 1);
        EXPECT_EQ(media("bell").first()->currentSource().url().toLocalFile(),
                  dir.path() + QStringLiteral("/sounds/bell #2.wav"));
        EXPECT_EQ(outputs("bell").first()->category(), Phonon::MusicCategory);
        ASSERT_TRUE(QMetaObject::invokeMethod(player, "stop"));
    }
    EXPECT_TRUE(media("silent").isEmpty());
    EXPECT_EQ(s->findChildren<Phonon::MediaObject*>().size(), 1);
    EXPECT_TRUE(spinUntil([&] { return media("bell").first()->state() != Phonon::PlayingState; }, 2000));
}

TEST_F(AudioPlayerTest, PlayGivesTheFilesToneAndStopEndsIt)
{
    ScenePtr scene = loadScene("<Group Name=\"room\">" +
                               setResources({{"low", "sounds/low.wav"}, {"high", "sounds/bell #2.wav"}}) + "</Group>");
    struct Case {
        const char* player;
        double hz;
        double otherHz;
        const char* ending;
        qint64 playedAt;
        qint64 endedAt;
    } cases[] = {{"low", 440, 880, "stop", 0, 0}, {"high", 880, 440, "stopEvent", 0, 0}};

    PulseCapture capture(clock);
    ASSERT_TRUE(capture.start());
    for (auto& c : cases) {
        QObject* player = impl(scene.get())->findChild<AudioPlayer*>(QString::fromLatin1(c.player));
        ASSERT_TRUE(player);
        // Stopping what does not play is harmless.
        ASSERT_TRUE(QMetaObject::invokeMethod(player, "stop"));
        spin(100);
        c.playedAt = clock.elapsed();
        ASSERT_TRUE(QMetaObject::invokeMethod(player, "play"));
        spin(800);
        c.endedAt = clock.elapsed();
        ASSERT_TRUE(QMetaObject::invokeMethod(player, c.ending));
        spin(450);
    }
    capture.stop();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.player);
        const auto playing = capture.window(c.playedAt + 250, c.endedAt);
        ASSERT_GT(playing.size(), size_t(PulseCapture::rate / 4));
        EXPECT_GT(toneAmplitude(playing, c.hz), heard);
        EXPECT_LT(toneAmplitude(playing, c.otherHz), gone);
        const auto after = capture.window(c.endedAt + 200, c.endedAt + 450);
        ASSERT_GT(after.size(), size_t(PulseCapture::rate / 5));
        EXPECT_LT(toneAmplitude(after, c.hz), gone) << "still playing after " << c.ending;
    }
}

// A sound of a model goes about a second after the model leaves the update
// traversal and does not come back with it; a sound of a group plays on. A key
// starts the group's sound through a script.
TEST_F(AudioPlayerTest, WatchdogStopsTheModelsSoundButNotTheGroups)
{
    ScenePtr scene = loadScene("<OSGStructure.Scripts><Script Path=\"wire.js\"/></OSGStructure.Scripts>"
                               "<Group Name=\"room\">"
                               "  <Group.SetTriggers><KeyTrigger Name=\"spaceKey\" Key=\"KEY_Space\"/></Group.SetTriggers>" +
                                   setResources({{"doorbell", "sounds/bell #2.wav"}}) +
                                   "</Group>",
                               {{"wire.js", "room.spaceKey.keyDown.connect(room.doorbell.play);"}});
    osg::Group* root = impl(scene.get())->getRootGroup();
    osg::Node* roomNode = impl(scene.get())->findElement(QStringLiteral("room"))->getNode();

    // A model's node and its sound, watched as a model's layout watches it.
    // (The update traversal visits switched-off children too, so the host
    // takes the node out of the graph.)
    QDomDocument declaration;
    ASSERT_TRUE(declaration.setContent(QByteArray("<AudioPlayer Name=\"hum\" Path=\"sounds/low.wav\"/>")));
    auto* hum = new AudioPlayer(nullptr, dir.path(), declaration.documentElement());
    osg::ref_ptr<osg::Group> modelNode = new osg::Group;
    modelNode->addUpdateCallback(new AutoStop(nullptr, hum));
    root->addChild(modelNode.get());

    PulseCapture capture(clock);
    ASSERT_TRUE(capture.start());

    // The host's frames: an update traversal over the whole scene every 40 ms.
    qint64 lastModelTraversal = -1;
    QTimer frames;
    QObject::connect(&frames, &QTimer::timeout, [&] {
        osg::ref_ptr<osgUtil::UpdateVisitor> visitor = new osgUtil::UpdateVisitor;
        root->accept(*visitor);
        if (root->containsNode(modelNode.get()))
            lastModelTraversal = clock.elapsed();
    });
    frames.start(40);

    deliver(root, keyPress(' '));
    ASSERT_TRUE(QMetaObject::invokeMethod(hum, "play"));
    const qint64 playedAt = clock.elapsed();
    // A player outside every scene holds its Phonon objects itself.
    Phonon::MediaObject* humMedia = hum->findChild<Phonon::MediaObject*>();
    ASSERT_TRUE(humMedia);
    StopWatch humStops(humMedia, clock);
    spin(700);

    // Both leave the update traversal.
    const qint64 offAt = clock.elapsed();
    root->removeChild(modelNode.get());
    root->removeChild(roomNode);
    ASSERT_TRUE(spinUntil([&] { return humStops.stoppedAt >= 0; }, int(latestMs + 800)));
    const qint64 stoppedAt = humStops.stoppedAt;
    const qint64 lastTraversal = lastModelTraversal;
    spin(450);

    // Back in the traversal, the watchdog only arms again.
    const qint64 backAt = clock.elapsed();
    root->addChild(modelNode.get());
    spin(400);
    const qint64 endAt = clock.elapsed();
    frames.stop();
    capture.stop();

    EXPECT_NE(humMedia->state(), Phonon::PlayingState);
    const qint64 delay = stoppedAt - lastTraversal;
    EXPECT_GE(delay, earliestMs);
    EXPECT_LE(delay, latestMs);

    const struct {
        const char* name;
        qint64 from, to;
        bool hum, doorbell;
    } windows[] = {
        {"both play while traversed", playedAt + 250, offAt, true, true},
        {"hum plays on until the time-out", lastTraversal + 200, lastTraversal + earliestMs - 150, true,
         true},
        {"hum stopped, doorbell plays on", stoppedAt + 200, backAt, false, true},
        {"hum stays stopped when traversed again", backAt + 100, endAt, false, true},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.name);
        const auto samples = capture.window(w.from, w.to);
        ASSERT_GT(samples.size(), size_t(PulseCapture::rate / 10));
        const double humAmplitude = toneAmplitude(samples, 440);
        const double bellAmplitude = toneAmplitude(samples, 880);
        if (w.hum)
            EXPECT_GT(humAmplitude, heard);
        else
            EXPECT_LT(humAmplitude, gone);
        if (w.doorbell)
            EXPECT_GT(bellAmplitude, heard);
        else
            EXPECT_LT(bellAmplitude, gone);
    }

    root->removeChild(modelNode.get());
    modelNode = nullptr;
    delete hum;
}

}  // namespace
