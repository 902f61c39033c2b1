#include "osgscene.h"

#include "osgelement.h"
#include "reading/readablefile.h"

#include <QChildEvent>
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QTextCodec>
#else
#include <QStringDecoder>
#endif

namespace {

// Scripts are written in UTF-8 by today's editors, often with a byte order
// mark, and in Latin-1 by older ones. A text that starts with the mark, or is
// valid UTF-8 as a whole, is read as UTF-8; anything else as Latin-1, where
// every byte is a character. Plain ASCII reads the same either way, and a
// Latin-1 text with letters beyond ASCII is practically never valid UTF-8
// (a letter such as "\xe9" would have to be followed by two continuation bytes).
QString decodeScript(const QByteArray& bytes)
{
    static const char mark[] = "\xEF\xBB\xBF";
    if (bytes.startsWith(mark))
        return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString text = utf8->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars == 0 && state.remainingChars == 0)
        return text;
#else
    // Stateless: a sequence cut off at the end is an error as well.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
#endif
    return QString::fromLatin1(bytes);
}

}  // namespace

IOSGScene::~IOSGScene() = default;

OSGScene::OSGScene(QObject* parent) : QObject(parent)
{
    root = new osg::Group;
    setObjectName(QStringLiteral("OSGScene"));
    loadClock.start();
}

// Registered elements go first, in registry order, while the engine and the
// root still exist; the members then go in reverse order (engine before root),
// and QObject deletes the elements made during graph assembly last. Nothing
// looks names up any more, so the index is not kept on the way.
OSGScene::~OSGScene()
{
    tearingDown = true;
    for (int i = 0; i < elements.size(); ++i) {
        OSGElement* element = elements.at(i);
        elements[i] = nullptr;
        delete element;
    }
}

OSGElement* OSGScene::findElement(const QString& name)
{
    if (indexUsable()) {
        fileNewChildren();
        // The first in child order among those filed under the name. A name
        // changed from C++, which the index does not follow, is checked here.
        OSGElement* first = nullptr;
        for (auto it = byName.constFind(name); it != byName.constEnd() && it.key() == name; ++it) {
            OSGElement* candidate = it.value();
            if ((!first || candidate->sceneEntry.serial < first->sceneEntry.serial) && candidate->objectName() == name)
                first = candidate;
        }
        if (first)
            return first;
    }
    // No direct child filed under the name: Qt's own search, direct children
    // first, then below each child in turn.
    const QObjectList& direct = children();
    for (QObject* child : direct) {
        if (child->objectName() == name) {
            if (OSGElement* element = qobject_cast<OSGElement*>(child))
                return element;
        }
    }
    for (QObject* child : direct) {
        if (OSGElement* element = OSGElement::findElement(child, name))
            return element;
    }
    return nullptr;
}

void OSGScene::childEvent(QChildEvent* event)
{
    if (tearingDown)
        return QObject::childEvent(event);
    QObject* child = event->child();
    if (event->added()) {
        ++childCount;
        if (indexing)
            unfiled.append(child);
    } else if (event->removed()) {
        --childCount;
        // Mostly the child came last and was never needed since.
        const int waiting = unfiled.lastIndexOf(child);
        if (waiting >= 0)
            unfiled.remove(waiting);
        // A child given another parent is still an element; one being
        // destroyed is no longer, and has left already.
        if (OSGElement* element = qobject_cast<OSGElement*>(child))
            forget(element, true);
    }
    QObject::childEvent(event);
}

void OSGScene::elementDestroyed(OSGElement* element)
{
    forget(element, false);
}

void OSGScene::forget(OSGElement* element, bool alive)
{
    if (tearingDown)
        return;
    OSGElement::SceneEntry& entry = element->sceneEntry;
    const int index = entry.registered;
    if (index >= 0 && index < elements.size() && elements.at(index) == element) {
        // One given another parent lives on: a global not read yet gets its
        // wrapper while the element is still at hand.
        if (alive)
            emit elementLeaving(index, element);
        elements[index] = nullptr;
    }
    entry.registered = -1;
    const int waiting = unfiled.lastIndexOf(element);
    if (waiting >= 0)
        unfiled.remove(waiting);
    if (entry.filed)
        byName.remove(entry.name, element);
    entry.filed = false;
    // A child given another parent keeps its connections; one being destroyed
    // loses them anyway.
    if (entry.watched && alive)
        disconnect(element, &QObject::objectNameChanged, this, &OSGScene::childRenamed);
    entry.watched = false;
}

