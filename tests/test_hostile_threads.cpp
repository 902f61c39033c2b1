//
// Hostile hosts: scenes loaded on many threads at once, and graphs released on
// a thread other than the one that loaded them. Both used to crash: the first
// in Phonon's factory in about one run of three, the second every time, about a
// second after the release (a watchdog's timer fired for a deleted object).
// Meant for AddressSanitizer and ThreadSanitizer too.

#include "osgelement.h"
#include "osgscene.h"
#include "scripting/engine/scriptengine.h"
#include "texture.h"
#include "veltrane.h"

#include "interactionsupport.h"
#include "mediafixtures.h"
#include "messagecapture.h"
#include "moviesupport.h"
#include "pulsecapture.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <phonon/MediaObject>
#else
#include "soundplayback.h"
#endif

#include <osg/FrameStamp>
#include <osg/Group>
#include <osg/ImageStream>
#include <osg/NodeVisitor>
#include <osg/observer_ptr>
#include <osg/Geode>
#include <osg/Texture2D>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>
#include <osgUtil/UpdateVisitor>

#include <gtest/gtest.h>

#include <sys/stat.h>



#include <algorithm>
#include <atomic>
#include <cctype>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;
using testsupport::PulseCapture;

namespace {

// The folder of every row: a tone, a short movie, a model, an animated model
// and an image.
QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    static const bool made = [] {
        writeTone(dir.filePath(QStringLiteral("tone.wav")), 440, 3.0);
        moviesupport::writeMovie(dir.filePath(QStringLiteral("clip.avi")),
                                 QStringLiteral("testsrc=size=160x120:rate=25"), 3.0, nullptr);
        mediafixtures::writeModel(dir.filePath(QStringLiteral("box.osgt")), *mediafixtures::meshes({"box"}));
        mediafixtures::writeModel(dir.filePath(QStringLiteral("animated.osgt")), *mediafixtures::animatedModel());
        mediafixtures::writeSolidImage(dir.filePath(QStringLiteral("image.png")), 8, 8);
        return true;
    }();
    Q_UNUSED(made);
    return dir;
}

void update(osg::Node* root, int frame)
{
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    stamp->setFrameNumber(unsigned(frame));
    stamp->setSimulationTime(frame * 0.02);
    osgUtil::UpdateVisitor visitor;
    visitor.setFrameStamp(stamp.get());
    visitor.setTraversalNumber(unsigned(frame));
    root->accept(visitor);
}

// Every node of a graph, however often it is reached.
std::vector<osg::observer_ptr<osg::Node>> nodesOf(osg::Node* root)
{
    struct Collect : osg::NodeVisitor {
        Collect() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::Node& node) override
        {
            nodes.emplace_back(&node);
            traverse(node);
        }
        std::vector<osg::observer_ptr<osg::Node>> nodes;
    } collect;
    root->accept(collect);
    return collect.nodes;
}

// ---------------------------------------------------------------------------
// Scenes loaded on eight threads at once, each with its own sound, model and
// image, three rounds.

TEST(HostileThreads, EightThreadsLoadScenesWithSoundsAtOnce)
{
    const QString path = writeFile(
        folder(), QStringLiteral("each.xml"),
        sceneDocument("<Model Name=\"M\" Path=\"box.osgt\"><Model.SetResources><AudioPlayer Name=\"P\" "
                      "Path=\"tone.wav\"/></Model.SetResources></Model>"
                      "<ImageSurface Name=\"S\"><ImageSurface.Textures><Texture2D Name=\"t\" Path=\"image.png\"/>"
                      "</ImageSurface.Textures></ImageSurface>"));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::atomic<int> complete{0};
        std::atomic<int> played{0};
        std::vector<QThread*> threads;
        for (int i = 0; i < 8; ++i) {
            threads.push_back(QThread::create([&] {
                ScenePtr scene = load(path);
                OSGScene* s = impl(scene.get());
                OSGElement* model = s->findElement(QStringLiteral("M"));
                if (model && model->getNode() && s->getRootGroup()->getNumChildren() == 2)
                    ++complete;
                QObject* player = s->findChild<QObject*>(QStringLiteral("P"));
                // The player makes its Phonon objects when it first plays.
                if (player && QMetaObject::invokeMethod(player, "play")) {
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
                    auto* media = s->findChild<Phonon::MediaObject*>();
                    if (media && spinUntil([media] { return media->state() == Phonon::PlayingState; }, 10000))
                        ++played;
#else
                    auto* sound = s->findChild<SoundPlayback*>();
                    if (sound && spinUntil([sound] { return sound->isPlaying(); }, 10000))
                        ++played;
#endif
                    QMetaObject::invokeMethod(player, "stop");
                }
                // What the stop posted is handled before the scene goes.
                QCoreApplication::processEvents();
            }));
        }
        for (QThread* t : threads)
            t->start();
        for (QThread* t : threads) {
            EXPECT_TRUE(t->wait(60000));
            delete t;
        }
        EXPECT_EQ(complete.load(), 8);
        EXPECT_EQ(played.load(), 8);
    }
}

