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
    /// Builds the node of a copy: the source's node copied as asked (see
    /// NodeCopy), with the values of its children, or, when it is no switch,
    /// as the first child, on, of a new switch. A source without a node, or a
    /// copy beyond the load's bound, gives a new empty switch.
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
    // When a script makes the call: what in it is not taken, or empty. `given`
    // names what the name or object stood for (quoted name, or the object).
    QString refusal(OSGElement* element, const QString& given) const;
    // The names of the elements whose nodes are children of this switch.
    QStringList childNames() const;

    osg::ref_ptr<osg::Switch> node;
};
