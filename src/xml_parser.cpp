#include "xml_parser.h"

#include "drawable.h"
#include "group.h"
#include "imagesurface.h"
#include "matrixtransform.h"
#include "model.h"
#include "osgcontrollayout.h"
#include "osgelement.h"
#include "osgscene.h"
#include "particles.h"
#include "switch.h"

#include <QDebug>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <QScriptValue>
#include <QStringList>
#include <QXmlStreamReader>

#include <osg/Group>
#include <osg/Switch>

#include <unordered_set>

namespace {

bool isPropertyElement(const QString& tag)
{
    return tag.contains(QLatin1Char('.'));
}

// Crude upper bound of the element depth, for documents that the streaming
// reader gives up on: every '<' that does not open an end tag, a comment, a
// declaration or a processing instruction counts as one level until its end tag
// or "/>". It can only overestimate.
int crudeDepth(const QByteArray& bytes)
{
    int depth = 0;
    int deepest = 0;
    const int n = bytes.size();
    const char* d = bytes.constData();
    for (int i = 0; i < n; ++i) {
        if (d[i] == '<' && i + 1 < n) {
            const char next = d[i + 1];
            if (next == '/') {
                if (depth > 0)
                    --depth;
            } else if (next != '!' && next != '?') {
                deepest = qMax(deepest, ++depth);
            }
        } else if (d[i] == '/' && i + 1 < n && d[i + 1] == '>') {
            if (depth > 0)
                --depth;
        }
    }
    return deepest;
}

// True when the document nests elements deeper than XML_Parser::maxDepth.
bool nestsTooDeep(const QByteArray& bytes)
{
    QXmlStreamReader reader(bytes);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (++depth > XML_Parser::maxDepth)
                return true;
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    if (reader.hasError())
        return crudeDepth(bytes) > XML_Parser::maxDepth;
    return false;
}

// True when `node` is `parent` or one of its ancestors, so that adding `node`
// under `parent` would close a cycle in the graph.
bool wouldCloseCycle(osg::Node* node, osg::Node* parent)
{
    if (node == parent)
        return true;
    const osg::Group* group = node->asGroup();
    if (!group || group->getNumChildren() == 0)
        return false;  // nothing below it, so `parent` cannot be below it
    std::unordered_set<const osg::Node*> seen;
    std::vector<const osg::Node*> pending{parent};
    while (!pending.empty()) {
        const osg::Node* current = pending.back();
        pending.pop_back();
        if (current == node)
            return true;
        if (!seen.insert(current).second)
            continue;
        for (unsigned i = 0; i < current->getNumParents(); ++i)
            pending.push_back(current->getParent(i));
    }
    return false;
}

void attach(osg::Node* parentNode, osg::Node* node, bool underSwitch, const QDomElement& child)
{
    if (!parentNode || !node)
        return;
    osg::Group* group = parentNode->asGroup();
    if (!group || wouldCloseCycle(node, parentNode))
        return;
    if (underSwitch) {
        // A "Switch" element whose name an element of another kind bore first is
        // looked up as that element; its children then become plain children.
        if (osg::Switch* sw = group->asSwitch()) {
            const QString visible = child.attribute(QStringLiteral("Visible"));
            sw->addChild(node, visible.isEmpty() || visible == QLatin1String("true"));
            return;
        }
    }
    group->addChild(node);
}

// Wrapping an object, the script engine looks up the meta-type "Class*" of each
// class in its hierarchy, for a default prototype. A name that was never
// registered is normalized and searched for again, which made this lookup most
// of the cost of publishing a large scene. Registered, the names are found at
// once; no prototype is set for them, so the wrappers stay the same.
void registerElementTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<OSGElement*>();
        qRegisterMetaType<OSGControlLayout*>();
        qRegisterMetaType<Drawable*>();
        qRegisterMetaType<Group*>();
        qRegisterMetaType<Switch*>();
        qRegisterMetaType<MatrixTransform*>();
        qRegisterMetaType<Model*>();
        qRegisterMetaType<ImageSurface*>();
        qRegisterMetaType<Particles*>();
        return true;
    }();
    Q_UNUSED(registered);
}

}  // namespace

XML_Parser::XML_Parser(QObject* parent) : QObject(parent) {}

