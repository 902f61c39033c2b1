#pragma once

#include "nodecallbackinterface.h"

#include <QObject>
#include <QString>

#include <osg/NodeCallback>

/// An event callback that hands the key presses and releases reaching its node
/// to two hooks. Both a QObject and reference counted: see OSGControlLayout for
/// who lets go when.
class Trigger : public QObject, public osg::NodeCallback {
    Q_OBJECT
    Q_INTERFACES(osg::NodeCallback)
public:
    Trigger(QObject* parent, QString name);

    virtual void keyReleased(int key);
    virtual void keyPressed(int key);

    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

protected:
    ~Trigger() override;
};
