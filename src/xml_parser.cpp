#include "xml_parser.h"

#include "drawable.h"
#include "group.h"
#include "imagesurface.h"
#include "matrixtransform.h"
#include "model.h"
#include "modelreadcache.h"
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
#include <QHash>
#include <QMetaType>
#include <QScriptValue>
#include <QSet>
#include <QStringList>
#include <QTextCodec>
#include <QXmlStreamReader>

#include <osg/Group>
#include <osg/Switch>

#include <QHash>

#include <cstring>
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

// True when every byte below 0x80 in `bytes` stands for that ASCII character,
// so that a scan of the bytes sees the markup the DOM parser sees: no NUL byte
// (UTF-16 and UTF-32 have them), no byte order mark but UTF-8's, and no
// declared encoding but UTF-8, ASCII or the ISO 8859 and Windows code pages
// (ISO-2022-JP, say, writes its characters with bytes such as '<' and '/').
bool isAsciiCompatible(const QByteArray& bytes)
{
    if (bytes.contains('\0'))
        return false;
    int start = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    if (start < bytes.size() && static_cast<unsigned char>(bytes.at(start)) >= 0x80)
        return false;
    if (bytes.mid(start, 5) != "<?xml")
        return true;
    const int end = bytes.indexOf("?>", start);
    const QByteArray declaration = bytes.mid(start, end < 0 ? -1 : end - start);
    const int at = declaration.indexOf("encoding");
    if (at < 0)
        return true;
    int i = at + 8;
    while (i < declaration.size() && (declaration.at(i) == ' ' || declaration.at(i) == '=' ||
                                      declaration.at(i) == '\t' || declaration.at(i) == '\r' ||
                                      declaration.at(i) == '\n'))
        ++i;
    if (i >= declaration.size() || (declaration.at(i) != '"' && declaration.at(i) != '\''))
        return false;
    const int close = declaration.indexOf(declaration.at(i), i + 1);
    if (close < 0)
        return false;
    const QByteArray name = declaration.mid(i + 1, close - i - 1).toLower();
    return name == "utf-8" || name == "us-ascii" || name == "ascii" || name == "latin1" ||
           name.startsWith("iso-8859-") || name.startsWith("windows-125");
}

// Element depth of a document without a document type declaration, found by
// scanning its bytes; -1 when the scan cannot tell (another encoding, a document
// type or other declaration), and the streaming reader must decide. The scan
// skips comments, CDATA sections and processing instructions, and reads start
// tags up to the '>' outside quoted attribute values, as the DOM parser does:
// for a well-formed document it gives the depth the DOM builds, and on a
// malformed one the DOM parser stops at the first fault, before which it has
// read the structure the scan read. An unterminated construct ends the scan
// with the depth reached, since the parser fails there too.
int scannedDepth(const QByteArray& bytes)
{
    if (!isAsciiCompatible(bytes))
        return -1;
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    auto startsWith = [&end](const char* at, const char* text, int length) {
        return end - at >= length && std::memcmp(at, text, size_t(length)) == 0;
    };
    // The first `text` at or after `from`, or null.
    auto find = [&end](const char* from, const char* text, int length) -> const char* {
        if (from > end)
            return nullptr;
        for (const char* at = from; end - at >= length; ++at) {
            at = static_cast<const char*>(std::memchr(at, text[0], size_t(end - at)));
            if (!at || end - at < length)
                return nullptr;
            if (std::memcmp(at, text, size_t(length)) == 0)
                return at;
        }
        return nullptr;
    };
    int depth = 0;
    int deepest = 0;
    while (p < end) {
        p = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)));
        if (!p)
            break;
        if (startsWith(p, "<!--", 4)) {
            p = find(p + 4, "-->", 3);
            if (!p)
                break;
            p += 3;
        } else if (startsWith(p, "<![CDATA[", 9)) {
            p = find(p + 9, "]]>", 3);
            if (!p)
                break;
            p += 3;
        } else if (startsWith(p, "<!", 2)) {
            return -1;
        } else if (startsWith(p, "<?", 2)) {
            p = find(p + 2, "?>", 2);
            if (!p)
                break;
            p += 2;
        } else if (startsWith(p, "</", 2)) {
            p = static_cast<const char*>(std::memchr(p + 2, '>', size_t(end - p - 2)));
            if (!p)
                break;
            if (depth > 0)
                --depth;
            ++p;
        } else {
            deepest = qMax(deepest, ++depth);
            const char* q = p + 1;
            char quote = 0;
            for (; q < end; ++q) {
                if (quote) {
                    if (*q == quote)
                        quote = 0;
                } else if (*q == '"' || *q == '\'') {
                    quote = *q;
                } else if (*q == '>') {
                    break;
                }
            }
            if (q >= end)
                break;
            if (q[-1] == '/' && q - 1 > p)
                --depth;
            p = q + 1;
        }
    }
    return deepest;
}

