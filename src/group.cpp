#include "group.h"

Group::Group(QObject* parent, QString basePath, QDomElement element)
    : OSGControlLayout(parent, basePath, element)
{
    type = QStringLiteral("Group");
    typeDescendants = QStringLiteral("Group");
    if (copyEnabled)
        copyNode();
    else
        node = new osg::Group;
    attachTriggers();
}

// The node drops its trigger chain before the layout's Qt children go.
Group::~Group()
{
    if (node)
        node->setEventCallback(nullptr);
    node = nullptr;
}

osg::Node* Group::getNode()
{
    return node.get();
}

void Group::copyNode() {}
