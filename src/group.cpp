#include "group.h"

#include "nodecopy.h"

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

void Group::copyNode()
{
    osg::ref_ptr<osg::Node> copy = NodeCopy::of(copySource, copyOption, this);
    // A geode holds drawables only: the element's children could not hang there.
    if (copy && copy->asGroup() && !copy->asGeode()) {
        node = copy->asGroup();
        return;
    }
    node = new osg::Group;
    if (copy)
        node->addChild(copy.get());
}
