#include "autostop.h"
#include "interactionsupport.h"
#include "messagecapture.h"
#include "qtimerosg.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QTimer>

#include <osg/Group>
#include <osg/Switch>
#include <osgUtil/UpdateVisitor>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace testsupport;

namespace {

// How much later than a plain timer's on the same loop an expiry may come (see
// TimeoutReference); it never comes early.
constexpr qint64 timeoutMs = 1000;
constexpr qint64 earliestMs = timeoutMs - 5;  // clock granularity
constexpr qint64 latestMs = timeoutMs + 500;

void update(osg::Node* node)
{
    osg::ref_ptr<osgUtil::UpdateVisitor> visitor = new osgUtil::UpdateVisitor;
    node->accept(*visitor);
}

// A node watched for a recorder, as a layout sets it up for an audio player.
struct Watched {
    StopLog log;
    StopRecorder* target = new StopRecorder(&log);  // deleted by the test or here
    osg::ref_ptr<osg::Group> node = new osg::Group;
    AutoStop* watchdog = new AutoStop(nullptr, target);  // owned by the node's callback chain

    Watched() { node->addUpdateCallback(watchdog); }
    ~Watched()
    {
        node = nullptr;
        delete target;
    }
    void deleteTarget()
    {
        delete target;
        target = nullptr;
    }
};

// Counts the queued calls delivered to one object.
class MetaCallCounter : public QObject {
public:
    int calls = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MetaCall)
            ++calls;
        return false;
    }
};

TEST(AutoStop, StopsAboutOneSecondAfterTheLastTraversalAndNotBefore)
{
    const struct {
        const char* name;
        bool traversed;
        bool targetDeleted;
        int stops;
    } cases[] = {
        {"traversed", true, false, 1},
        {"never traversed", false, false, 0},
        {"target deleted first", true, true, 0},
    };
    std::vector<std::unique_ptr<Watched>> watched;
    for (const auto& c : cases) {
        watched.push_back(std::make_unique<Watched>());
        if (c.targetDeleted)
            watched.back()->deleteTarget();
    }
    StopLog& log = watched.front()->log;

    // A host drawing at 20 frames a second for longer than the time-out. Its
    // frames and the watchdogs' time-outs share the loop: a frame that comes
    // late is served before a time-out that it restarts.
    qint64 lastTraversal = -1;
    TimeoutReference reference{int(timeoutMs)};
    QTimer frames;
    QObject::connect(&frames, &QTimer::timeout, [&] {
        for (size_t i = 0; i < watched.size(); ++i) {
            if (cases[i].traversed)
                update(watched[i]->node.get());
        }
        lastTraversal = log.clock.elapsed();
        reference.restart();
    });
    frames.start(50);
    ASSERT_TRUE(spinUntil([&] { return lastTraversal >= 1500; }, 60000));
    frames.stop();
    for (size_t i = 0; i < watched.size(); ++i)
        EXPECT_EQ(watched[i]->log.count(), 0) << cases[i].name << " stopped while traversed";

    ASSERT_TRUE(spinUntil([&] { return log.count() > 0; }, 60000));
    // A stop that the others must not give would come with it.
    holdsFor([&] { return watched[1]->log.count() == 0 && watched[2]->log.count() == 0; }, 200);
    for (size_t i = 0; i < watched.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(watched[i]->log.count(), cases[i].stops);
    }
    const qint64 delay = log.at.first() - lastTraversal;
    EXPECT_GE(delay, earliestMs);
    EXPECT_LE(delay, latestMs + reference.lateness());
    EXPECT_EQ(log.threads.first(), QThread::currentThread());
}

