#include "audioplayer.h"
#include "autostop.h"
#include "interactionsupport.h"
#include "osgelement.h"
#include "osgscene.h"
#include "pulsecapture.h"
#include "qtimerosg.h"
#include "testsupport.h"

#include <QDir>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTimer>

#include <sys/resource.h>
#include <sys/stat.h>

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <phonon/AudioOutput>
#include <phonon/MediaObject>
#else
#include "audiothread.h"
#include "soundplayback.h"
#endif

#include <osg/Group>
#include <osgUtil/UpdateVisitor>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace testsupport;

namespace {

// A tone counts as heard above this amplitude and as gone below the other (in
// sample units; the fixtures play at about 10000).
constexpr double heard = 1000.0;
constexpr double gone = 100.0;
// The watchdog's time-out, and how much later than a plain timer on the same
// loop it may come (see TimeoutReference).
constexpr qint64 earliestMs = 995;
constexpr qint64 latestMs = 1500;
// The fixtures' length: far longer than a test waits for a sound to start or
// to end, so that a sound that ends by itself is never taken for one stopped.
constexpr double toneSeconds = 30.0;
// How long a sound may take to be heard, or to fall silent, on a loaded machine.
constexpr int soundTimeoutMs = 15000;

// Recording windows in which each tone is heard (true) or gone (false).
std::function<bool(const std::vector<std::int16_t>&)> tones(std::vector<std::pair<double, bool>> wanted)
{
    return tonesAre(std::move(wanted), heard, gone);
}

QByteArray setResources(const QList<QPair<QByteArray, QByteArray>>& players)
{
    QByteArray block = "<Group.SetResources>";
    for (const auto& p : players)
        block += "<AudioPlayer Name=\"" + p.first + "\" Path=\"" + p.second + "\"/>";
    return block + "</Group.SetResources>";
}

// The object that plays a player's sound: Phonon's media object in the Qt 5
// build, the SoundPlayback in the Qt 6 one; null for a silent player.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
using Backend = Phonon::MediaObject;
bool backendPlaying(const Backend* media)
{
    return media->state() == Phonon::PlayingState;
}
#else
using Backend = SoundPlayback;
bool backendPlaying(const Backend* playback)
{
    return playback->isPlaying();
}
#endif
Backend* backendOf(QObject* player)
{
    return player->findChild<Backend*>(QString(), Qt::FindDirectChildrenOnly);
}

class AudioPlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(PulseCapture::sink().isEmpty()) << "run under scripts/services.sh (services_start)";
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("sounds"))));
        ASSERT_TRUE(writeTone(dir.filePath(QStringLiteral("sounds/low.wav")), 440, toneSeconds));
        ASSERT_TRUE(writeTone(dir.filePath(QStringLiteral("sounds/bell #2.wav")), 880, toneSeconds));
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

