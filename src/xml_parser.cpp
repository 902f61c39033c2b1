#include "xml_parser.h"

#include "elementkind.h"
#include "graphlink.h"
#include "loadcontext.h"
#include "osgelement.h"
#include "osgscene.h"
#include "platform/osglog.h"
#include "platform/pluginpath.h"
#include "reading/pathconfinement.h"
#include "reading/readablefile.h"
#include "reading/readguard.h"
#include "reading/scenepictures.h"
#include "scenechecker.h"
#include "scenelog.h"
#include "scripting/engine/scriptbounds.h"
#include "scripting/engine/scriptengine.h"
#include "scripting/scriptconsole.h"
#include "scripting/scripthints.h"

#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include <osg/Node>

#include <memory>
#include <optional>

namespace {

// An "&" that starts no entity or character reference, on `line` of the
// document: the parser's message then says what to write instead.
QString bareAmpersand(const QByteArray& document, int line)
{
    if (line <= 0)
        return QString();
    const QList<QByteArray> lines = document.split('\n');
    if (line > lines.size())
        return QString();
    static const QRegularExpression reference(
        QStringLiteral("^&(#[0-9]+|#x[0-9A-Fa-f]+|[A-Za-z_][A-Za-z0-9._-]*);"));
    const QString text = QString::fromUtf8(lines.at(line - 1));
    for (int at = text.indexOf(QLatin1Char('&')); at >= 0; at = text.indexOf(QLatin1Char('&'), at + 1)) {
        if (!reference.match(text.mid(at)).hasMatch())
            return QStringLiteral("; an \"&\" is written \"&amp;\" in XML");
    }
    return QString();
}

// The first element named `name` among the scene's, as OSGElement::findElement
// gives it, for the graph pass. Within the pass, the first direct child of the
// scene that bears a name stays the first: what the pass makes comes after it,
// and nothing renames or moves elements meanwhile; each entry the load keeps
// is checked still to be such a child before it is used.
OSGElement* findForGraph(OSGScene* scene, const QString& name)
{
    LoadContext* load = scene->loadContext();
    if (!load)
        return OSGElement::findElement(scene, name);
    const auto known = load->graphLookups.constFind(name);
    if (known != load->graphLookups.constEnd()) {
        OSGElement* element = known.value().data();
        if (element && element->parent() == scene && element->objectName() == name)
            return element;
    }
    OSGElement* element = OSGElement::findElement(scene, name);
    if (element && element->parent() == scene)
        load->graphLookups.insert(name, element);
    return element;
}

}  // namespace

XML_Parser::XML_Parser(QObject* parent) : QObject(parent) {}

