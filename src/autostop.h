#pragma once

#include "nodecallbackinterface.h"

#include <QObject>

#include <osg/NodeCallback>

#include <atomic>
#include <cstdint>

class QTimer;
class QTimerOSG;
class TimerControl;

/// The watchdog of a timed resource: a node callback that keeps the resource's
/// one-second time-out from expiring while the node is traversed. The resource
/// stops 1000 ms after the last traversal; the watchdog never starts it.
///
/// Owned by the node callback chain that holds it (no Qt parent). Its Qt side,
/// timers included, belongs to the thread that created it; traversals may run on
/// any thread.
class AutoStop : public QObject, public osg::NodeCallback {
    Q_OBJECT
    Q_INTERFACES(osg::NodeCallback)
public:
    /// `target` is not owned; a target deleted first is no longer stopped.
    AutoStop(QObject* parent, TimerControl* target);

    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

signals:
    void startT();

protected:
    ~AutoStop() override;

private slots:
    void slotTimer();

private:
    // Connected by function pointer, so that the meta-object keeps only the
    // watchdog's own signal and slot.
    void checkDeadline();
    static std::int64_t nowMs();

    // Traversals only record when they passed and post one arming request while
    // unarmed; the deadline is moved on the owning thread when it comes due. This
    // keeps a traversal as cheap as a plain callback and the owner's event queue
    // at one pending request per watchdog, even when its loop is not running.
    // The two fields a traversal touches come first, next to the callback part
    // that the traversal reads anyway, so that a watched node costs no extra
    // cache line in large scenes.
    std::atomic<std::int64_t> lastTraversal{0};
    std::atomic<bool> armed{false};
    TimerControl* target;  // not owned
    QTimerOSG* timer;      // Qt child; calls target->stopEvent() when it fires
    QTimer* deadline;      // Qt child, single shot
};
