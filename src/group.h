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
    /// Stands in for building the node of a copy. Builds nothing: a copied group
    /// has no node.
    virtual void copyNode();

private:
    osg::ref_ptr<osg::Group> node;
};
