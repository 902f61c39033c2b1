#include "trigger.h"

#include <QVarLengthArray>

#include <osgGA/EventVisitor>
#include <osgGA/GUIEventAdapter>

namespace {

bool isKeyEvent(const osgGA::Event* event)
{
    const osgGA::GUIEventAdapter* ea = event ? event->asGUIEventAdapter() : nullptr;
    if (!ea)
        return false;
    const auto type = ea->getEventType();
    return type == osgGA::GUIEventAdapter::KEYDOWN || type == osgGA::GUIEventAdapter::KEYUP;
}

}  // namespace

Trigger::Trigger(QObject* parent, QString name) : ScriptObject(parent)
{
    setObjectName(name);
}

Trigger::~Trigger() = default;

bool Trigger::event(QEvent* event)
{
    if (refuseDeletion(this, event))
        return true;
    return ScriptObject::event(event);
}

void Trigger::keyReleased(int) {}

void Trigger::keyPressed(int) {}

void Trigger::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    // Every node with a trigger sees every event traversal, so this runs for
    // each trigger in the scene per frame: the visitor's own type query and a
    // stack copy of the events keep it from costing more than a plain callback.
    osgGA::EventVisitor* ev = nv ? nv->asEventVisitor() : nullptr;
    if (ev) {
        const osgGA::EventQueue::Events& live = ev->getEvents();
        // Without a key event no hook runs, so nothing can change the list.
        bool anyKey = false;
        for (const osg::ref_ptr<osgGA::Event>& event : live) {
            if (isKeyEvent(event.get())) {
                anyKey = true;
                break;
            }
        }
        if (anyKey) {
            // A copy that keeps the events alive: a slot run from here may push
            // further events or clear the list.
            QVarLengthArray<osg::ref_ptr<osgGA::Event>, 16> events;
            for (const osg::ref_ptr<osgGA::Event>& event : live)
                events.append(event);
            for (const osg::ref_ptr<osgGA::Event>& event : events) {
                const osgGA::GUIEventAdapter* ea = event ? event->asGUIEventAdapter() : nullptr;
                if (!ea)
                    continue;
                if (ea->getEventType() == osgGA::GUIEventAdapter::KEYDOWN)
                    keyPressed(ea->getKey());
                else if (ea->getEventType() == osgGA::GUIEventAdapter::KEYUP)
                    keyReleased(ea->getKey());
            }
        }
    }
    traverse(node, nv);
}