// Expanded lengths of the document's internal entities, computed from their
// declared replacement texts without expanding anything.
class EntityLengths {
public:
    explicit EntityLengths(const QXmlStreamEntityDeclarations& declarations)
    {
        for (const QXmlStreamEntityDeclaration& declaration : declarations) {
            // External entities are never read by Qt's readers: they add nothing.
            if (declaration.systemId().isEmpty() && declaration.publicId().isEmpty())
                values.insert(declaration.name().toString(), declaration.value().toString());
        }
    }

    bool isEmpty() const { return values.isEmpty(); }

    // Characters that the references in `text` expand to, saturated at
    // `limit` + 1.
    qint64 expansionOf(const QString& text, qint64 limit, int nesting = 0)
    {
        qint64 total = 0;
        const int n = text.size();
        for (int i = text.indexOf(QLatin1Char('&')); i >= 0 && i < n;
             i = text.indexOf(QLatin1Char('&'), i + 1)) {
            int end = i + 1;
            while (end < n && !isReferenceEnd(text.at(end)))
                ++end;
            if (end >= n || text.at(end) != QLatin1Char(';'))
                continue;
            total += lengthOf(text.mid(i + 1, end - i - 1), limit, nesting);
            if (total > limit)
                return limit + 1;
            i = end;
        }
        return total;
    }

private:
    static bool isReferenceEnd(QChar c)
    {
        return c == QLatin1Char(';') || c == QLatin1Char('&') || c == QLatin1Char('<') ||
               c == QLatin1Char('"') || c == QLatin1Char('\'') || c.isSpace();
    }

    qint64 lengthOf(const QString& name, qint64 limit, int nesting)
    {
        const auto known = lengths.constFind(name);
        if (known != lengths.constEnd())
            return known.value();
        const auto value = values.constFind(name);
        if (value == values.constEnd())
            return 1;  // a character reference, a predefined or an undeclared entity
        // Readers refuse recursive entities anyway; so deep a chain is refused
        // here before it could run the stack out.
        if (nesting >= maxNesting || inProgress.contains(name))
            return limit + 1;
        inProgress.insert(name);
        const qint64 length = qMin(limit + 1, qint64(value.value().size()) +
                                                  expansionOf(value.value(), limit, nesting + 1));
        inProgress.remove(name);
        lengths.insert(name, length);
        return length;
    }

    static constexpr int maxNesting = 64;
    QHash<QString, QString> values;
    QHash<QString, qint64> lengths;
    QSet<QString> inProgress;
};

// True when the references in the document would expand to more text than
// XML_Parser::maxEntityExpansion. Every reference in the document counts, also
// those in comments or in the declarations, so this can only overestimate.
bool expandsTooFar(const QXmlStreamEntityDeclarations& declarations, const QByteArray& bytes)
{
    EntityLengths lengths(declarations);
    if (lengths.isEmpty())
        return false;
    QTextCodec* codec = QTextCodec::codecForUtfText(bytes, QTextCodec::codecForName("UTF-8"));
    return lengths.expansionOf(codec->toUnicode(bytes), XML_Parser::maxEntityExpansion) >
           XML_Parser::maxEntityExpansion;
}