// ---------------------------------------------------------------------------
// Scripts that never end, on eight loading threads at once: one watchdog
// thread watches the runs of every thread and each is stopped on its own
// thread, at load (a loop with statements, one without) and in a key's
// function (a loop without statements, stopped through the thread's events).

TEST(HostileThreads, EndlessScriptsOnEightThreadsAreStopped)
{
    QTemporaryDir dir;
    writeFile(dir, QStringLiteral("spin.js"), "var i = 0;\nfor (;;) { i++; }\n");
    writeFile(dir, QStringLiteral("empty.js"), "while (true) {}\n");
    writeFile(dir, QStringLiteral("key.js"), "var after = 0;\n"
                                             "G.T.keyDown.connect(function() {\n  while (true) {}\n});\n"
                                             "G.T.keyDown.connect(function() { after++; });\n");
    const QString path = writeFile(
        dir, QStringLiteral("scene.xml"),
        sceneDocument("<Group Name=\"G\"><Group.SetTriggers><KeyTrigger Name=\"T\" Key=\"KEY_A\"/>"
                      "</Group.SetTriggers></Group><OSGStructure.Scripts><Script Path=\"spin.js\"/>"
                      "<Script Path=\"empty.js\"/><Script Path=\"key.js\"/></OSGStructure.Scripts>"));
    qputenv("VELTRANE_SCRIPT_SECONDS", "0.3");
    MessageCapture recorded;
    std::atomic<int> complete{0};
    std::vector<QThread*> threads;
    QElapsedTimer clock;
    clock.start();
    // When each thread began its load and when it was done with its key.
    std::atomic<qint64> lastStart{0};
    std::atomic<qint64> firstEnd{std::numeric_limits<qint64>::max()};
    for (int i = 0; i < 8; ++i) {
        threads.push_back(QThread::create([&] {
            const qint64 start = clock.elapsed();
            for (qint64 seen = lastStart; seen < start && !lastStart.compare_exchange_weak(seen, start);) {
            }
            ScenePtr scene = load(path);
            OSGScene* s = impl(scene.get());
            keyDown(s->getRootGroup(), 'a');
            const qint64 end = clock.elapsed();
            for (qint64 seen = firstEnd; seen > end && !firstEnd.compare_exchange_weak(seen, end);) {
            }
            if (scriptGlobal(s, QStringLiteral("after")).toInt() == 1 &&
                scriptGlobal(s, QStringLiteral("i")).toInt() > 0)
                ++complete;
        }));
    }
    for (QThread* t : threads)
        t->start();
    for (QThread* t : threads) {
        EXPECT_TRUE(t->wait(60000));
        delete t;
    }
    qunsetenv("VELTRANE_SCRIPT_SECONDS");
    EXPECT_EQ(complete.load(), 8);
    const QStringList warned = recorded.warnings();
    const auto count = [&warned, &dir](const char* file, int line) {
        const QString report =
            stoppedAt(dir.filePath(QLatin1String(file)), line) + QStringLiteral(": the script ran for more than 0.3 s");
        return int(std::count_if(warned.begin(), warned.end(), [&](const QString& w) { return w.startsWith(report); }));
    };
    EXPECT_EQ(count("spin.js", 2), 8) << warned.join('\n').toStdString();
    EXPECT_EQ(count("empty.js", 1), 8) << warned.join('\n').toStdString();
    EXPECT_EQ(count("key.js", 3), 8) << warned.join('\n').toStdString();
    // Side by side, not one thread's three stops after another's: every
    // thread began before the first one was done.
    EXPECT_LT(lastStart.load(), firstEnd.load());
}

