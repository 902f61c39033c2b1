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
#include "pluginpath.h"
#include "scenelog.h"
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

#include <QHash>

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
    PluginPath::install();
    OSGScene* scene = new OSGScene;
    const SceneLog::Document document(path);
    const QFileInfo info(path);
    if (!info.exists()) {
        VELTRANE_SCENE_WARNING(QDomNode(), QStringLiteral("the document does not exist"));
        return scene;
    }
    scene->basePath = info.absolutePath();

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        VELTRANE_SCENE_WARNING(QDomNode(), QStringLiteral("the document cannot be opened"));
        return scene;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    if (nestsTooDeep(bytes)) {
        VELTRANE_SCENE_WARNING(QDomNode(), QStringLiteral("elements are nested deeper than %1 levels")
                                               .arg(maxDepth));
        return scene;
    }
    QDomDocument dom;
    QString error;
    int line = 0;
    if (!dom.setContent(bytes, false, &error, &line)) {
        if (veltraneScene().isWarningEnabled())
            SceneLog::warnAt(SceneLog::currentDocument(), line,
                             QStringLiteral("not well-formed: %1").arg(error));
        return scene;
    }
    const QDomElement root = dom.documentElement();
    if (root.isNull() || root.tagName() != QLatin1String("OSGStructure")) {
        VELTRANE_SCENE_WARNING(root, QStringLiteral("the root element is not \"OSGStructure\""));
        return scene;
    }
    scene->setObjectName(QStringLiteral("OSGStructure"));
    registerElements(root, scene);
    buildGraph(root, static_cast<IOSGScene*>(scene)->getRootGroup(), scene);
    readScripts(root, scene);
    runScripts(scene);
    if (veltraneScene().isWarningEnabled())
        checkDocument(root, scene);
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
            const QString scriptPath = scene->basePath + QLatin1Char('/') + file;
            if (veltraneScene().isWarningEnabled() && !QFileInfo(scriptPath).isFile())
                SceneLog::warn(script, file.isEmpty() ? QStringLiteral("\"Script\" has no \"Path\"")
                                                      : QStringLiteral("script file \"%1\" does not exist").arg(file));
            scene->loadScript(scriptPath);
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
    for (int i = 0; i < scripts.size(); ++i) {
        const QScriptValue result = engine.evaluate(scripts.at(i), QString(), 1);
        if (result.isError()) {
            qDebug("Error");
            if (veltraneScene().isWarningEnabled())
                SceneLog::warnAt(scene->scriptFile(i),
                                 result.property(QStringLiteral("lineNumber")).toInt32(),
                                 result.toString());
        }
    }
}

namespace {

// The property elements each tag owns.
QStringList propertiesOf(const QString& tag)
{
    if (tag == QLatin1String("OSGStructure"))
        return {QStringLiteral("Scripts")};
    if (tag == QLatin1String("Group") || tag == QLatin1String("Switch"))
        return {QStringLiteral("SetTriggers"), QStringLiteral("SetResources")};
    if (tag == QLatin1String("MatrixTransform"))
        return {QStringLiteral("SetTriggers"), QStringLiteral("SetResources"), QStringLiteral("SetMatrix")};
    if (tag == QLatin1String("Model"))
        return {QStringLiteral("SetTriggers"), QStringLiteral("SetResources"), QStringLiteral("Textures"),
                QStringLiteral("Animation")};
    if (tag == QLatin1String("ImageSurface"))
        return {QStringLiteral("SetTriggers"), QStringLiteral("SetResources"), QStringLiteral("Textures")};
    return {};
}

bool isElementTag(const QString& tag)
{
    static const QStringList tags = {QStringLiteral("Model"),        QStringLiteral("Group"),
                                     QStringLiteral("MatrixTransform"), QStringLiteral("ImageSurface"),
                                     QStringLiteral("Switch"),       QStringLiteral("Particles")};
    return tags.contains(tag);
}

struct Checker {
    OSGScene* scene = nullptr;
    int registered = 0;
    QHash<QString, int> firstLine;

    void walk(const QDomElement& parent)
    {
        const QString parentTag = parent.tagName();
        for (QDomNode node = parent.firstChild(); !node.isNull(); node = node.nextSibling()) {
            const QDomElement child = node.toElement();
            if (child.isNull())
                continue;
            const QString tag = child.tagName();
            if (isPropertyElement(tag)) {
                const QStringList parts = tag.split(QLatin1Char('.'));
                if (parts.size() != 2 || parts.at(0) != parentTag || !propertiesOf(parentTag).contains(parts.at(1)))
                    SceneLog::warn(child, QStringLiteral("property element \"%1\" belongs to no element here").arg(tag));
                continue;
            }
            if (!isElementTag(tag) && !(parentTag == QLatin1String("Particles") &&
                                        (tag == QLatin1String("ParticleSystem") ||
                                         tag == QLatin1String("RandomRateCounter"))))
                SceneLog::warn(child, QStringLiteral("unknown element \"%1\" is left out with its contents").arg(tag));
            if (parentTag == QLatin1String("Switch") && child.hasAttribute(QStringLiteral("Visible"))) {
                const QString visible = child.attribute(QStringLiteral("Visible"));
                if (visible != QLatin1String("true") && visible != QLatin1String("false"))
                    SceneLog::warn(child, QStringLiteral("\"Visible\" is \"%1\", which switches the child off; "
                                                         "write \"true\" or \"false\"").arg(visible));
            }
            const QString name = child.attribute(QStringLiteral("Name"));
            if (!name.isEmpty() && child.attribute(QStringLiteral("Copy")).isEmpty()) {
                checkRegistered(child, name);
            }
            walk(child);
        }
    }

    void checkRegistered(const QDomElement& child, const QString& name)
    {
        OSGElement* element = registered < scene->elements.size() ? scene->elements.at(registered) : nullptr;
        ++registered;
        const bool duplicate = firstLine.contains(name);
        if (duplicate)
            SceneLog::warn(child, QStringLiteral("the name \"%1\" is already used on line %2; that element "
                                                 "stands in wherever the name appears")
                                      .arg(name)
                                      .arg(firstLine.value(name)));
        else
            firstLine.insert(name, child.lineNumber());
        // A later namesake is never attached by design; the duplicate says so.
        if (!duplicate && element && element->getNode() && element->getNode()->getNumParents() == 0)
            SceneLog::warn(child, QStringLiteral("\"%1\" is never attached to the scene").arg(name));
    }
};

}  // namespace

void XML_Parser::checkDocument(QDomElement root, OSGScene* scene)
{
    Checker checker;
    checker.scene = scene;
    checker.walk(root);
}
