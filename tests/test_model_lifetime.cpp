// A host that keeps the graph of a deleted scene: a model, its shallow copy,
// their triggers, sounds and watchdogs must all let go cleanly while event and
// update traversals go on over the graph. Meant to run under AddressSanitizer
// too.

#include "audioplayer.h"
#include "interactionsupport.h"
#include "keytrigger.h"
#include "mediafixtures.h"
#include "model.h"
#include "osgscene.h"
#include "testsupport.h"

#include <QPointer>
#include <QProcess>

#include <osg/FrameStamp>
#include <osgGA/EventVisitor>
#include <osgGA/GUIEventAdapter>
#include <osgUtil/UpdateVisitor>

#include <gtest/gtest.h>

using namespace testsupport;
using namespace mediafixtures;

namespace {

// Plays one frame without a viewer: first the key press, then an update pass stamped with the
// frame's number and time. Callers pass rising frame numbers, so time moves on by 0.02 s a frame;
// frame 5 is at 0.1 s.
void traverse(osg::Node* root, int frame, int key)
{
    pressKey(root, key);

    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    stamp->setFrameNumber(unsigned(frame));
    stamp->setSimulationTime(frame * 0.02);
    osg::ref_ptr<osgUtil::UpdateVisitor> update = new osgUtil::UpdateVisitor;
    // A visitor made by hand has no frame stamp, so an update callback asking for the time would
    // find none.
    update->setFrameStamp(stamp.get());
    update->setTraversalNumber(unsigned(frame));
    root->accept(*update);
}

}  // namespace

// The order is the point of the test: the scene plays, is deleted while the root group is still
// held, and the graph is then traversed again without it.
TEST(ModelLifetime, ShallowCopyOutlivedByTheHostsGraph)
{
    for (const char* option : {"SHALLOW_COPY", "DEEP_COPY_OBJECTS", "DEEP_COPY_ALL"}) {
        SCOPED_TRACE(option);
        QTemporaryDir dir;
        const QString sound = dir.filePath(QStringLiteral("tone.wav"));
        // Needs the sox program on the path; if it cannot be started, execute() gives a negative
        // code and the test stops here.
        ASSERT_EQ(QProcess::execute(QStringLiteral("sox"),
                                    {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                     QStringLiteral("-c"), QStringLiteral("2"), sound, QStringLiteral("synth"),
                                     QStringLiteral("0.5"), QStringLiteral("sine"), QStringLiteral("440")}),
                  0);
        ASSERT_TRUE(writeModel(dir.filePath(QStringLiteral("m.osgt")), *meshes({"A"})));
        // The source's sound is wired by the script and the copy's by the connect() below, so one
        // press of A sets off both pairs.
        writeFile(dir, QStringLiteral("main.js"), "src.key.keyDown.connect(src.sound.play);\n");
        const QByteArray body =
            "<Model Name=\"src\" Path=\"m.osgt\">"
            "<Model.SetTriggers><KeyTrigger Name=\"key\" Key=\"KEY_A\"/></Model.SetTriggers>"
            "<Model.SetResources><AudioPlayer Name=\"sound\" Path=\"tone.wav\"/></Model.SetResources></Model>"
            "<Model Name=\"copy\" Copy=\"{Name=src, Option=" +
            QByteArray(option) +
            "}\">"
            "<Model.SetTriggers><KeyTrigger Name=\"copyKey\" Key=\"KEY_A\"/></Model.SetTriggers>"
            "<Model.SetResources><AudioPlayer Name=\"copySound\" Path=\"tone.wav\"/></Model.SetResources></Model>"
            "<OSGStructure.Scripts><Script Path=\"main.js\"/></OSGStructure.Scripts>";
        ScenePtr scene = load(writeFile(dir, QStringLiteral("scene.xml"), sceneDocument(body)));
        OSGScene* s = impl(scene.get());
        Model* source = s->findChild<Model*>(QStringLiteral("src"));
        Model* copy = s->findChild<Model*>(QStringLiteral("copy"));
        ASSERT_NE(source, nullptr);
        ASSERT_NE(copy, nullptr);
        ASSERT_NE(copy->getNode(), nullptr);
        KeyTrigger* copyKey = copy->findChild<KeyTrigger*>(QStringLiteral("copyKey"));
        AudioPlayer* copySound = copy->findChild<AudioPlayer*>(QStringLiteral("copySound"));
        ASSERT_NE(copyKey, nullptr);
        ASSERT_NE(copySound, nullptr);
        QObject::connect(copyKey, SIGNAL(keyDown()), copySound, SLOT(play()));

        int keyDowns = 0;
        // The lambda has no context object, so the connection ends with the trigger. The counter
        // it refers to is declared in the loop body and is still there when the scene is deleted.
        QObject::connect(source->findChild<KeyTrigger*>(QStringLiteral("key")), &KeyTrigger::keyDown,
                         [&keyDowns] { ++keyDowns; });
        // This reference alone keeps the graph alive once the scene is reset.
        osg::ref_ptr<osg::Group> root = scene->getRootGroup();
        for (int frame = 1; frame <= 5; ++frame) {
            traverse(root.get(), frame, 'a');
            spin(10);
        }
        EXPECT_EQ(keyDowns, 5);  // once per press: the copy does not fire the source's trigger

        // Turns null by itself when the trigger is destroyed, which shows that nothing in the kept
        // graph holds the trigger back.
        QPointer<QObject> trigger = copyKey;
        scene.reset();
        EXPECT_TRUE(trigger.isNull());
        // Deleting the scene leaves both models' nodes under the root, so the traversals below
        // still reach them.
        EXPECT_EQ(root->getNumChildren(), 2u);
        // Numbering goes on from 6, so that neither frame number nor time runs backwards for
        // callbacks left in the graph.
        for (int frame = 6; frame <= 15; ++frame) {
            traverse(root.get(), frame, 'a');
            spin(10);
        }
        // The watchdogs expire, their players gone.
        EXPECT_TRUE(spinUntil([&] { return watchdogsIdle(root.get()); }, 60000));
        // Lets the graph go while no scene exists, before the next copy option starts.
        root = nullptr;
    }
}