// Why the document must not be handed to the DOM parser, or empty: it nests
// elements deeper than XML_Parser::maxDepth, or its entities expand too far.
// The entity check runs at the document type declaration, before any
// reference is expanded.
QString unsafeToParse(const QByteArray& bytes)
{
    const QString tooDeep = QStringLiteral("elements are nested deeper than %1 levels").arg(XML_Parser::maxDepth);
    const QString tooFar = QStringLiteral("entity references expand to more than %1 characters")
                               .arg(XML_Parser::maxEntityExpansion);
    // Most documents have no document type: a scan of the bytes settles them
    // at a fraction of the streaming reader's cost. Documents it finds too deep
    // go to the reader as well, which reports them as before.
    const int scanned = scannedDepth(bytes);
    if (scanned >= 0 && scanned <= XML_Parser::maxDepth)
        return QString();
    QXmlStreamReader reader(bytes);
    int depth = 0;
    bool entitiesChecked = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (++depth > XML_Parser::maxDepth)
                return tooDeep;
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        } else if (token == QXmlStreamReader::DTD) {
            entitiesChecked = true;
            if (expandsTooFar(reader.entityDeclarations(), bytes))
                return tooFar;
        }
    }
    if (reader.hasError()) {
        // The DOM parser may still accept what this reader gave up on; without
        // the declarations there is no bound on the expansion.
        if (!entitiesChecked && bytes.contains("<!ENTITY"))
            return tooFar;
        if (crudeDepth(bytes) > XML_Parser::maxDepth)
            return tooDeep;
    }
    return QString();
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

    // Anything but a regular file (a folder, a device, a pipe) cannot be opened
    // as a document: reading a device would never end.
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        VELTRANE_SCENE_WARNING(QDomNode(), info.isFile() ? QStringLiteral("the document cannot be opened")
                                                         : QStringLiteral("the document is not a regular file"));
        return scene;
    }
    const QByteArray bytes = file.read(info.size());
    file.close();
    const QString unsafe = unsafeToParse(bytes);
    if (!unsafe.isEmpty()) {
        VELTRANE_SCENE_WARNING(QDomNode(), unsafe);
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
    {
        // Models are made in the first two passes; the copies kept for sharing
        // their reads go when the graph is built.
        const ModelReadCache reads;
        registerElements(root, scene);
        buildGraph(root, static_cast<IOSGScene*>(scene)->getRootGroup(), scene);
    }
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
        return Particles::admit(scene, element) ? new Particles(scene, basePath, element) : nullptr;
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
            scene->registerElement(createElement(child, scene));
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
    // A wrapper gets the default prototype of the first class of the object's
    // hierarchy that has one, and the engine finds it by a meta-type lookup by
    // name per class: four or five per element, which is most of a wrapper's
    // cost. Naming the prototype that the first wrapper got (the engine's own
    // QObject prototype: no class here has another) as the default of every
    // element class ends that search at the first class, with the same result.
    bool prototypesSet = false;
    for (OSGElement* element : qAsConst(scene->elements)) {
        if (!element)
            continue;
        const QScriptValue wrapper = engine.newQObject(element, QScriptEngine::QtOwnership);
        global.setProperty(element->objectName(), wrapper);
        if (!prototypesSet) {
            prototypesSet = true;
            const QScriptValue prototype = wrapper.prototype();
            for (int type : {qMetaTypeId<Group*>(), qMetaTypeId<Switch*>(), qMetaTypeId<MatrixTransform*>(),
                             qMetaTypeId<Model*>(), qMetaTypeId<ImageSurface*>(), qMetaTypeId<Particles*>()})
                engine.setDefaultPrototype(type, prototype);
        }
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
