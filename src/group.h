#pragma once

#include "osgcontrollayout.h"

#include <osg/Group>
#include <osg/ref_ptr>

/// A plain container: the nodes of its XML children hang under its osg::Group.
class Group : public OSGControlLayout {
    Q_OBJECT
public:
    Group(QObject* parent, QString basePath, QDomElement element);
    ~Group() override;

    osg::Node* getNode() override;
    /// Builds the node of a copy: the source's node copied as asked (see
    /// NodeCopy), in a new group when it is not one that can hold children.
    /// A source without a node, or a copy beyond the load's bound, gives a new
    /// empty group, as a copy request that names nobody does.
    virtual void copyNode();

private:
    osg::ref_ptr<osg::Group> node;
};
