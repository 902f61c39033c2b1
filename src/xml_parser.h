#pragma once

#include "reading/documentguard.h"

#include <QDomDocument>
#include <QDomElement>
#include <QObject>
#include <QString>

class IOSGScene;
class OSGElement;
class OSGScene;

namespace osg {
class Node;
}

/// The scene description reader: the document in, the four passes over it
/// (register, build the graph, read scripts, run scripts), a filled scene out.
/// Never instantiated: all operations are static.
class XML_Parser : public QObject {
    Q_OBJECT
public:
    explicit XML_Parser(QObject* parent = nullptr);

    /// The limits of the document screen (DocumentGuard): deeper nesting or a
    /// longer entity expansion makes a document count as not well-formed.
    static constexpr int maxDepth = DocumentGuard::maxDepth;
    static constexpr qint64 maxEntityExpansion = DocumentGuard::maxEntityExpansion;

    /// The whole load. Never returns null; the caller owns the scene.
    static IOSGScene* loadScene(QString path);

    /// The passes over the parsed document `dom`, and the checks afterwards;
    /// a finding when its root is not the vocabulary's root tag. Clears `dom`
    /// as soon as nothing needs it any more.
    static void runPasses(QDomDocument& dom, OSGScene* scene);

    /// Tag-to-element factory (ElementKind); null for a tag outside the
    /// vocabulary. The scene is the element's Qt parent.
    static OSGElement* createElement(QDomElement element, OSGScene* scene);

    /// Pass 1: creates and registers every named element that is not a copy,
    /// each with the document element it was made from.
    static void registerElements(QDomElement parent, OSGScene* scene);

    /// Pass 2: attaches the nodes of the element children of `parent` under
    /// `parentNode`, creating anonymous elements and copies as it meets them.
    static void buildGraph(QDomElement parent, osg::Node* parentNode, OSGScene* scene);

    /// Pass 3: reads the files named by the root's scripts property elements.
    static void readScripts(QDomElement root, OSGScene* scene);

    /// Pass 4: publishes "qs" and the registered elements, then runs the scripts.
    static void runScripts(OSGScene* scene);
};
