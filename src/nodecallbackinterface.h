#pragma once

#include <QObject>

#include <osg/NodeCallback>
#include <osg/NodeVisitor>

// Lets the meta-objects of the library's callback and visitor classes answer a
// cast to their OpenSceneGraph part, as qobject_cast and qt_metacast do.
Q_DECLARE_INTERFACE(osg::NodeCallback, "osg::NodeCallback")
Q_DECLARE_INTERFACE(osg::NodeVisitor, "osg::NodeVisitor")
