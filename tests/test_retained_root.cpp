//
// A host that keeps the root group (an osg::ref_ptr to getRootGroup()) after
// deleting the scene, and goes on using the graph: key presses in event
// traversals, update traversals, and viewer frames that cull and draw it, for
// longer than a watchdog's second. Each row of the table is a scene with some of
// what outlives its element in the graph (triggers, watchdogs of sounds and
// movies, a movie that played with its sound thread and was paused with its
// texture, a playing animation). The
// Qt side must be gone with the scene, the graph must keep working, and
// releasing the root must free every node and callback and end the movie's
// threads. Meant for AddressSanitizer and ThreadSanitizer too.

#include "osgelement.h"
#include "osgscene.h"
#include "trigger.h"
#include "videotexture.h"

#include "interactionsupport.h"
#include "mediafixtures.h"
#include "moviesupport.h"
#include "pulsecapture.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <phonon/MediaObject>
#else
#include "soundplayback.h"
#endif

#include <osg/FrameStamp>
#include <osg/ImageStream>
#include <osg/MatrixTransform>
#include <osg/NodeVisitor>
#include <osg/observer_ptr>
#include <osgAnimation/BasicAnimationManager>
#include <osgUtil/UpdateVisitor>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace moviesupport;
using testsupport::PulseCapture;

namespace {

// What the rows are made of: each element is reached by the row's key.
const char* const triggers =
    "<Group Name=\"room\">"
    "  <Group.SetTriggers><KeyTrigger Name=\"aKey\" Key=\"KEY_A\"/></Group.SetTriggers>"
    "</Group>";
const char* const sounds =
    "<Model Name=\"speaker\" Path=\"box.osgt\">"
    "  <Model.SetTriggers><KeyTrigger Name=\"sKey\" Key=\"KEY_S\"/></Model.SetTriggers>"
    "  <Model.SetResources><AudioPlayer Name=\"chime\" Path=\"tone.wav\"/></Model.SetResources>"
    "</Model>"
    "<ImageSurface Name=\"panel\">"
    "  <ImageSurface.SetResources><AudioPlayer Name=\"hum\" Path=\"tone.wav\"/></ImageSurface.SetResources>"
    "</ImageSurface>";
const char* const movie =
    "<ImageSurface Name=\"screen\">"
    "  <ImageSurface.SetTriggers><KeyTrigger Name=\"mKey\" Key=\"KEY_M\"/></ImageSurface.SetTriggers>"
    "  <ImageSurface.Textures><VideoTexture Name=\"clip\" Path=\"clip.avi\" "
    "PlayMode=\"LOOPING\"/></ImageSurface.Textures>"
    "</ImageSurface>";
const char* const animation =
    "<Model Name=\"mill\" Path=\"animated.osgt\">"
    "  <Model.SetTriggers><KeyTrigger Name=\"pKey\" Key=\"KEY_P\"/></Model.SetTriggers>"
    "  <Model.Animation><AnimationManager Name=\"turning\" PlayMode=\"LOOP\"/></Model.Animation>"
    "</Model>";

// Every key's handler counts its presses in the script's globals.
const char* const script =
    "var presses = 0;\n"
    "function count(f) { return function () { presses++; if (f) f(); }; }\n"
    "if (typeof room !== 'undefined') room.aKey.keyDown.connect(count(null));\n"
    "if (typeof speaker !== 'undefined')\n"
    "    speaker.sKey.keyDown.connect(count(function () { speaker.chime.play(); panel.hum.play(); }));\n"
    "if (typeof screen !== 'undefined') screen.mKey.keyDown.connect(count(function () { screen.clip.play(); "
    "}));\n"
    "if (typeof mill !== 'undefined') mill.pKey.keyDown.connect(count(function () { "
    "mill.turning.playAnimation(); }));\n";

struct Row {
    const char* name;
    std::vector<const char*> parts;
    const char* keys;  // pressed before and after the scene goes
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

// Everything the graph holds: its nodes and every callback in their chains,
// the key triggers apart from the others.
class Collect : public osg::NodeVisitor {
public:
    Collect() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Node& node) override
    {
        nodes.push_back(&node);
        for (osg::Callback* chain :
             {node.getEventCallback(), node.getUpdateCallback(), node.getCullCallback()}) {
            for (osg::Callback* c = chain; c; c = c->getNestedCallback()) {
                if (dynamic_cast<Trigger*>(c))
                    triggers.push_back(c);
                else
                    callbacks.push_back(c);
            }
        }
        traverse(node);
    }
    std::vector<osg::observer_ptr<osg::Node>> nodes;
    std::vector<osg::observer_ptr<osg::Callback>> triggers;
    std::vector<osg::observer_ptr<osg::Callback>> callbacks;  // watchdogs, animation managers
};

template <typename T>
int countValid(const std::vector<osg::observer_ptr<T>>& list)
{
    int n = 0;
    for (const auto& o : list)
        n += o.valid();
    return n;
}

void update(osg::Node* root, int frame)
{
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    stamp->setFrameNumber(unsigned(frame));
    stamp->setSimulationTime(frame * 0.02);
    osg::ref_ptr<osgUtil::UpdateVisitor> visitor = new osgUtil::UpdateVisitor;
    visitor->setFrameStamp(stamp.get());
    visitor->setTraversalNumber(unsigned(frame));
    root->accept(*visitor);
}

osg::MatrixTransform* findTransform(osg::Node* root, const std::string& name)
{
    struct Find : osg::NodeVisitor {
        explicit Find(const std::string& name) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), name(name) {}
        void apply(osg::MatrixTransform& t) override
        {
            if (!found && t.getName() == name)
                found = &t;
            traverse(t);
        }
        std::string name;
        osg::MatrixTransform* found = nullptr;
    } find(name);
    root->accept(find);
    return find.found;
}

