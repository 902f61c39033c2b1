/*
 * Wraps an osg::Switch, new or copied, and turns its children on or off. Both setStateNode() slots
 * resolve their argument to an element and hand it to setChildValue(), where a failed lookup
 * arrives as null and is dropped.
 */
#include "switch.h"

#include "nodecopy.h"

Switch::Switch(QObject* parent, QString basePath, QDomElement element)
    : OSGControlLayout(parent, basePath, element)
{
    typeDescendants = QStringLiteral("Group");
    if (copyEnabled)
        copyNode();
    else
        node = new osg::Switch;
    attachTriggers();
}

Switch::~Switch()
{
    // A scene graph parent may still hold the node after this object is gone, so its callback is
    // detached first.
    if (node)
        node->setEventCallback(nullptr);
    node = nullptr;
}

osg::Node* Switch::getNode()
{
    return node.get();
}

void Switch::copyNode()
{
    osg::ref_ptr<osg::Node> copy = NodeCopy::of(copySource, copyOption, this);
    // The local reference keeps the copy alive until the member or the new switch takes its own.
    if (copy && copy->asSwitch()) {
        node = copy->asSwitch();
        return;
    }
    node = new osg::Switch;
    if (copy)
        node->addChild(copy.get(), true);
}

void Switch::setStateNode(QString name, bool state)
{
    setChildValue(OSGElement::findElement(parent(), name), state);
}

void Switch::setStateNode(QObject* object, bool state)
{
    setChildValue(qobject_cast<OSGElement*>(object), state);
}

void Switch::setChildValue(OSGElement* element, bool state)
{
    if (!element || !node)
        return;
    osg::Node* child = element->getNode();
    // setChildValue() ignores a node that is not one of the switch's children.
    if (child)
        node->setChildValue(child, state);
}
