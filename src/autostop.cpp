#include "autostop.h"

#include "qtimerosg.h"
#include "timercontrol.h"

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

AutoStop::~AutoStop() = default;

// Every watched node reads the clock once per traversal, the monotonic clock
// that the expiry check reads too. (The kernel's coarse clock is cheaper to
// read, but it lags the real time by however late the last tick's update came,
// several ticks on a loaded machine, which made stops come early.)
std::int64_t AutoStop::nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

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
    // Both readings are truncated to whole milliseconds; counting the
    // traversal one millisecond later keeps the stop from coming early.
    const std::int64_t idle = nowMs() - (lastTraversal.load(std::memory_order_relaxed) + 1);
    if (idle < timeoutMs) {
        deadline->start(int(timeoutMs - idle));
        return;
    }
    // Expired. The next traversal arms again; the stop goes through the
    // resource's QTimerOSG so that a target deleted meanwhile is not called.
    armed.store(false, std::memory_order_release);
    timer->start(0);
}