// The player's Phonon objects are its own Qt children, made with it when its
// path names a readable sound, and none at all for a silent player; playing
// makes no others. The scene's direct children are its elements only, so the
// player's name finds the player there.
TEST_F(AudioPlayerTest, PhononObjectsAreTheChildrenThePlayerMakes)
{
    ASSERT_EQ(mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("sounds/pipe.wav"))).constData(), 0600),
              0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), dir.filePath(QStringLiteral("sounds/zero.wav"))));
    const struct {
        const char* name;
        const char* path;
        bool sound;
    } cases[] = {
        {"a sound file", "sounds/bell #2.wav", true},
        {"empty path", "", false},
        {"a folder", "sounds", false},
        {"a device", "sounds/zero.wav", false},
        {"a pipe", "sounds/pipe.wav", false},
        {"no such file", "sounds/none.wav", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScenePtr scene = loadScene("<Group Name=\"room\">" + setResources({{"bell", c.path}}) + "</Group>");
        OSGScene* s = impl(scene.get());
        AudioPlayer* player = s->findChild<AudioPlayer*>(QStringLiteral("bell"));
        ASSERT_NE(player, nullptr);
        for (QObject* child : s->children())
            EXPECT_NE(qobject_cast<OSGElement*>(child), nullptr) << child->metaObject()->className();
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
        const auto media = player->findChildren<Phonon::MediaObject*>(QString(), Qt::FindDirectChildrenOnly);
        const auto outputs =
            player->findChildren<Phonon::AudioOutput*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_EQ(media.size(), c.sound ? 1 : 0);
        ASSERT_EQ(outputs.size(), c.sound ? 1 : 0);
        EXPECT_EQ(player->children().size(), c.sound ? 2 : 0);
#else
        // One SoundPlayback in place of Phonon's two objects, itself childless.
        const auto media = player->findChildren<SoundPlayback*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_EQ(media.size(), c.sound ? 1 : 0);
        EXPECT_EQ(player->children().size(), c.sound ? 1 : 0);
        if (c.sound) {
            EXPECT_TRUE(media.first()->children().isEmpty());
            EXPECT_FALSE(media.first()->isPlaying());
        }
#endif
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
        if (c.sound) {
            // The source names the file the player opened.
            const QString source = media.first()->currentSource().url().toLocalFile();
            EXPECT_EQ(QFileInfo(source).canonicalFilePath(),
                      QFileInfo(dir.filePath(QString::fromLatin1(c.path))).canonicalFilePath());
            EXPECT_EQ(outputs.first()->category(), Phonon::MusicCategory);
            EXPECT_EQ(media.first()->state(), Phonon::StoppedState);
        }
#endif
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(QMetaObject::invokeMethod(player, "play"));
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
            EXPECT_EQ(player->findChildren<Phonon::MediaObject*>(), media);
            EXPECT_EQ(player->findChildren<Phonon::AudioOutput*>(), outputs);
#else
            EXPECT_EQ(player->findChildren<QObject*>(), QList<QObject*>(media.begin(), media.end()));
#endif
            EXPECT_EQ(s->findChild<QObject*>(QStringLiteral("bell")), player);
            ASSERT_TRUE(QMetaObject::invokeMethod(player, "stop"));
        }
        if (c.sound) {
            EXPECT_TRUE(spinUntil([&] { return !backendPlaying(media.first()); }, soundTimeoutMs));
        }
    }
}

// The findings of a load ("veltrane.scene" warnings), while it lives.
struct Findings {
    static QStringList* list;
    QStringList messages;
    QtMessageHandler previous;
    Findings()
    {
        list = &messages;
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
            if (list)
                list->append(message);
        });
        QLoggingCategory::setFilterRules(QStringLiteral("veltrane.scene.warning=true"));
    }
    ~Findings()
    {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previous);
        list = nullptr;
    }
};
QStringList* Findings::list = nullptr;

