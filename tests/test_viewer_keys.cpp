#include "autostop.h"
#include "interactionsupport.h"
#include "offscreenhost.h"
#include "osgelement.h"
#include "osgscene.h"
#include "testsupport.h"

#include <QElapsedTimer>

#include <osg/Switch>

#include <gtest/gtest.h>

#include <functional>

using namespace testsupport;

namespace {

const char* const lampScene =
    "<OSGStructure.Scripts><Script Path=\"keys.js\"/></OSGStructure.Scripts>"
    "<Switch Name=\"lights\">"
    "  <Group Name=\"lamp\">"
    "    <Group.SetTriggers>"
    "      <KeyTrigger Name=\"spaceKey\" Key=\"KEY_Space\"/>"
    "      <KeyTrigger Name=\"offKey\" Key=\"KEY_O\"/>"
    "    </Group.SetTriggers>"
    "  </Group>"
    "</Switch>";

const char* const lampScript = "var presses = 0, releases = 0;\n"
                               "lamp.spaceKey.keyDown.connect(function () { presses++; });\n"
                               "lamp.spaceKey.keyUp.connect(function () { releases++; });\n"
                               "lamp.offKey.keyDown.connect(function () { lights.setStateNode('lamp', false); });\n";

TEST(ViewerKeys, KeysPushedIntoTheViewerReachTheScripts)
{
    auto loaded = loadBody(lampScene, {{"keys.js", lampScript}});
    OSGScene* scene = loaded->get();
    // What the host shows does not matter here.
    OffscreenHost host(scene->getRootGroup(), 64, 64, -1.0, 1.0, -1.0, 1.0);
    ASSERT_TRUE(host.ready()) << "no pbuffer context; DISPLAY=" << qgetenv("DISPLAY").constData();
    host.startDrawing();
    auto counts = [&] {
        return scriptText(scene, QStringLiteral("presses + '/' + releases"));
    };

    host.events()->keyPress(' ');
    host.events()->keyRelease(' ');
    EXPECT_TRUE(spinUntil([&] { return counts() == QStringLiteral("1/1"); }, 30000)) << counts().toStdString();

    // Shift-O and other keys do nothing; 'o' switches the lamp's branch off
    // through the switch's slot.
    osg::Switch* lights = scene->findElement(QStringLiteral("lights"))->getNode()->asSwitch();
    ASSERT_TRUE(lights);
    host.events()->keyPress('O');
    host.events()->keyPress('b');
    const int framesBefore = host.frameCount;
    spinUntil([&] { return host.frameCount > framesBefore + 3; }, 30000);
    EXPECT_TRUE(lights->getValue(0));
    EXPECT_EQ(counts(), QStringLiteral("1/1"));
    host.events()->keyPress('o');
    EXPECT_TRUE(spinUntil([&] { return !lights->getValue(0); }, 30000));

    // Off the event traversal, the lamp's trigger no longer fires.
    host.events()->keyPress(' ');
    host.events()->keyRelease(' ');
    const int framesAfter = host.frameCount;
    spinUntil([&] { return host.frameCount > framesAfter + 5; }, 30000);
    EXPECT_GT(host.frameCount, framesAfter + 5);
    EXPECT_EQ(counts(), QStringLiteral("1/1"));
}

// Records when the update traversal last passed its node, on a given clock.
struct UpdateStamp : osg::NodeCallback {
    const QElapsedTimer* clock = nullptr;
    qint64 at = -1;
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        at = clock->elapsed();
        traverse(node, nv);
    }
};

TEST(ViewerKeys, WatchdogStopsItsResourceWhenTheHostStopsDrawing)
{
    auto loaded = loadBody("<Group Name=\"room\"/>");
    osg::Group* root = loaded->get()->getRootGroup();
    StopLog log;
    StopRecorder resource(&log);
    osg::ref_ptr<osg::Group> model = new osg::Group;
    // The stamp runs first, so that it reads the clock before the watchdog
    // does: a thread preempted between the two cannot make the watchdog look
    // early.
    osg::ref_ptr<UpdateStamp> stamp = new UpdateStamp;
    stamp->clock = &log.clock;
    model->addUpdateCallback(stamp.get());
    model->addUpdateCallback(new AutoStop(nullptr, &resource));
    root->addChild(model.get());

    OffscreenHost host(root, 64, 64, -1.0, 1.0, -1.0, 1.0);
    ASSERT_TRUE(host.ready()) << "no pbuffer context; DISPLAY=" << qgetenv("DISPLAY").constData();
    host.startDrawing();
    // Drawing for longer than the time-out, and at least ten frames.
    ASSERT_TRUE(spinUntil([&] { return stamp->at >= 1200 && host.frameCount > 10; }, 60000));
    host.stopDrawing();
    EXPECT_GT(host.frameCount, 10);
    EXPECT_EQ(log.count(), 0);
    // The last update traversal of the node, on the recorder's clock, and a
    // plain time-out armed with the watchdog's last restart.
    const qint64 lastFrame = stamp->at;
    const TimeoutReference reference{1000};

    ASSERT_TRUE(spinUntil([&] { return log.count() > 0; }, 60000));
    const qint64 delay = log.at.first() - lastFrame;
    EXPECT_GE(delay, 1000);
    EXPECT_LE(delay, 1500 + reference.lateness());
    EXPECT_EQ(log.threads.first(), QThread::currentThread());
    root->removeChild(model.get());
}

}  // namespace