IOSGScene* XML_Parser::loadScene(QString path)
{
    PluginPath::install();
    // The readers' own messages stay out of the host's output; the findings
    // say what matters, once.
    const OsgLog::Load readers;
    // Every file read while the scene loads, on this thread and on the model
    // reader threads, is checked; the host's read callbacks are its own again
    // when the load ends.
    const ReadGuard::Scope reads;
    // What the load keeps besides the scene, until it returns: the findings
    // are sent then.
    LoadContext load(path);
    SceneLog* const findings = load.findings();
    OSGScene* scene = new OSGScene;
    // Whatever way the load returns, the host gets a scene whose lookups need
    // no index any more, and that no longer knows the load.
    struct EndOfLoad {
        OSGScene* scene;
        ~EndOfLoad()
        {
            scene->stopIndexing();
            scene->setLoadContext(nullptr);
        }
    } endOfLoad{scene};
    scene->setLoadContext(&load);
    const QFileInfo info(path);
    if (!info.exists()) {
        VELTRANE_SCENE_WARNING(findings, QDomNode(), QStringLiteral("the document does not exist"));
        return scene;
    }
    scene->basePath = info.absolutePath();
    // Checked and opened in one step (a pipe swapped in after a check would
    // block the load for ever); the document itself is the host's choice,
    // opened before the confinement below applies.
    ReadableFile file(path);
    // Every file the scene names must lie in the document's folder, when the
    // host asks for that.
    load.confineTo(PathConfinement::requested() ? scene->basePath : QString());

    if (!file.isOpen()) {
        VELTRANE_SCENE_WARNING(findings, QDomNode(),
                               file.verdict() == ReadableFile::Verdict::NotRegular
                                   ? QStringLiteral("the document is not a regular file")
                                   : QStringLiteral("the document cannot be opened"));
        return scene;
    }
    // A sparse document, or one of zero bytes, would be read whole for nothing
    // (a file of no bytes on disk can claim terabytes).
    const QString notText = file.notText();
    if (!notText.isEmpty()) {
        VELTRANE_SCENE_WARNING(findings, QDomNode(), QStringLiteral("the document is not read: ") + notText);
        return scene;
    }
    const QByteArray bytes = file.read(file.size());
    file.close();
    const QString unsafe = DocumentGuard::unsafeToParse(bytes);
    if (!unsafe.isEmpty()) {
        VELTRANE_SCENE_WARNING(findings, QDomNode(), unsafe);
        return scene;
    }
    QDomDocument dom;
    QString error;
    int line = 0;
    if (!dom.setContent(bytes, false, &error, &line)) {
        if (veltraneScene().isWarningEnabled())
            SceneLog::warnAtLine(findings, line,
                                 QStringLiteral("not well-formed: %1%2").arg(error, bareAmpersand(bytes, line)));
        return scene;
    }
    const QDomElement root = dom.documentElement();
    const ElementKind* rootKind = ElementKind::find(root.tagName());
    if (root.isNull() || !rootKind || rootKind->role != ElementKind::Role::Root) {
        VELTRANE_SCENE_WARNING(findings, root, QStringLiteral("the root element is not \"OSGStructure\""));
        return scene;
    }
    scene->setObjectName(root.tagName());
    scene->endLoadPhase(QStringLiteral("document"));
    {
        // Models are made in the first two passes; the copies kept for sharing
        // their reads go when the graph is built. The pictures of the scene,
        // read in the same passes, share one budget.
        const ScenePictures pictures;
        load.startSharingModelReads();
        registerElements(root, scene);
        scene->endLoadPhase(QStringLiteral("elements"));
        buildGraph(root, static_cast<IOSGScene*>(scene)->getRootGroup(), scene);
        load.stopSharingModelReads();
    }
    scene->endLoadPhase(QStringLiteral("graph"));
    readScripts(root, scene);
    runScripts(scene);
    scene->endLoadPhase(QStringLiteral("scripts"));
    if (veltraneScene().isWarningEnabled()) {
        SceneChecker(scene).check(root);
        scene->endLoadPhase(QStringLiteral("checks"));
    }
    return scene;
}

OSGElement* XML_Parser::createElement(QDomElement element, OSGScene* scene)
{
    const ElementKind* kind = ElementKind::element(element.tagName());
    if (!kind)
        return nullptr;
    // What the element finds without a node of its own to name (a copy with
    // nothing to copy) lands on its line.
    const SceneLog::Element made(OSGElement::findingsOf(scene), element);
    return kind->factory(scene, scene->basePath, element);
}

void XML_Parser::registerElements(QDomElement parent, OSGScene* scene)
{
    if (parent.isNull())
        return;
    for (QDomNode node = parent.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement child = node.toElement();
        if (child.isNull() || OSGElement::isPropertyTag(child.tagName()))
            continue;
        const QString name = child.attribute(QStringLiteral("Name"));
        const QString copy = child.attribute(QStringLiteral("Copy"));
        if (!name.isEmpty() && copy.isEmpty()) {
            const int index = scene->elements.size();
            scene->registerElement(createElement(child, scene));
            if (LoadContext* load = scene->loadContext())
                load->recordOrigin(index, child);
        }
        registerElements(child, scene);
    }
}

void XML_Parser::buildGraph(QDomElement parent, osg::Node* parentNode, OSGScene* scene)
{
    if (parent.isNull() || !parent.hasChildNodes())
        return;
    // Each child of a switch starts on or off by its "Visible".
    const ElementKind* parentKind = ElementKind::element(parent.tagName());
    const bool underSwitch = parentKind && parentKind->childAttribute(QStringLiteral("Visible"));
    for (QDomNode node = parent.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement child = node.toElement();
        if (child.isNull() || OSGElement::isPropertyTag(child.tagName()))
            continue;
        const QString name = child.attribute(QStringLiteral("Name"));
        OSGElement* element = name.isEmpty() ? nullptr : findForGraph(scene, name);
        if (!element)
            element = createElement(child, scene);
        if (!element)
            continue;
        std::optional<bool> on;
        if (underSwitch) {
            const QString visible = child.attribute(QStringLiteral("Visible"));
            on = visible.isEmpty() || visible == QLatin1String("true");
        }
        GraphLink::attach(parentNode, element->getNode(), on);
        if (element->getTypeDescendants() == QLatin1String("Group"))
            buildGraph(child, element->getNode(), scene);
    }
}