// A scene of many players, loaded with few descriptors to spare: a player
// whose file would leave fewer than 64 free is silent with a finding, the ones
// before it have their Phonon objects and play, and the load ends.
TEST_F(AudioPlayerTest, PlayersThatWouldTakeTheLastDescriptorsAreSilent)
{
    const int players = 60;
    QList<QPair<QByteArray, QByteArray>> declared;
    for (int i = 0; i < players; ++i)
        declared.append({"p" + QByteArray::number(i), "sounds/low.wav"});
    const QString path = writeFile(dir, QStringLiteral("many.xml"),
                                   sceneDocument("<Group Name=\"room\">" + setResources(declared) + "</Group>"));
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    const rlim_t open = rlim_t(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System |
                                                                                 QDir::NoDotAndDotDot)
                                   .size());
    // Room for a few players above the reserve, far fewer than the scene has.
    struct rlimit low = before;
    low.rlim_cur = std::min(before.rlim_cur, open + 64 + 40);
    ASSERT_LT(low.rlim_cur, open + 64 + 3 * players);

    ScenePtr scene;
    QStringList messages;
    {
        Findings findings;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        scene = load(path);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
        messages = findings.messages;
    }
    OSGScene* s = impl(scene.get());
    int sounding = 0;
    int silent = 0;
    AudioPlayer* first = nullptr;
    for (AudioPlayer* player : s->findChildren<AudioPlayer*>()) {
        if (backendOf(player)) {
            ++sounding;
            first = first ? first : player;
        } else {
            ++silent;
        }
    }
    EXPECT_EQ(sounding + silent, players);
    EXPECT_GT(sounding, 0);
    EXPECT_GT(silent, 0);
    EXPECT_EQ(messages.filter(QStringLiteral("sound file \"sounds/low.wav\" is not opened: fewer than 64 file "
                                             "descriptors would be left to the process; the player is silent"))
                  .size(),
              silent)
        << messages.join('\n').toStdString();

    ASSERT_NE(first, nullptr);
    Backend* media = backendOf(first);
    ASSERT_TRUE(QMetaObject::invokeMethod(first, "play"));
    EXPECT_TRUE(spinUntil([media] { return backendPlaying(media); }, soundTimeoutMs));
    ASSERT_TRUE(QMetaObject::invokeMethod(first, "stop"));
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
    } cases[] = {{"low", 440, 880, "stop"}, {"high", 880, 440, "stopEvent"}};

    PulseCapture capture(clock);
    ASSERT_TRUE(capture.start());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.player);
        QObject* player = impl(scene.get())->findChild<AudioPlayer*>(QString::fromLatin1(c.player));
        ASSERT_TRUE(player);
        // Stopping what does not play is harmless.
        ASSERT_TRUE(QMetaObject::invokeMethod(player, "stop"));
        const qint64 playedAt = clock.elapsed();
        ASSERT_TRUE(QMetaObject::invokeMethod(player, "play"));
        // The file's tone, alone, once the sound has started; it plays on.
        const qint64 heardAt = capture.waitForWindow(tones({{c.hz, true}}), playedAt, 200, soundTimeoutMs);
        ASSERT_GE(heardAt, 0) << "not heard after play";
        ASSERT_TRUE(capture.waitUntilRecorded(heardAt + 550));
        const auto playing = capture.window(heardAt, heardAt + 550);
        EXPECT_GT(toneAmplitude(playing, c.hz), heard);
        EXPECT_LT(toneAmplitude(playing, c.otherHz), gone);

        const qint64 endedAt = clock.elapsed();
        ASSERT_TRUE(QMetaObject::invokeMethod(player, c.ending));
        EXPECT_GE(capture.waitForWindow(tones({{c.hz, false}}), endedAt, 250, soundTimeoutMs), 0)
            << "still playing after " << c.ending;
    }
    capture.stop();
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
    auto* watchdog = new AutoStop(nullptr, hum);  // owned by the node's callback chain
    modelNode->addUpdateCallback(watchdog);
    root->addChild(modelNode.get());
    // When the watchdog's time-out stops the sound (its timer's own slot runs
    // first).
    qint64 firedAt = -1;
    QTimerOSG* timeout = watchdog->findChild<QTimerOSG*>();
    ASSERT_TRUE(timeout);
    QObject::connect(timeout, &QTimer::timeout, [&] { firedAt = clock.elapsed(); });

    PulseCapture capture(clock);
    ASSERT_TRUE(capture.start());

    // The host's frames: an update traversal over the whole scene every 40 ms.
    // A plain time-out is armed with each traversal of the model, as its
    // watchdog is.
    qint64 lastModelTraversal = -1;
    TimeoutReference reference{1000};
    QTimer frames;
    QObject::connect(&frames, &QTimer::timeout, [&] {
        osg::ref_ptr<osgUtil::UpdateVisitor> visitor = new osgUtil::UpdateVisitor;
        root->accept(*visitor);
        if (root->containsNode(modelNode.get())) {
            lastModelTraversal = clock.elapsed();
            reference.restart();
        }
    });
    frames.start(40);

    deliver(root, keyPress(' '));
    ASSERT_TRUE(QMetaObject::invokeMethod(hum, "play"));
    const qint64 playedAt = clock.elapsed();
    Backend* humMedia = backendOf(hum);
    ASSERT_TRUE(humMedia);
    // Both play while traversed, for a while once they are heard.
    const qint64 bothAt = capture.waitForWindow(tones({{440, true}, {880, true}}), playedAt, 200, soundTimeoutMs);
    ASSERT_GE(bothAt, 0) << "the two sounds were not heard together";
    spin(700);

    // Both leave the update traversal.
    const qint64 offAt = clock.elapsed();
    root->removeChild(modelNode.get());
    root->removeChild(roomNode);
    ASSERT_TRUE(spinUntil([&] { return firedAt >= 0; }, 60000));
    const qint64 lastTraversal = lastModelTraversal;
    const qint64 delay = firedAt - lastTraversal;
    EXPECT_GE(delay, earliestMs);
    EXPECT_LE(delay, latestMs + reference.lateness());
    const qint64 humGoneAt = capture.waitForWindow(tones({{440, false}}), firedAt, 200, soundTimeoutMs);
    ASSERT_GE(humGoneAt, 0) << "the hum plays on after the time-out";
    ASSERT_TRUE(capture.waitUntilRecorded(humGoneAt + 450));

    // Back in the traversal, the watchdog only arms again: the hum stays
    // stopped while the model is traversed for a while.
    const qint64 backAt = clock.elapsed();
    root->addChild(modelNode.get());
    spin(400);
    const qint64 endAt = clock.elapsed();
    ASSERT_TRUE(capture.waitUntilRecorded(endAt));
    frames.stop();
    capture.stop();

    EXPECT_TRUE(spinUntil([&] { return !backendPlaying(humMedia); }, soundTimeoutMs));

    const struct {
        const char* name;
        qint64 from, to;
        bool hum, doorbell;
    } windows[] = {
        {"both play while traversed", bothAt, offAt, true, true},
        {"hum plays on until the time-out", lastTraversal + 200, lastTraversal + earliestMs - 150, true,
         true},
        {"hum stopped, doorbell plays on", humGoneAt, backAt, false, true},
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

// Each format a scene's sounds come in plays to its end: a 3 s tone written
// by sox as WAV, Ogg Vorbis and MP3 is heard for its whole length and no
// longer, and the player is idle afterwards (on Qt 6 its audio output is given
// back as well, and a second play() starts the sound again).
TEST_F(AudioPlayerTest, EachFormatPlaysToItsEnd)
{
    constexpr int hz = 660;
    constexpr double seconds = 3.0;
    constexpr qint64 blockMs = 50;
    struct Case {
        const char* name;
        const char* file;
        qint64 playedAt;
        qint64 endedAt;
    } cases[] = {
        {"WAV", "sounds/tone.wav", 0, 0},
        {"Ogg Vorbis", "sounds/tone.ogg", 0, 0},
        {"MP3", "sounds/tone.mp3", 0, 0},
    };
    QList<QPair<QByteArray, QByteArray>> declared;
    for (const Case& c : cases) {
        ASSERT_TRUE(writeTone(dir.filePath(QString::fromLatin1(c.file)), hz, seconds)) << c.file;
        declared.append({QByteArray(c.name).replace(' ', '_'), c.file});
    }
    ScenePtr scene = loadScene("<Group Name=\"room\">" + setResources(declared) + "</Group>");

    PulseCapture capture(clock);
    ASSERT_TRUE(capture.start());
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* player =
            impl(scene.get())->findChild<AudioPlayer*>(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_')));
        ASSERT_NE(player, nullptr);
        Backend* backend = backendOf(player);
        ASSERT_NE(backend, nullptr);
        c.playedAt = clock.elapsed();
        ASSERT_TRUE(QMetaObject::invokeMethod(player, "play"));
        ASSERT_TRUE(spinUntil([&] { return backendPlaying(backend); }, 5000));
        ASSERT_TRUE(spinUntil([&] { return !backendPlaying(backend); }, int(seconds * 1000) + soundTimeoutMs))
            << "still playing";
        c.endedAt = clock.elapsed();
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        EXPECT_TRUE(spinUntil([] { return AudioThread::outputsInUse() == 0; }, 5000))
            << AudioThread::outputsInUse() << " outputs still taken";
#endif
        ASSERT_TRUE(capture.waitUntilRecorded(c.endedAt + 500));
    }
    // Played again after its end, a sound starts again.
    auto* again = impl(scene.get())->findChild<AudioPlayer*>(QStringLiteral("WAV"));
    const qint64 againAt = clock.elapsed();
    ASSERT_TRUE(QMetaObject::invokeMethod(again, "play"));
    ASSERT_TRUE(capture.waitUntilRecorded(againAt + 1000));
    ASSERT_TRUE(QMetaObject::invokeMethod(again, "stop"));
    capture.stop();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int loud = 0;
        for (qint64 at = c.playedAt; at + blockMs <= c.endedAt + 500; at += blockMs) {
            if (toneAmplitude(capture.window(at, at + blockMs), hz) > heard)
                ++loud;
        }
        EXPECT_NEAR(loud * blockMs / 1000.0, seconds, 0.25);
    }
    EXPECT_GT(toneAmplitude(capture.window(againAt + 400, againAt + 1000), hz), heard) << "not played again";
}

}  // namespace