// ---------------------------------------------------------------------------
// A writer racing the loads: while four threads load a confined scene again and
// again, another swaps each file the scene reads (the model, the image the
// model names, a texture, a script) for a pipe, for a link to a file outside
// the folder, and back, each swap one rename. No load may wait on a pipe, and
// none may read a file from outside.

struct RacedFolders {
    QTemporaryDir root;
    QString scene() const { return root.filePath(QStringLiteral("scene")); }
    QString outside(const char* name) const { return root.filePath(QStringLiteral("outside/") + QLatin1String(name)); }
    QString good(const char* name) const { return root.filePath(QStringLiteral("good/") + QLatin1String(name)); }
};

// A model whose mesh `mesh` has the image file "tex.png" (not written) on unit 0.
void writeTexturedModel(const QString& path, const char* mesh, const QString& imageFile)
{
    osg::ref_ptr<osg::Geode> geode = mediafixtures::meshes({mesh});
    osg::ref_ptr<osg::Image> picture = osgDB::readRefImageFile(imageFile.toStdString());
    ASSERT_TRUE(picture.valid());
    picture->setFileName("tex.png");
    geode->getDrawable(0)->getOrCreateStateSet()->setTextureAttributeAndModes(0, new osg::Texture2D(picture.get()));
    const osg::ref_ptr<osgDB::Options> external = new osgDB::Options("WriteImageHint=UseExternal");
    ASSERT_TRUE(osgDB::writeNodeFile(*geode, path.toStdString(), external.get()));
}

// Where the scene "M" and "t" came from: the folder's own files or outside.
struct RaceOutcome {
    bool outsideRead = false;
    bool insideModel = false;
};

RaceOutcome outcomeOf(OSGScene* scene)
{
    RaceOutcome outcome;
    if (ScriptEngine::of(*scene).hasGlobal(QStringLiteral("secret")))
        outcome.outsideRead = true;
    OSGElement* model = scene->findElement(QStringLiteral("M"));
    osg::Geode* geode = model && model->getNode() ? model->getNode()->asGeode() : nullptr;
    if (geode && geode->getNumDrawables() == 1) {
        osg::Drawable* mesh = geode->getDrawable(0);
        if (mesh->getName() == "outsideMesh")
            outcome.outsideRead = true;
        outcome.insideModel = mesh->getName() == "side";
        osg::StateSet* state = mesh->getStateSet();
        auto* texture = state ? dynamic_cast<osg::Texture2D*>(state->getTextureAttribute(0, osg::StateAttribute::TEXTURE))
                              : nullptr;
        if (texture && texture->getImage() && texture->getImage()->s() == 5)
            outcome.outsideRead = true;
    }
    if (auto* t = scene->findChild<Texture*>(QStringLiteral("t"))) {
        auto* texture = dynamic_cast<osg::Texture2D*>(t->getTextureAttribute());
        if (texture && texture->getImage() && texture->getImage()->s() == 5)
            outcome.outsideRead = true;
    }
    return outcome;
}

