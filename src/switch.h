#pragma once

#include "osgcontrollayout.h"

#include <osg/Switch>
#include <osg/ref_ptr>

/// A container whose children scripts turn on and off. Children start on or off
/// by their "Visible" attribute.
class Switch : public OSGControlLayout {
    Q_OBJECT
public:
    Switch(QObject* parent, QString basePath, QDomElement element);
    ~Switch() override;

    osg::Node* getNode() override;
    /// Stands in for building the node of a copy. Builds nothing: a copied switch
    /// has no node.
    virtual void copyNode();

public slots:
    /// Turns the child element named `node` on or off. No effect when no element
    /// has that name or its node is not a child of this switch.
    void setStateNode(QString node, bool state);
    /// The same for an element given as an object; null or a non-element object
    /// has no effect.
    void setStateNode(QObject* node, bool state);

private:
    void setChildValue(OSGElement* element, bool state);

    osg::ref_ptr<osg::Switch> node;
};
