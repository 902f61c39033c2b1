#pragma once

// Veltrane: XML scene descriptions loaded into live, scriptable OpenSceneGraph
// scenes. This is the library's only public header.

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QStringList>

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

    /// The scene itself as a Qt object, for hosts that look at what it made.
    /// Its object name is "OSGStructure" when the document was accepted and
    /// "OSGScene" otherwise; its Qt children are the elements, each with its
    /// triggers, sounds, textures and animations as children of its own, found
    /// with findChild and driven through their slots with
    /// QMetaObject::invokeMethod. It is the scene, not a copy: it lives as long
    /// as the scene, and deleting it deletes the scene.
    virtual QObject* getSceneObject() = 0;

    /// The absolute folder of the document, with "/" separators and no
    /// trailing one, to which the document's file names are relative. Empty
    /// when the document does not exist.
    virtual QString getBasePath() = 0;

    /// The script files that were read, in the order in which they ran, each
    /// the document's name joined to the base path. A file that could not be
    /// read is not listed.
    virtual QStringList getScriptFiles() = 0;

    /// How long the load took, phase by phase and in the order of the phases,
    /// in seconds: "document" (reading, screening and parsing it), "elements"
    /// (making the named elements), "graph" (assembling the graph), "scripts"
    /// (reading and running them; without the checks, the document is let go
    /// of between the two) and, while the "veltrane.scene" findings are
    /// enabled, "checks". Empty when the document was not accepted.
    virtual QList<QPair<QString, double>> getLoadTimes() = 0;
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
