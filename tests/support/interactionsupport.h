#pragma once

// Helpers for the tests of triggers, time-outs and watchdogs: a timed resource
// that records its stops, a plain timer to judge the library's time-outs
// against, key and mouse events, and a look at a node's event callback chain.

#include "autostop.h"
#include "timercontrol.h"
#include "trigger.h"

#include <QDomElement>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QVector>

#include <osg/Callback>
#include <osg/FrameStamp>
#include <osg/Node>
#include <osg/NodeVisitor>
#include <osgGA/EventVisitor>
#include <osgGA/GUIEventAdapter>
#include <osgUtil/UpdateVisitor>

#include <algorithm>
#include <vector>

namespace testsupport {

/// What a StopRecorder saw. Kept apart from the recorder so that a test can
/// still read it after deleting the recorder.
struct StopLog {
    QElapsedTimer clock;
    QVector<qint64> at;         // clock time of each stopPlayback()
    QVector<QThread*> threads;  // the thread each one ran in

    StopLog() { clock.start(); }
    int count() const { return at.size(); }
};

/// A timed resource that only records when it is told to stop.
class StopRecorder : public TimerControl {
public:
    /// `log` is not owned and must outlive the recorder.
    explicit StopRecorder(StopLog* log, QObject* parent = nullptr)
        : TimerControl(parent, QDomElement()), log(log)
    {
    }

    osg::Node* getNode() override { return nullptr; }

    void stopPlayback() override
    {
        log->at << log->clock.elapsed();
        log->threads << QThread::currentThread();
    }

private:
    StopLog* log;
};

/// A plain single-shot timer of `ms` on this thread, started when made and by
/// restart(): how late it fires tells how late the thread's event loop serves
/// a time-out. A time-out of the library's armed at the same moment on the same
/// loop is judged against it, so that a loaded machine, which makes both late,
/// does not fail the check.
class TimeoutReference {
public:
    explicit TimeoutReference(int ms) : ms(ms)
    {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [this] { firedAt = clock.elapsed(); });
        restart();
    }
    void restart()
    {
        firedAt = -1;
        clock.start();
        timer.start(ms);
    }
    bool fired() const { return firedAt >= 0; }
    /// Milliseconds past its time when it fired; before it fires, how long it
    /// has been overdue so far.
    qint64 lateness() const
    {
        const qint64 at = firedAt >= 0 ? firedAt : clock.elapsed();
        return std::max<qint64>(0, at - ms);
    }

private:
    int ms;
    QElapsedTimer clock;
    QTimer timer;
    qint64 firedAt = -1;
};

using EventList = std::vector<osg::ref_ptr<osgGA::GUIEventAdapter>>;

inline osg::ref_ptr<osgGA::GUIEventAdapter> guiEvent(osgGA::GUIEventAdapter::EventType type, int key = 0)
{
    osg::ref_ptr<osgGA::GUIEventAdapter> event = new osgGA::GUIEventAdapter;
    event->setEventType(type);
    event->setKey(key);
    return event;
}

inline EventList keyPress(int key)
{
    return {guiEvent(osgGA::GUIEventAdapter::KEYDOWN, key), guiEvent(osgGA::GUIEventAdapter::KEYUP, key)};
}

/// One event traversal of `node` carrying `events`, as a viewer runs it (an
/// event visitor visits the active children only).
inline void deliver(osg::Node* node, const EventList& events)
{
    osg::ref_ptr<osgGA::EventVisitor> visitor = new osgGA::EventVisitor;
    for (const auto& event : events)
        visitor->addEvent(event.get());
    node->accept(*visitor);
}

/// A press and release of `key` in one event traversal of `node`, as a
/// viewer's event traversal delivers them (to the active children only).
inline void pressKey(osg::Node* node, int key)
{
    deliver(node, keyPress(key));
}

/// One event traversal of `node` carrying a single key-down event.
inline void keyDown(osg::Node* node, int key)
{
    deliver(node, {guiEvent(osgGA::GUIEventAdapter::KEYDOWN, key)});
}

/// One update traversal of `node` at simulation time `time`.
inline void updateAt(osg::Node* node, double time)
{
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    stamp->setSimulationTime(time);
    osg::ref_ptr<osgUtil::UpdateVisitor> visitor = new osgUtil::UpdateVisitor;
    visitor->setFrameStamp(stamp.get());
    node->accept(*visitor);
}

/// The event callbacks of `node`, head of the chain first.
inline std::vector<osg::Callback*> eventCallbacks(osg::Node* node)
{
    std::vector<osg::Callback*> chain;
    for (osg::Callback* callback = node ? node->getEventCallback() : nullptr; callback;
         callback = callback->getNestedCallback())
        chain.push_back(callback);
    return chain;
}

/// The watchdogs (AutoStop callbacks) in the update and cull callback chains
/// of `root` and of every node below it, switched off or not.
inline std::vector<AutoStop*> watchdogsIn(osg::Node* root)
{
    class Finder : public osg::NodeVisitor {
    public:
        Finder() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::Node& node) override
        {
            for (osg::Callback* chain : {node.getUpdateCallback(), node.getCullCallback()}) {
                for (osg::Callback* callback = chain; callback; callback = callback->getNestedCallback()) {
                    if (auto* watchdog = dynamic_cast<AutoStop*>(callback))
                        found.push_back(watchdog);
                }
            }
            traverse(node);
        }
        std::vector<AutoStop*> found;
    } finder;
    if (root)
        root->accept(finder);
    return finder.found;
}

/// True when no watchdog below `root` has a timer running (its deadline, or
/// the stop it gives at expiry): each has expired, or was never armed.
inline bool watchdogsIdle(osg::Node* root)
{
    for (AutoStop* watchdog : watchdogsIn(root)) {
        for (const QTimer* timer : watchdog->findChildren<QTimer*>()) {
            if (timer->isActive())
                return false;
        }
    }
    return true;
}

/// The object names of the triggers in the event callback chain of `node`, in
/// chain order; a callback that is not a trigger shows as "-".
inline QStringList triggerNames(osg::Node* node)
{
    QStringList names;
    for (osg::Callback* callback : eventCallbacks(node)) {
        Trigger* trigger = dynamic_cast<Trigger*>(callback);
        names << (trigger ? trigger->objectName() : QStringLiteral("-"));
    }
    return names;
}

}  // namespace testsupport
