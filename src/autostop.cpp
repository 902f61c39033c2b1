#include "autostop.h"

#include "qtimerosg.h"
#include "timercontrol.h"

#include <QThread>
#include <QTimer>

#include <osg/NodeVisitor>
#include <osg/Switch>

#include <time.h>

namespace {

constexpr std::int64_t timeoutMs = 1000;

// The update traversal visits every child of a switch, the switched-off ones
// too; a node reached through a child that is off is not in the active part of
// the scene, and does not keep its resource alive.
bool onActivePath(const osg::NodeVisitor* nv)
{
    if (nv->getTraversalMode() != osg::NodeVisitor::TRAVERSE_ALL_CHILDREN)
        return true;  // the visitor itself keeps to the active children
    const osg::NodePath& path = nv->getNodePath();
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        const osg::Switch* sw = path[i]->asSwitch();
        if (sw && !sw->getChildValue(path[i + 1]))
            return false;
    }
    return true;
}

}  // namespace

AutoStop::AutoStop(QObject* parent, TimerControl* target)
    : QObject(parent), target(target), timer(new QTimerOSG(this, target)), deadline(new QTimer(this))
{
    deadline->setSingleShot(true);
    deadline->setTimerType(Qt::PreciseTimer);
    timer->setTimerType(Qt::PreciseTimer);
    connect(deadline, &QTimer::timeout, this, &AutoStop::checkDeadline);
    connect(this, SIGNAL(startT()), this, SLOT(slotTimer()), Qt::AutoConnection);
}

// The node that lets the watchdog go may do so on any thread: a host that keeps
// the root releases it wherever it likes. The timers belong to the loading
// thread, and a timer deleted on another thread stays registered with that
// thread's event dispatcher, which then fires it for an object that is gone
// (a crash about a second later). Released elsewhere, the watchdog therefore
// leaves its timers to be deleted on their own thread; their connections to it
// go with its QObject part.
AutoStop::~AutoStop()
{
    if (QThread::currentThread() == thread())
        return;
    for (QTimer* own : {static_cast<QTimer*>(timer), deadline}) {
        own->setParent(nullptr);
        own->deleteLater();
    }
}

// Every watched node reads the clock once per traversal: the coarse monotonic
// clock, the time of the kernel's last tick (a few milliseconds apart), which
// costs a third of the precise one. A coarse reading lags the real time by up
// to one tick, and by more when the tick's update comes late (on a loaded or
// virtual machine: 1.7 ticks measured). The expiry check, which runs rarely
// and on the owning thread, reads the precise clock and counts a traversal as
// two ticks and two milliseconds later than it was read: the stop comes that
// much late at most, not early.
std::int64_t AutoStop::nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {

std::int64_t preciseNowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// How much later than its coarse reading a traversal is counted.
std::int64_t coarseMarginMs()
{
    static const std::int64_t margin = [] {
        timespec res;
        std::int64_t tick = 10;
        if (clock_getres(CLOCK_MONOTONIC_COARSE, &res) == 0)
            tick = std::int64_t(res.tv_sec) * 1000 + (res.tv_nsec + 999999) / 1000000;
        return 2 * tick + 2;
    }();
    return margin;
}

}  // namespace

void AutoStop::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    traverse(node, nv);
    if (!nv || !onActivePath(nv))
        return;
    lastTraversal.store(nowMs(), std::memory_order_relaxed);
    if (!armed.load(std::memory_order_relaxed) && !armed.exchange(true, std::memory_order_acq_rel))
        emit startT();
}

void AutoStop::slotTimer()
{
    deadline->start(int(timeoutMs));
}

void AutoStop::checkDeadline()
{
    const std::int64_t idle =
        preciseNowMs() - (lastTraversal.load(std::memory_order_relaxed) + coarseMarginMs());
    if (idle < timeoutMs) {
        deadline->start(int(timeoutMs - idle));
        return;
    }
    // Expired. The next traversal arms again; the stop goes through the
    // resource's QTimerOSG so that a target deleted meanwhile is not called.
    armed.store(false, std::memory_order_release);
    timer->start(0);
}
