#pragma once

#include "nodecallbackinterface.h"
#include "scripting/scriptobject.h"

#include <QObject>
#include <QString>

#include <osg/NodeCallback>

/// An event callback that hands the key presses and releases reaching its node
/// to two hooks. Both a QObject and reference counted: see OSGControlLayout for
/// who lets go when.
class Trigger : public ScriptObject, public osg::NodeCallback {
    Q_OBJECT
    Q_INTERFACES(osg::NodeCallback)
public:
    Trigger(QObject* parent, QString name);

    virtual void keyReleased(int key);
    virtual void keyPressed(int key);

    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;

protected:
    ~Trigger() override;
    /// Refuses deleteLater(): node callback chains hold the trigger by reference
    /// count, and only the last reference may delete it (see ScriptObject).
    bool event(QEvent* event) override;
};
