#include "trigger.h"

#include <osgGA/EventVisitor>
#include <osgGA/GUIEventAdapter>

Trigger::Trigger(QObject* parent, QString name) : QObject(parent)
{
    setObjectName(name);
}

Trigger::~Trigger() = default;

void Trigger::keyReleased(int) {}

void Trigger::keyPressed(int) {}

void Trigger::operator()(osg::Node* node, osg::NodeVisitor* nv)
{
    if (osgGA::EventVisitor* ev = dynamic_cast<osgGA::EventVisitor*>(nv)) {
        // A copy: a slot run from here may push further events.
        const osgGA::EventQueue::Events events = ev->getEvents();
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
    traverse(node, nv);
}
