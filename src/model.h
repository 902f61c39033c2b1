#pragma once

#include "drawable.h"

#include <QStringList>

#include <osg/Node>
#include <osg/ref_ptr>

class AnimationManager;
class ModelVisitor;

/// A model read from a file through osgDB ("Path", optionally uniformly scaled
/// by "Scale" through the scale pseudo-loader), or a clone of another element's
/// node ("Copy"). Binds its textures to the model's drawables by mesh name,
/// creates the animation managers of its "Model.Animation" elements, and hangs
/// its triggers and watchdogs on the node.
///
/// Ownership: the node is held by osg::ref_ptr (and by its parents in the
/// graph, so it may outlive the element). The animation manager is a Qt child
/// that the ref_ptr keeps alive; releasing it deletes it (see AnimationManager).
class Model : public Drawable {
    Q_OBJECT
public:
    /// Leaves the node null when there is no "Path", the file cannot be read, or
    /// the copy source has no node; nothing is attached then.
    Model(QObject* parent, QString basePath, QDomElement element);
    ~Model() override;

    /// The model's node, or null. Owned by the model (and the graph).
    osg::Node* getNode() override;

private:
    void copyFromSource();
    /// Reads `fileName` (the name for osgDB, with the scale suffix if any),
    /// which reads the file `file`. `problem` says why a read was refused or
    /// ended; `refusals` gathers the files the reader asked for in vain.
    void loadModel(QString fileName, QString file, QString* problem, QStringList* refusals);
    void readAnimation(QDomElement animation);
    void attachCopyControls();
    void reportUnmatched(const ModelVisitor& visitor);

    osg::ref_ptr<osg::Node> node;
    osg::ref_ptr<AnimationManager> animationManager;
};
