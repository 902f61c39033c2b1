/*
 * Runs QTimerOSG against targets that count or inspect the stopPlayback() calls they get. Each
 * start() must lead to one call on the target, after which the timer stops itself, and a target
 * deleted earlier must drop out without disturbing that stop. The last test calls the target's
 * stopEvent() by name and from a script. The timers fire only while events are processed, so the
 * tests wait through spinUntil() and holdsFor().
 */
#include "interactionsupport.h"
#include "osgscene.h"
#include "qtimerosg.h"
#include "scripting/engine/scriptengine.h"
#include "testsupport.h"
#include "timercontrol.h"

#include <QMetaMethod>
#include <QPointer>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

TEST(QTimerOSG, StartsStoppedRepeatingWithIntervalZero)
{
    StopLog log;
    StopRecorder target(&log);
    QObject owner;
    QTimerOSG* timer = new QTimerOSG(&owner, &target);
    EXPECT_EQ(timer->parent(), &owner);
    EXPECT_FALSE(timer->isActive());
    EXPECT_FALSE(timer->isSingleShot());
    EXPECT_EQ(timer->interval(), 0);
    EXPECT_TRUE(holdsFor([&] { return log.count() == 0; }, 30));
}

TEST(QTimerOSG, EachArmingGivesOneStopEventBeforeTheTimerStops)
{
    StopLog log;
    StopRecorder target(&log);
    QTimerOSG timer(nullptr, &target);

    // Three rounds on one timer show that stopping itself leaves it ready for another start.
    for (int arming = 1; arming <= 3; ++arming) {
        SCOPED_TRACE(arming);
        timer.start(10);
        // Both conditions matter: the count rises before the timer goes inactive.
        EXPECT_TRUE(spinUntil([&] { return log.count() == arming && !timer.isActive(); }, 10000));
        // Several intervals: a repeating timer that did not stop itself would
        // fire again.
        EXPECT_TRUE(holdsFor([&] { return log.count() == arming; }, 80));
        EXPECT_FALSE(timer.isActive());
    }
    // The target was called on the thread that runs this test's event loop.
    EXPECT_EQ(log.threads.value(0), QThread::currentThread());
}

// The target is served before the timer stops itself: it still sees the timer
// running.
TEST(QTimerOSG, TargetIsStoppedBeforeTheTimer)
{
    QVector<bool> activeAtStop;
    // A target that looks at the timer from inside its stopPlayback().
    class Probe : public TimerControl {
    public:
        // No scene is needed here, so the base gets no parent and a null XML element.
        Probe(QVector<bool>* seen) : TimerControl(nullptr, QDomElement()), seen(seen) {}
        osg::Node* getNode() override { return nullptr; }
        void stopPlayback() override { *seen << timer->isActive(); }
        QTimer* timer = nullptr;
        QVector<bool>* seen;
    } probe(&activeAtStop);
    QTimerOSG timer(nullptr, &probe);
    // The timer's constructor needs the probe, so the back pointer is set afterwards, but before
    // start(), because stopPlayback() dereferences it.
    probe.timer = &timer;
    timer.start(5);
    EXPECT_TRUE(spinUntil([&] { return !activeAtStop.isEmpty() && !timer.isActive(); }, 10000));
    EXPECT_TRUE(holdsFor([&] { return activeAtStop.size() == 1; }, 60));
    EXPECT_EQ(activeAtStop, (QVector<bool>{true}));
    EXPECT_FALSE(timer.isActive());
}

TEST(QTimerOSG, TargetDeletedFirstIsNoLongerCalled)
{
    StopLog log;
    // Allocated with new so that the test can delete it while the timer lives on.
    auto* target = new StopRecorder(&log);
    QObject owner;
    QTimerOSG* timer = new QTimerOSG(&owner, target);
    timer->start(5);
    ASSERT_TRUE(spinUntil([&] { return log.count() == 1 && !timer->isActive(); }, 10000));

    delete target;
    timer->start(5);
    // Its own connection still stops it.
    EXPECT_TRUE(spinUntil([&] { return !timer->isActive(); }, 10000));
    EXPECT_EQ(log.count(), 1);
}

TEST(TimerControl, StopEventRunsStopPlaybackOncePerCall)
{
    StopLog log;
    StopRecorder target(&log);
    for (int call = 1; call <= 3; ++call) {
        // invokeMethod() returns false if no invokable method has this name. Both sides share a
        // thread, so the count is already up on the next line.
        ASSERT_TRUE(QMetaObject::invokeMethod(&target, "stopEvent"));
        EXPECT_EQ(log.count(), call);
    }

    // Scripts reach it as a slot of the element; the timer's own slot stays
    // hidden.
    OSGScene scene;
    QTimerOSG timer(nullptr, &target);
    ScriptEngine& engine = ScriptEngine::of(scene);
    engine.publish(QStringLiteral("resource"), &target);
    engine.publish(QStringLiteral("timer"), &timer);
    bool failed = true;
    testsupport::scriptText(&scene, QStringLiteral("resource.stopEvent(); resource.stopEvent();"), &failed);
    EXPECT_FALSE(failed);
    // Three direct calls plus two from the script.
    EXPECT_EQ(log.count(), 5);
    // typeof gives "undefined" for a missing member instead of throwing.
    EXPECT_EQ(testsupport::scriptText(&scene, QStringLiteral("typeof timer.stopTimer")), QStringLiteral("undefined"));
    EXPECT_EQ(testsupport::scriptText(&scene, QStringLiteral("typeof resource.stopEvent")),
              QStringLiteral("function"));
}

}  // namespace