void XML_Parser::readScripts(QDomElement root, OSGScene* scene)
{
    if (root.isNull() || !root.hasChildNodes())
        return;
    SceneLog* const findings = OSGElement::findingsOf(scene);
    const QString rootTag = root.tagName();
    for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (!OSGElement::isPropertyElement(node, rootTag, QStringLiteral("Scripts")))
            continue;
        for (QDomNode script = node.firstChild(); !script.isNull(); script = script.nextSibling()) {
            if (script.nodeName() != QLatin1String("Script"))
                continue;
            const QString file = script.toElement().attribute(QStringLiteral("Path"));
            const QString scriptPath = OSGElement::joinPath(scene->basePath, file);
            const ReadableFile::Verdict verdict = ReadableFile::check(scriptPath);
            if (!file.isEmpty() && verdict != ReadableFile::Verdict::Readable &&
                verdict != ReadableFile::Verdict::Missing) {
                VELTRANE_SCENE_UNREADABLE(findings, script, QStringLiteral("script"), file, scriptPath);
                continue;
            }
            if (veltraneScene().isWarningEnabled() && verdict != ReadableFile::Verdict::Readable)
                SceneLog::warn(findings, script,
                               file.isEmpty()
                                   ? QStringLiteral("\"Script\" has no \"Path\"")
                                   : QStringLiteral("script file \"%1\" does not exist%2")
                                         .arg(file, SceneLog::missingFileHint(file, scriptPath)));
            QString refusal;
            scene->loadScript(scriptPath, &refusal);
            if (!refusal.isEmpty())
                VELTRANE_SCENE_WARNING(findings, script,
                                       QStringLiteral("script file \"%1\" is not read: %2").arg(file, refusal));
        }
    }
}

void XML_Parser::runScripts(OSGScene* scene)
{
    // "qs" (with "script", "system.os" and the timers), print() and "console"
    // first, then the elements, each under its name; from here on every run of
    // the scene is bounded and its errors reported, at load and in handlers.
    ScriptEngine& engine = ScriptEngine::of(*scene);
    engine.install();
    engine.publishElements();

    SceneLog* const findings = OSGElement::findingsOf(scene);
    const QVector<QString> scripts = scene->getScripts();
    // Errors name the file as the host wrote the document's path, at load and
    // afterwards, when no load is there to tell.
    QStringList files;
    for (int i = 0; i < scripts.size(); ++i)
        files << SceneLog::writtenPath(findings, scene->scriptFile(i));
    const auto hints = std::make_shared<ScriptHints>(*scene, files, scripts);
    engine.setExplainer([hints](const QString& file, int line, const QString& message) {
        return hints->explain(file, line, message);
    });
    // The scripts of one load share one bound of time: a script that begins
    // with less left than a run may take has what is left, and once nothing
    // is left the others are not run.
    const int loadLimitMs = ScriptBounds::loadLimitMs();
    QElapsedTimer loadClock;
    loadClock.start();
    for (int i = 0; i < scripts.size(); ++i) {
        const qint64 left = loadLimitMs - loadClock.elapsed();
        if (left <= 0) {
            const QString message =
                QStringLiteral("not run: the scene's scripts ran for more than %1 s at load in all "
                               "(VELTRANE_SCRIPT_LOAD_SECONDS)")
                    .arg(loadLimitMs / 1000.0);
            ScriptConsole::reportError(files.at(i), 0, message);
            if (veltraneScene().isWarningEnabled())
                SceneLog::warnAt(findings, scene->scriptFile(i), 0, message);
            continue;
        }
        hints->setRunning(i);
        const ScriptEngine::Outcome outcome = engine.evaluate(scripts.at(i), files.at(i), int(left));
        if (outcome.failed) {
            qDebug("Error");
            if (veltraneScene().isWarningEnabled())
                SceneLog::warnAt(findings, scene->scriptFile(i), outcome.line, outcome.message);
        }
    }
    hints->setRunning(-1);
}
