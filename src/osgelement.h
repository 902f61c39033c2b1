#pragma once

#include "scripting/scriptobject.h"

#include <QDomElement>
#include <QString>

class LoadContext;
class SceneLog;

namespace osg {
class Node;
}

/// Base of every object that the scene description creates. Binds the object to
/// its XML element: the tag is its type, "Name" its object name and "Copy" a
/// request to be built as a copy of another element.
class OSGElement : public ScriptObject {
    Q_OBJECT
public:
    /// What an element needs of the scene it is made for, the Qt parent of the
    /// elements the factory makes (OSGScene): the lookup of elements by name,
    /// the load that makes it, and word when it goes.
    class Home {
    public:
        /// The first element named `name` among the home's descendants, in Qt's
        /// find-child order, or null. Not owned.
        virtual OSGElement* findElement(const QString& name) = 0;
        /// The load that fills the home, while it runs; null otherwise. Not owned.
        virtual LoadContext* loadContext() const = 0;
        /// `element`, a child of the home, is being destroyed (~OSGElement).
        virtual void elementDestroyed(OSGElement* element) = 0;

    protected:
        ~Home() = default;
    };

    /// `parent` is the object among whose children the element is found by name
    /// (the scene for the elements the factory makes). Resolves "Copy" against
    /// the elements created before this one.
    OSGElement(QObject* parent, QDomElement element);
    /// Leaves the registry and the name index of the scene it belongs to
    /// (Home::elementDestroyed()).
    ~OSGElement() override;

    /// The element's scene-graph node, or null for an element without one. The
    /// element keeps its own reference.
    virtual osg::Node* getNode() = 0;

    /// The first OSGElement named `name` among the descendants of `root`, in Qt's
    /// find-child order (direct children in creation order, then each child's
    /// descendants in turn), or null. Not owned.
    static OSGElement* findElement(QObject* root, const QString& name);

    /// True when `tag` is that of a property element (it holds a "."): the
    /// passes never make an element of one, its owner reads it.
    static bool isPropertyTag(const QString& tag);
    /// True when `node` is the property element `property` of an element whose
    /// tag is `owner`: its tag is the owner's tag, "." and `property`, exactly
    /// (so "Group.SetTriggers" in a "Group", but not "Group.SetTriggers.Extra",
    /// "Model.SetTriggers" or "Group.settriggers").
    static bool isPropertyElement(const QDomNode& node, const QString& owner, const QString& property);
    /// The load making the elements below `object` (it or one of its Qt
    /// ancestors is the Home being loaded), or null: outside a load, and for
    /// objects of no scene. Not owned.
    static LoadContext* loadContextOf(const QObject* object);
    /// The findings of that load, or null (findings are then sent at once).
    static SceneLog* findingsOf(const QObject* object);

    /// `name`, a file name written in the document, in the document's folder
    /// `basePath` (which has no trailing separator). Nothing is normalised.
    static QString joinPath(const QString& basePath, const QString& name);

public slots:
    QString getType();
    QString getTypeDescendants();

protected:
    /// isPropertyElement() with this element's type as the owner's tag.
    bool isOwnProperty(const QDomNode& node, const QString& property) const;

    QString type;
    QString typeDescendants;
    bool copyEnabled;
    int copyOption;
    OSGElement* copySource;  // not owned

private:
    friend class OSGScene;
    // What the scene whose child the element is keeps about it (OSGScene):
    // kept here, so that the scene needs no table of its own per element, and
    // in 16 bytes, as every element has one.
    struct SceneEntry {
        QString name;          // the name it is filed under in the scene's index
        quint32 serial = 0;    // its place among the children the index holds
        int registered : 30;   // its index in the scene's registry, or -1
        unsigned filed : 1;    // in the index
        unsigned watched : 1;  // the index follows its renames
        SceneEntry() : registered(-1), filed(0), watched(0) {}
    } sceneEntry;
};
