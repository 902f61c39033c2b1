#pragma once

#include "scriptobject.h"

#include <QDomElement>
#include <QString>

namespace osg {
class Node;
}

/// Base of every object that the scene description creates. Binds the object to
/// its XML element: the tag is its type, "Name" its object name and "Copy" a
/// request to be built as a copy of another element.
class OSGElement : public ScriptObject {
    Q_OBJECT
public:
    /// `parent` is the object among whose children the element is found by name
    /// (the scene for the elements the factory makes). Resolves "Copy" against
    /// the elements created before this one.
    OSGElement(QObject* parent, QDomElement element);
    ~OSGElement() override;

    /// The element's scene-graph node, or null for an element without one. The
    /// element keeps its own reference.
    virtual osg::Node* getNode() = 0;

    /// The first OSGElement named `name` among the descendants of `root`, in Qt's
    /// find-child order (direct children in creation order, then each child's
    /// descendants in turn), or null. Not owned.
    static OSGElement* findElement(QObject* root, const QString& name);

public slots:
    QString getType();
    QString getTypeDescendants();

protected:
    QString type;
    QString typeDescendants;
    bool copyEnabled;
    int copyOption;
    OSGElement* copySource;  // not owned
};