TEST(HostileThreads, FilesSwappedWhileScenesLoad)
{
    RacedFolders f;
    QDir(f.root.path()).mkpath(QStringLiteral("scene"));
    QDir(f.root.path()).mkpath(QStringLiteral("outside"));
    QDir(f.root.path()).mkpath(QStringLiteral("good"));
    // The good files, kept beside the folder and copied in; outside, files of
    // the same names that tell themselves apart (a mesh of another name, a
    // 5 x 3 picture, a script that sets "secret").
    ASSERT_TRUE(mediafixtures::writeSolidImage(f.good("tex.png"), 4, 4));
    ASSERT_TRUE(mediafixtures::writeSolidImage(f.good("image.png"), 8, 8));
    writeTexturedModel(f.good("box.osgt"), "side", f.good("tex.png"));
    writeFile(f.root, QStringLiteral("good/s.js"), "var ran = 1;\n");
    ASSERT_TRUE(mediafixtures::writeSolidImage(f.outside("tex.png"), 5, 3));
    ASSERT_TRUE(mediafixtures::writeSolidImage(f.outside("image.png"), 5, 3));
    writeTexturedModel(f.outside("box.osgt"), "outsideMesh", f.outside("tex.png"));
    writeFile(f.root, QStringLiteral("outside/s.js"), "var secret = 1;\n");
    const char* const raced[] = {"box.osgt", "tex.png", "image.png", "s.js"};
    for (const char* name : raced)
        ASSERT_TRUE(QFile::copy(f.good(name), f.scene() + QLatin1Char('/') + QLatin1String(name)));
    const QString path = writeFile(
        f.root, QStringLiteral("scene/scene.xml"),
        sceneDocument("<Model Name=\"M\" Path=\"box.osgt\"/>"
                      "<ImageSurface Name=\"S\"><ImageSurface.Textures><Texture2D Name=\"t\" Path=\"image.png\"/>"
                      "</ImageSurface.Textures></ImageSurface>"
                      "<OSGStructure.Scripts><Script Path=\"s.js\"/></OSGStructure.Scripts>"));

    // Each swap puts a new name in place with one rename: the good file (a hard
    // link to it), a pipe, or a symbolic link to the file outside, in turn.
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread writer([&] {
        long n = 0;
        while (!stop.load()) {
            for (const char* name : raced) {
                const QString target = f.scene() + QLatin1Char('/') + QLatin1String(name);
                const QString incoming = f.scene() + QStringLiteral("/.incoming-%1").arg(n++);
                switch (n % 3) {
                case 0:
                    ::link(QFile::encodeName(f.good(name)).constData(), QFile::encodeName(incoming).constData());
                    break;
                case 1:
                    mkfifo(QFile::encodeName(incoming).constData(), 0600);
                    break;
                default:
                    QFile::link(f.outside(name), incoming);
                    break;
                }
                ::rename(QFile::encodeName(incoming).constData(), QFile::encodeName(target).constData());
                ++swaps;
            }
        }
    });

    // A reader waiting on a pipe would hold its load for the model read's time
    // limit, and a load waiting on a pipe itself for ever: both fail the wait.
    qputenv("VELTRANE_CONFINE", "1");
    qputenv("VELTRANE_MODEL_READ_SECONDS", "600");
    // Every thread loads at least this often, and all go on until the writer
    // has swapped the files this often.
    constexpr int loaders = 4;
    constexpr int loadsEach = 25;
    constexpr long swapsWanted = 20000;
    std::atomic<int> loads{0};
    std::atomic<int> outsideReads{0};
    std::atomic<int> insideModels{0};
    std::vector<QThread*> threads;
    for (int i = 0; i < loaders; ++i) {
        threads.push_back(QThread::create([&] {
            for (int k = 0; k < loadsEach || swaps.load() < swapsWanted; ++k) {
                ScenePtr scene = load(path);
                const RaceOutcome outcome = outcomeOf(impl(scene.get()));
                outsideReads += outcome.outsideRead ? 1 : 0;
                insideModels += outcome.insideModel ? 1 : 0;
                ++loads;
            }
        }));
    }
    for (QThread* t : threads)
        t->start();
    bool ended = true;
    for (QThread* t : threads)
        ended = t->wait(240000) && ended;
    stop = true;
    writer.join();
    qunsetenv("VELTRANE_CONFINE");
    qunsetenv("VELTRANE_MODEL_READ_SECONDS");
    ASSERT_TRUE(ended) << "a load waited on a pipe (" << loads.load() << " loads ended)";
    for (QThread* t : threads)
        delete t;
    EXPECT_GE(loads.load(), loaders * loadsEach);
    EXPECT_EQ(outsideReads.load(), 0);
    // The race does not refuse everything: some loads found the model.
    EXPECT_GT(insideModels.load(), 0);
}

// ---------------------------------------------------------------------------
// A host that keeps the root, deletes the scene and lets the root go on
// another thread.

struct ReleaseRow {
    const char* name;
    QByteArray body;
    std::vector<const char*> play;  // elements whose play slot runs first
    const char* playSlot;
};

void PrintTo(const ReleaseRow& row, std::ostream* os)
{
    *os << row.name;
}

class ReleasedElsewhere : public ::testing::TestWithParam<ReleaseRow> {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(PulseCapture::sink().isEmpty()) << "run under scripts/services.sh (services_start)";
    }
};