// The index is good only while the scene has heard of every child that came
// and went. Qt delivers no child events without a QCoreApplication, or once it
// is going, and an application's event filter may take them; the scene then
// falls back on Qt's own walk, slower but always right, for good: a child it
// never heard of going may have left a dangling pointer among those waiting.
bool OSGScene::indexUsable()
{
    if (!indexing)
        return false;
    if (!indexLost && childCount != children().size()) {
        indexLost = true;
        unfiled.clear();
    }
    return !indexLost;
}

// The children that came since the index was last needed are complete by now,
// or at least named: an element's constructor names it first thing, and the
// lookups it makes (its copy request) see the element itself, as Qt's own
// search does.
void OSGScene::fileNewChildren()
{
    for (QObject* child : qAsConst(unfiled)) {
        OSGElement* element = qobject_cast<OSGElement*>(child);
        if (!element || element->sceneEntry.filed)
            continue;
        OSGElement::SceneEntry& entry = element->sceneEntry;
        entry.name = element->objectName();
        entry.serial = nextSerial++;
        entry.filed = true;
        byName.insert(entry.name, element);
    }
    unfiled.clear();
}

LoadContext* OSGScene::loadContext() const
{
    return load;
}

void OSGScene::setLoadContext(LoadContext* load)
{
    this->load = load;
}

void OSGScene::registerElement(OSGElement* element)
{
    const int index = elements.size();
    elements.append(element);
    if (!element)
        return;
    element->sceneEntry.registered = index;
    if (indexUsable())
        fileNewChildren();
}

void OSGScene::watchRenames(OSGElement* element)
{
    if (!element || element->parent() != this || !indexUsable())
        return;
    fileNewChildren();
    OSGElement::SceneEntry& entry = element->sceneEntry;
    if (entry.filed && !entry.watched) {
        entry.watched = true;
        connect(element, &QObject::objectNameChanged, this, &OSGScene::childRenamed);
    }
}

// Nothing is freed here: the index goes with the scene, as it always did, and
// freeing it now would add a pass over every element's name to the load.
void OSGScene::stopIndexing()
{
    indexing = false;
    unfiled.clear();
}

void OSGScene::childRenamed(const QString& name)
{
    OSGElement* element = qobject_cast<OSGElement*>(sender());
    if (!indexing || !element || !element->sceneEntry.filed)
        return;
    OSGElement::SceneEntry& entry = element->sceneEntry;
    byName.remove(entry.name, element);
    entry.name = name;
    byName.insert(name, element);
}

osg::Group* OSGScene::getRootGroup()
{
    return root.get();
}

void OSGScene::setParentObject(QObject* parent)
{
    setParent(parent);
}

QObject* OSGScene::getSceneObject()
{
    return this;
}

QString OSGScene::getBasePath()
{
    return basePath;
}

QStringList OSGScene::getScriptFiles()
{
    return QStringList(scriptFiles.begin(), scriptFiles.end());
}

QList<QPair<QString, double>> OSGScene::getLoadTimes()
{
    return loadTimes;
}

void OSGScene::endLoadPhase(const QString& name)
{
    loadTimes.append({name, loadClock.nsecsElapsed() * 1e-9});
    loadClock.restart();
}

QVector<QString> OSGScene::getScripts()
{
    return scripts;
}

void OSGScene::loadScript(QString path)
{
    loadScript(path, nullptr);
}

void OSGScene::loadScript(QString path, QString* refusal)
{
    // Checked and opened in one step: a pipe swapped in for the script after a
    // check would block the load for ever.
    ReadableFile file(path);
    if (!file.isOpen())
        return;
    const QString notText = file.notText();
    if (!notText.isEmpty()) {
        if (refusal)
            *refusal = notText;
        return;
    }
    // The text ends at the first zero byte, whatever the encoding.
    scripts.append(decodeScript(file.readText(file.size())));
    scriptFiles.append(path);
}

QString OSGScene::scriptFile(int index) const
{
    return scriptFiles.value(index);
}