// The update traversal goes into switched-off children too; a watched node
// reached only through one of them is no longer in the active scene and its
// resource stops as if it had been removed.
TEST(AutoStop, SwitchedOffBranchStopsItsResource)
{
    const struct {
        const char* name;
        bool directOn;   // the watched node's own value in the inner switch
        bool outerOn;    // the value of the branch holding the inner switch
        int stops;
    } cases[] = {
        {"on", true, true, 0},
        {"switched off", false, true, 1},
        {"an ancestor switched off", true, false, 1},
    };
    std::vector<std::unique_ptr<Watched>> watched;
    std::vector<osg::ref_ptr<osg::Switch>> roots;
    for (const auto& c : cases) {
        watched.push_back(std::make_unique<Watched>());
        osg::ref_ptr<osg::Switch> outer = new osg::Switch;
        osg::ref_ptr<osg::Switch> inner = new osg::Switch;
        outer->addChild(inner, c.outerOn);
        inner->addChild(watched.back()->node, c.directOn);
        roots.push_back(outer);
    }
    QTimer frames;
    QObject::connect(&frames, &QTimer::timeout, [&] {
        for (auto& root : roots)
            update(root.get());
    });
    // Everything was traversed while on once, so every watchdog is armed.
    for (auto& w : watched)
        update(w->node.get());
    frames.start(50);
    auto stopsAsExpected = [&] {
        for (size_t i = 0; i < watched.size(); ++i) {
            if (watched[i]->log.count() != cases[i].stops)
                return false;
        }
        return true;
    };
    spinUntil(stopsAsExpected, 60000);
    frames.stop();
    for (size_t i = 0; i < watched.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(watched[i]->log.count(), cases[i].stops);
    }
}

TEST(AutoStop, OneStopPerExpiryAndOnlyATraversalArmsAgain)
{
    Watched w;
    for (int arming = 1; arming <= 2; ++arming) {
        SCOPED_TRACE(arming);
        update(w.node.get());
        const qint64 traversed = w.log.clock.elapsed();
        const TimeoutReference reference{int(timeoutMs)};
        ASSERT_TRUE(spinUntil([&] { return w.log.count() == arming; }, 60000));
        const qint64 delay = w.log.at.last() - traversed;
        EXPECT_GE(delay, earliestMs);
        EXPECT_LE(delay, latestMs + reference.lateness());
        // Longer than a whole time-out without a traversal: no second stop.
        EXPECT_TRUE(holdsFor([&] { return w.log.count() == arming; }, int(timeoutMs + 100)));
    }
}

TEST(AutoStop, TraversesBelowBeforeItArms)
{
    // Counts the calls of the update callback it is.
    class Counter : public osg::NodeCallback {
    public:
        int calls = 0;
        void operator()(osg::Node* node, osg::NodeVisitor* nv) override
        {
            ++calls;
            traverse(node, nv);
        }
    };
    Watched w;
    osg::ref_ptr<Counter> nested = new Counter;
    osg::ref_ptr<Counter> below = new Counter;
    w.node->addUpdateCallback(nested.get());
    osg::ref_ptr<osg::Group> child = new osg::Group;
    child->setUpdateCallback(below.get());
    w.node->addChild(child.get());
    update(w.node.get());
    update(w.node.get());
    EXPECT_EQ(nested->calls, 2);
    EXPECT_EQ(below->calls, 2);
}

