#pragma once

#include <QDomElement>
#include <QObject>
#include <QString>

class IOSGScene;
class OSGElement;
class OSGScene;

namespace osg {
class Node;
}

/// The scene description reader. Never instantiated: all operations are static.
class XML_Parser : public QObject {
    Q_OBJECT
public:
    explicit XML_Parser(QObject* parent = nullptr);

    /// Documents nested deeper than this are treated as not well-formed: the
    /// DOM parser and the passes recurse once per level, and a hostile document
    /// must not overflow the host's stack.
    static constexpr int maxDepth = 4096;

    /// Documents whose entity references would expand to more characters than
    /// this, counted over the whole document, are treated as not well-formed.
    /// Qt's readers bound each entity's expansion but not their sum, and a few
    /// hundred kilobytes of references to one large entity ask for gigabytes.
    static constexpr qint64 maxEntityExpansion = qint64(1) << 20;

    /// The whole load. Never returns null; the caller owns the scene.
    static IOSGScene* loadScene(QString path);

    /// Tag-to-element factory; null for a tag outside the vocabulary. The scene
    /// is the element's Qt parent.
    static OSGElement* createElement(QDomElement element, OSGScene* scene);

    /// Pass 1: creates and registers every named element that is not a copy.
    static void registerElements(QDomElement parent, OSGScene* scene);

    /// Pass 2: attaches the nodes of the element children of `parent` under
    /// `parentNode`, creating anonymous elements and copies as it meets them.
    static void buildGraph(QDomElement parent, osg::Node* parentNode, OSGScene* scene);

    /// Pass 3: reads the files named by the root's scripts property elements.
    static void readScripts(QDomElement root, OSGScene* scene);

    /// Pass 4: publishes "qs" and the registered elements, then runs the scripts.
    static void runScripts(OSGScene* scene);

private:
    /// Reports to scene authors what the passes left out silently; runs only
    /// when the "veltrane.scene" category is enabled.
    static void checkDocument(QDomElement root, OSGScene* scene);
};
