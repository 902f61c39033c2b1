#pragma once

// Veltrane: XML scene descriptions loaded into live, scriptable OpenSceneGraph
// scenes. This is the library's only public header.

#include <QtCore/QObject>
#include <QtCore/QString>

namespace osg {
class Group;
}

#if defined(VELTRANE_BUILDING)
#define VELTRANE_EXPORT __attribute__((visibility("default")))
#else
#define VELTRANE_EXPORT
#endif

/// A loaded scene as the host sees it: the root of its graph, and its place in
/// the host's Qt object tree. The host owns it and ends it by deleting it, or by
/// giving it a Qt parent whose destruction deletes it.
class VELTRANE_EXPORT IOSGScene {
public:
    virtual ~IOSGScene();

    /// The root group of the scene graph. The scene keeps its own reference; the
    /// pointer stays the same for the life of the scene and is never null. Take
    /// an osg::ref_ptr to keep the graph beyond the scene.
    virtual osg::Group* getRootGroup() = 0;

    /// Makes `parent` the scene's Qt parent (null detaches it). The scene then
    /// appears among the parent's children, named "OSGStructure" when the
    /// document was accepted, and goes when the parent goes.
    virtual void setParentObject(QObject* parent) = 0;
};

Q_DECLARE_INTERFACE(IOSGScene, "IOSGScene")

/// The loader.
class VELTRANE_EXPORT Veltrane {
public:
    Veltrane();
    Veltrane(const Veltrane& other);
    Veltrane& operator=(const Veltrane& other);
    virtual ~Veltrane();

    /// Loads the scene description document at `path` (absolute, or relative to
    /// the current directory) and returns the scene; the caller owns it. Never
    /// returns null: a document that cannot be read gives a scene with an empty
    /// root group. Must be called on the thread that runs the Qt event loop which
    /// the scene's timers and queued signals use.
    static IOSGScene* Create(QString path);
};