TEST(AutoStop, TraversalOnAnotherThreadIsServedOnTheOwningThread)
{
    Watched w;
    MetaCallCounter queued;
    w.watchdog->installEventFilter(&queued);
    MessageCapture messages;

    // A viewer whose update traversal runs on a thread of its own, a frame
    // every 20 ms for 300 ms, while the owner's loop runs.
    std::atomic<bool> done{false};
    std::atomic<qint64> lastTraversal{-1};
    std::atomic<qint64> longestGap{0};
    std::thread traversals([&] {
        for (int i = 0; i < 15; ++i) {
            update(w.node.get());
            const qint64 now = w.log.clock.elapsed();
            if (lastTraversal >= 0)
                longestGap = std::max<qint64>(longestGap, now - lastTraversal);
            lastTraversal = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        done = true;
    });
    ASSERT_TRUE(spinUntil([&] { return done.load(); }, 60000));
    traversals.join();
    // The owner takes over from here; the last restart reaches it by now.
    const qint64 takenOver = w.log.clock.elapsed();
    const TimeoutReference reference{int(timeoutMs)};
    // (Unless a loaded machine held the feeding thread for a whole time-out.)
    if (longestGap < earliestMs) {
        EXPECT_EQ(w.log.count(), 0);
    }
    const bool stopped = spinUntil([&] { return w.log.count() > 0; }, 60000);
    messages.end();

    ASSERT_TRUE(stopped);
    EXPECT_EQ(w.log.threads.first(), QThread::currentThread());
    const qint64 delay = w.log.at.first() - lastTraversal;
    EXPECT_GE(delay, earliestMs);
    EXPECT_LE(w.log.at.first() - takenOver, latestMs + reference.lateness());
    EXPECT_EQ(queued.calls, 1);
    EXPECT_EQ(messages.warnings(), QStringList());
}

TEST(AutoStop, FeedingThreadCannotFloodABlockedOwner)
{
    Watched w;
    MetaCallCounter queued;
    w.watchdog->installEventFilter(&queued);

    // The owner's loop does not run while another thread traverses many
    // frames' worth.
    std::thread traversals([&] {
        for (int i = 0; i < 20000; ++i)
            update(w.node.get());
    });
    traversals.join();
    const qint64 resumed = w.log.clock.elapsed();
    const TimeoutReference reference{int(timeoutMs)};

    ASSERT_TRUE(spinUntil([&] { return w.log.count() > 0; }, 60000));
    holdsFor([&] { return queued.calls == 1 && w.log.count() == 1; }, 50);
    EXPECT_EQ(queued.calls, 1);
    EXPECT_EQ(w.log.count(), 1);
    // The time-out counts from when the owner takes up the request, as it
    // would for the last of a queue of restarts.
    const qint64 delay = w.log.at.first() - resumed;
    EXPECT_GE(delay, earliestMs);
    EXPECT_LE(delay, latestMs + reference.lateness());
}

TEST(AutoStop, ReleasedWithARequestStillQueued)
{
    StopLog log;
    StopRecorder target(&log);
    osg::ref_ptr<osg::Group> node = new osg::Group;
    node->addUpdateCallback(new AutoStop(nullptr, &target));
    std::thread traversal([&] { update(node.get()); });
    traversal.join();
    // The watchdog goes with the node before its owner sees the request, which
    // is then delivered.
    node = nullptr;
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(log.count(), 0);
}

TEST(AutoStop, MetaObjectAndCopies)
{
    StopLog log;
    StopRecorder target(&log);
    osg::ref_ptr<AutoStop> watchdog = new AutoStop(nullptr, &target);
    const QMetaObject* meta = watchdog->metaObject();
    EXPECT_STREQ(meta->className(), "AutoStop");
    EXPECT_STREQ(meta->superClass()->className(), "QObject");
    EXPECT_EQ(watchdog->parent(), nullptr);
    EXPECT_EQ(watchdog->qt_metacast("osg::NodeCallback"),
              static_cast<void*>(static_cast<osg::NodeCallback*>(watchdog.get())));

    QStringList own;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        own << QString::fromLatin1(method.methodSignature()) +
                   (method.methodType() == QMetaMethod::Signal ? QStringLiteral(" signal")
                    : method.access() == QMetaMethod::Private ? QStringLiteral(" private slot")
                                                              : QStringLiteral(" other"));
    }
    EXPECT_EQ(own, (QStringList{"startT() signal", "slotTimer() private slot"}));

    // Its time-out is a Qt child bound to the target.
    const QList<QTimerOSG*> timers = watchdog->findChildren<QTimerOSG*>();
    ASSERT_EQ(timers.size(), 1);
    EXPECT_FALSE(timers.first()->isActive());

    EXPECT_STREQ(watchdog->className(), "NodeCallback");
    EXPECT_STREQ(watchdog->libraryName(), "osg");
    osg::ref_ptr<osg::Object> copy = watchdog->clone(osg::CopyOp::DEEP_COPY_ALL);
    ASSERT_TRUE(copy.valid());
    EXPECT_FALSE(dynamic_cast<QObject*>(copy.get()));
    EXPECT_STREQ(copy->className(), "NodeCallback");
}

}  // namespace