TEST_P(ReleasedElsewhere, GraphGoesOnAnyThread)
{
    const ReleaseRow& row = GetParam();
    MessageCapture recorded;
    ScenePtr scene = load(writeFile(folder(), QStringLiteral("%1.xml").arg(QString::fromLatin1(row.name).replace(QLatin1Char(' '), QLatin1Char('_'))),
                                    sceneDocument(row.body)));
    OSGScene* s = impl(scene.get());
    ASSERT_EQ(s->objectName(), QStringLiteral("OSGStructure"));
    osg::ref_ptr<osg::Group> root = s->getRootGroup();
    for (const char* name : row.play) {
        QObject* element = s->findChild<QObject*>(QString::fromLatin1(name));
        ASSERT_NE(element, nullptr) << name;
        ASSERT_TRUE(QMetaObject::invokeMethod(element, row.playSlot)) << name;
    }
    // Frames on the loop's thread arm the watchdogs; keys reach the triggers.
    int frame = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 400) {
        update(root.get(), ++frame);
        deliver(root.get(), keyPress('a'));
        spin(20);
    }
    const std::vector<osg::observer_ptr<osg::Node>> nodes = nodesOf(root.get());
    ASSERT_GT(nodes.size(), 1u);

    scene.reset();
    std::thread([&root] {
        update(root.get(), 1000);
        root = nullptr;
    }).join();
    // Longer than a watchdog's second: a timer left to a deleted watchdog
    // would fire before this one, which is due later on the same loop.
    const TimeoutReference later{1300};
    EXPECT_TRUE(spinUntil([&] { return later.fired(); }, 60000));

    int left = 0;
    for (const osg::observer_ptr<osg::Node>& node : nodes)
        left += node.valid() ? 1 : 0;
    EXPECT_EQ(left, 0) << "nodes outlive the root";
    EXPECT_TRUE(spinUntil([] { return moviesupport::threadCount("AudioThread") == 0; }, 30000));
    for (const QString& warning : recorded.warnings()) {
        EXPECT_FALSE(warning.contains(QLatin1String("thread"), Qt::CaseInsensitive)) << warning.toStdString();
        EXPECT_FALSE(warning.contains(QLatin1String("Timers"))) << warning.toStdString();
    }
}

const char* const soundModel =
    "<Model Name=\"M\" Path=\"box.osgt\"><Model.SetTriggers><KeyTrigger Name=\"K\" Key=\"KEY_A\"/>"
    "</Model.SetTriggers><Model.SetResources><AudioPlayer Name=\"P\" Path=\"tone.wav\"/></Model.SetResources>"
    "</Model>";
const char* const soundSurface =
    "<ImageSurface Name=\"S\"><ImageSurface.SetResources><AudioPlayer Name=\"Q\" Path=\"tone.wav\"/>"
    "</ImageSurface.SetResources></ImageSurface>";
const char* const movieSurface =
    "<ImageSurface Name=\"V\"><ImageSurface.Textures><VideoTexture Name=\"clip\" Path=\"clip.avi\" "
    "PlayMode=\"LOOPING\"/></ImageSurface.Textures></ImageSurface>";
const char* const animated =
    "<Model Name=\"A\" Path=\"animated.osgt\"><Model.Animation><AnimationManager Name=\"turning\" "
    "PlayMode=\"LOOP\"/></Model.Animation></Model>";
const char* const copied = "<Model Name=\"C\" Copy=\"{Name=M, Option=DEEP_COPY_ALL}\"/>";

const ReleaseRow releaseRows[] = {
    {"sounds with watchdogs", QByteArray(soundModel) + soundSurface, {"P", "Q"}, "play"},
    {"playing movie", movieSurface, {"clip"}, "play"},
    {"playing animation", animated, {"turning"}, "playAnimation"},
    {"copy of a model with a trigger and a sound", QByteArray(soundModel) + copied, {"P"}, "play"},
    {"all together", QByteArray(soundModel) + soundSurface + movieSurface + animated + copied, {"P", "Q", "clip"},
     "play"},
};

INSTANTIATE_TEST_SUITE_P(Scenes, ReleasedElsewhere, ::testing::ValuesIn(releaseRows),
                         [](const ::testing::TestParamInfo<ReleaseRow>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

}  // namespace