IOSGScene* XML_Parser::loadScene(QString path)
{
    OSGScene* scene = new OSGScene;
    const QFileInfo info(path);
    if (!info.exists())
        return scene;
    scene->basePath = info.absolutePath();

    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        file.close();
        QDomDocument document;
        if (!nestsTooDeep(bytes) && document.setContent(bytes, false)) {
            const QDomElement root = document.documentElement();
            if (!root.isNull() && root.tagName() == QLatin1String("OSGStructure")) {
                scene->setObjectName(QStringLiteral("OSGStructure"));
                registerElements(root, scene);
                buildGraph(root, static_cast<IOSGScene*>(scene)->getRootGroup(), scene);
                readScripts(root, scene);
                runScripts(scene);
            }
        }
    }
    return scene;
}

OSGElement* XML_Parser::createElement(QDomElement element, OSGScene* scene)
{
    const QString tag = element.tagName();
    const QString basePath = scene->basePath;
    if (tag == QLatin1String("Model"))
        return new Model(scene, basePath, element);
    if (tag == QLatin1String("Group"))
        return new Group(scene, basePath, element);
    if (tag == QLatin1String("MatrixTransform"))
        return new MatrixTransform(scene, basePath, element);
    if (tag == QLatin1String("ImageSurface"))
        return new ImageSurface(scene, basePath, element);
    if (tag == QLatin1String("Switch"))
        return new Switch(scene, basePath, element);
    if (tag == QLatin1String("Particles"))
        return new Particles(scene, basePath, element);
    return nullptr;
}

void XML_Parser::registerElements(QDomElement parent, OSGScene* scene)
{
    if (parent.isNull())
        return;
    for (QDomNode node = parent.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement child = node.toElement();
        if (child.isNull() || isPropertyElement(child.tagName()))
            continue;
        const QString name = child.attribute(QStringLiteral("Name"));
        const QString copy = child.attribute(QStringLiteral("Copy"));
        if (!name.isEmpty() && copy.isEmpty())
            scene->elements.append(createElement(child, scene));
        registerElements(child, scene);
    }
}

void XML_Parser::buildGraph(QDomElement parent, osg::Node* parentNode, OSGScene* scene)
{
    if (parent.isNull() || !parent.hasChildNodes())
        return;
    const bool underSwitch = parent.tagName() == QLatin1String("Switch");
    for (QDomNode node = parent.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement child = node.toElement();
        if (child.isNull() || isPropertyElement(child.tagName()))
            continue;
        const QString name = child.attribute(QStringLiteral("Name"));
        OSGElement* element = name.isEmpty() ? nullptr : OSGElement::findElement(scene, name);
        if (!element)
            element = createElement(child, scene);
        if (!element)
            continue;
        attach(parentNode, element->getNode(), underSwitch, child);
        if (element->getTypeDescendants() == QLatin1String("Group"))
            buildGraph(child, element->getNode(), scene);
    }
}

void XML_Parser::readScripts(QDomElement root, OSGScene* scene)
{
    if (root.isNull() || !root.hasChildNodes())
        return;
    const QString rootTag = root.tagName();
    for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QStringList parts = node.toElement().tagName().split(QLatin1Char('.'));
        if (parts.size() != 2 || parts.at(0) != rootTag || parts.at(1) != QLatin1String("Scripts"))
            continue;
        for (QDomNode script = node.firstChild(); !script.isNull(); script = script.nextSibling()) {
            if (script.nodeName() != QLatin1String("Script"))
                continue;
            const QString file = script.toElement().attribute(QStringLiteral("Path"));
            scene->loadScript(scene->basePath + QLatin1Char('/') + file);
        }
    }
}

void XML_Parser::runScripts(OSGScene* scene)
{
    QScriptEngine& engine = scene->engine;
    QScriptValue global = engine.globalObject();
    global.setProperty(QStringLiteral("qs"), engine.newObject());
    global.property(QStringLiteral("qs")).setProperty(QStringLiteral("script"), engine.newObject());
    QScriptValue system = engine.newObject();
    global.property(QStringLiteral("qs")).setProperty(QStringLiteral("system"), system);
    system.setProperty(QStringLiteral("os"), QScriptValue(&engine, QStringLiteral("windows")));

    registerElementTypes();
    for (OSGElement* element : qAsConst(scene->elements)) {
        if (element)
            global.setProperty(element->objectName(),
                               engine.newQObject(element, QScriptEngine::QtOwnership));
    }

    const QVector<QString> scripts = scene->getScripts();
    for (const QString& script : scripts) {
        const QScriptValue result = engine.evaluate(script, QString(), 1);
        if (result.isError())
            qDebug("Error");
    }
}