class RetainedRoot : public ::testing::TestWithParam<Row> {
protected:
    static void SetUpTestSuite()
    {
        folder = new QTemporaryDir;
        made = writeMovie(folder->filePath(QStringLiteral("clip.avi")),
                          QStringLiteral("testsrc=size=160x120:rate=25"), 6.0, &errors) &&
               testsupport::writeTone(folder->filePath(QStringLiteral("tone.wav")), 660, 6.0) &&
               mediafixtures::writeModel(folder->filePath(QStringLiteral("box.osgt")),
                                         *mediafixtures::meshes({"box"})) &&
               mediafixtures::writeModel(folder->filePath(QStringLiteral("animated.osgt")),
                                         *mediafixtures::animatedModel());
        testsupport::writeFile(*folder, QStringLiteral("keys.js"), script);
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
};

QTemporaryDir* RetainedRoot::folder = nullptr;
bool RetainedRoot::made = false;
QString RetainedRoot::errors;

TEST_P(RetainedRoot, GraphKeepsWorkingAfterTheSceneAndIsFreedWithTheRoot)
{
    const Row& row = GetParam();
    QByteArray body;
    for (const char* part : row.parts)
        body += part;
    body += "<OSGStructure.Scripts><Script Path=\"keys.js\"/></OSGStructure.Scripts>";
    const QString name = QStringLiteral("%1.xml").arg(
        QString::fromLatin1(row.name).replace(QLatin1Char(' '), QLatin1Char('_')));
    testsupport::ScenePtr loaded =
        testsupport::load(testsupport::writeFile(*folder, name, testsupport::sceneDocument(body)));
    OSGScene* scene = testsupport::impl(loaded.get());
    ASSERT_EQ(scene->elements.size(), int(row.parts.size() + (body.contains("panel") ? 1 : 0)));
    const std::string keys = row.keys;

    osg::ref_ptr<osg::Group> root = scene->getRootGroup();
    Collect before;
    root->accept(before);
    std::vector<QPointer<QObject>> qtSide;
    for (QObject* object : scene->findChildren<QObject*>())
        qtSide.emplace_back(object);
    qtSide.emplace_back(scene);

    VideoTexture* clip = scene->findChild<VideoTexture*>(QStringLiteral("clip"));
    osg::observer_ptr<osg::ImageStream> stream = clip ? streamOf(clip) : nullptr;
    if (clip) {
        ASSERT_TRUE(stream.valid()) << "the movie did not open (is the reader built?)";
    }
    osg::MatrixTransform* mover = findTransform(root.get(), "mover");
    osg::observer_ptr<osgAnimation::BasicAnimationManager> manager =
        mover ? dynamic_cast<osgAnimation::BasicAnimationManager*>(
                    scene->findElement(QStringLiteral("mill"))->getNode()->getUpdateCallback())
              : nullptr;
    if (mover) {
        ASSERT_TRUE(manager.valid());
    }

    // The scene in use: the keys reach the scripts.
    int frame = 0;
    for (char key : keys)
        testsupport::deliver(root.get(), testsupport::keyPress(key));
    update(root.get(), ++frame);
    EXPECT_EQ(testsupport::scriptValue(scene, QStringLiteral("presses")).toInt(), int(keys.size()));
    if (stream.valid()) {
        EXPECT_TRUE(spinUntil([&] { return stream->getStatus() == osg::ImageStream::PLAYING; }, 30000));
        // The decoder starts the sound's thread. A thread started from it (by
        // the sound libraries, with the sound players playing beside it)
        // bears its name too until it names itself, so more than one may show.
        EXPECT_TRUE(spinUntil([] { return threadCount("AudioThread") >= 1; }, 30000))
            << "no sound output thread";
    }
    if (manager.valid()) {
        EXPECT_TRUE(manager->isPlaying(manager->getAnimationList().front().get()));
    }
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    for (auto* media : scene->findChildren<Phonon::MediaObject*>())
        EXPECT_TRUE(spinUntil([&] { return media->state() == Phonon::PlayingState; }, 30000))
            << media->state();
#else
    for (auto* sound : scene->findChildren<SoundPlayback*>())
        EXPECT_TRUE(spinUntil([&] { return sound->isPlaying(); }, 30000));
#endif

    loaded.reset();
    for (const QPointer<QObject>& object : qtSide)
        EXPECT_TRUE(object.isNull()) << "the scene left a Qt object behind";
    // The elements took their triggers off the graph, and nothing else held
    // them; the watchdogs stay with the nodes, their targets gone.
    EXPECT_EQ(before.triggers.size(), keys.size());
    EXPECT_EQ(countValid(before.triggers), 0);
    EXPECT_EQ(countValid(before.nodes), int(before.nodes.size()));
    EXPECT_EQ(countValid(before.callbacks), int(before.callbacks.size()));

    // The host goes on for longer than the watchdogs' second: its viewer draws
    // (a cull traversal per frame), and key presses and updates keep coming.
    auto host = std::make_unique<Host>(root.get(), 64, 64, -3.0, 12.0, -1.0, 6.0);
    ASSERT_TRUE(host->ready()) << "no pbuffer context; DISPLAY=" << qgetenv("DISPLAY").constData();
    host->startDrawing();
    const osg::Matrix moverAtDelete = mover ? mover->getMatrix() : osg::Matrix();
    QElapsedTimer going;
    going.start();
    const int framesDrawn = host->frameCount;
    // (And for ten frames at least, which a loaded machine draws slower.)
    while ((going.elapsed() < 1300 || host->frameCount <= framesDrawn + 10) && going.elapsed() < 60000) {
        for (char key : keys) {
            host->events()->keyPress(key);
            host->events()->keyRelease(key);
            testsupport::deliver(root.get(), testsupport::keyPress(key));
        }
        update(root.get(), ++frame);
        testsupport::spin(20);
    }
    EXPECT_GT(host->frameCount, framesDrawn + 10);
    Collect after;
    root->accept(after);
    EXPECT_EQ(after.nodes.size(), before.nodes.size());
    EXPECT_EQ(after.callbacks.size(), before.callbacks.size());
    EXPECT_EQ(after.triggers.size(), 0u);
    if (stream.valid()) {
        EXPECT_NE(stream->getStatus(), osg::ImageStream::PLAYING)
            << "the graph holds the movie, which stopped with its texture";
    }
    if (mover) {
        EXPECT_NE(mover->getMatrix(), moverAtDelete) << "the graph holds the animation, which plays on";
    }

    // Letting go frees everything the graph held and ends the movie's threads.
    host.reset();
    root = nullptr;
    EXPECT_EQ(countValid(before.nodes), 0);
    EXPECT_EQ(countValid(before.callbacks), 0);
    EXPECT_FALSE(stream.valid());
    EXPECT_FALSE(manager.valid());
    EXPECT_TRUE(spinUntil([] { return threadCount("AudioThread") == 0; }, 30000));
}

const Row rows[] = {
    {"triggers", {triggers}, "a"},
    {"sounds with watchdogs", {sounds}, "s"},
    {"playing movie", {movie}, "m"},
    {"playing animation", {animation}, "p"},
    {"all together", {triggers, sounds, movie, animation}, "asmp"},
};

INSTANTIATE_TEST_SUITE_P(Scenes, RetainedRoot, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == ' ')
                                     c = '_';
                             return name;
                         });

}  // namespace
