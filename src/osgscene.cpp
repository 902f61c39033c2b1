#include "osgscene.h"

#include "osgelement.h"
#include "scriptglobals.h"

#include <QChildEvent>
#include <QFile>
#include <QFileInfo>

#include <QTextCodec>

#include <algorithm>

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
    QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString text = utf8->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars == 0 && state.remainingChars == 0)
        return text;
    return QString::fromLatin1(bytes);
}

}  // namespace

IOSGScene::~IOSGScene() = default;

OSGScene::OSGScene(QObject* parent) : QObject(parent)
{
    root = new osg::Group;
    setObjectName(QStringLiteral("OSGScene"));
}

// Registered elements go first, in registry order, while the engine and the
// root still exist; the members then go in reverse order (engine before root),
// and QObject deletes the elements made during graph assembly last.
OSGScene::~OSGScene()
{
    for (int i = 0; i < elements.size(); ++i) {
        OSGElement* element = elements.at(i);
        elements[i] = nullptr;
        delete element;
    }
}

OSGElement* OSGScene::findElement(const QString& name)
{
    if (!indexUsable()) {
        for (QObject* child : children()) {
            if (child->objectName() == name) {
                if (OSGElement* element = qobject_cast<OSGElement*>(child))
                    return element;
            }
        }
    } else {
        fileNewChildren();
        const auto direct = byName.constFind(name);
        if (direct != byName.constEnd()) {
            // A child whose destructor is running is still filed, but no longer
            // an OSGElement; Qt's search passes over it as well.
            for (QObject* child : *direct) {
                if (OSGElement* element = qobject_cast<OSGElement*>(child))
                    return element;
            }
        }
    }
    // Only descendants can bear the name: search below each child in turn.
    for (QObject* child : children()) {
        if (OSGElement* element = OSGElement::findElement(child, name))
            return element;
    }
    return nullptr;
}

void OSGScene::childEvent(QChildEvent* event)
{
    QObject* child = event->child();
    if (event->added()) {
        ++childCount;
        unfiled.append(child);
    } else if (event->removed()) {
        --childCount;
        // Mostly the child came last and was never needed since.
        const int waiting = unfiled.lastIndexOf(child);
        if (waiting >= 0)
            unfiled.remove(waiting);
        const auto entry = filed.constFind(child);
        if (entry != filed.constEnd()) {
            const int index = entry->registered;
            if (index >= 0 && index < elements.size() && elements.at(index) == child) {
                // One given another parent lives on: a global not read yet
                // gets its wrapper while the element is still at hand.
                if (OSGElement* element = qobject_cast<OSGElement*>(child)) {
                    if (ScriptGlobals* globals = ScriptGlobals::of(engine))
                        globals->elementLeaving(index, element);
                }
                elements[index] = nullptr;
            }
            indexRemove(child);
            filed.remove(child);
            // A child given another parent keeps its connections; one being
            // destroyed has none left, and is no OSGElement any more.
            if (OSGElement* element = qobject_cast<OSGElement*>(child))
                disconnect(element, &QObject::objectNameChanged, this, &OSGScene::childRenamed);
        }
    }
    QObject::childEvent(event);
}

// The index is good only while the scene has heard of every child that came
// and went. Qt delivers no child events without a QCoreApplication, or once it
// is going, and an application's event filter may take them; the scene then
// falls back on Qt's own walk, slower but always right, for good: a child it
// never heard of going may have left a dangling pointer among those waiting.
bool OSGScene::indexUsable()
{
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
        if (!element)
            continue;
        Filed& entry = filed[child];
        entry.serial = nextSerial++;
        indexInsert(child, element->objectName());
        connect(element, &QObject::objectNameChanged, this, &OSGScene::childRenamed);
    }
    unfiled.clear();
}

void OSGScene::registerElement(OSGElement* element, const QDomElement& origin)
{
    const int index = elements.size();
    elements.append(element);
    origins.append(origin);
    if (!element || !indexUsable())
        return;
    fileNewChildren();
    const auto entry = filed.find(element);
    if (entry != filed.end())
        entry->registered = index;
}

QDomElement OSGScene::origin(int index) const
{
    return origins.value(index);
}

void OSGScene::releaseOrigins()
{
    origins.clear();
    origins.squeeze();
}

void OSGScene::childRenamed(const QString& name)
{
    QObject* child = sender();
    if (!filed.contains(child))
        return;
    indexRemove(child);
    indexInsert(child, name);
}

void OSGScene::indexInsert(QObject* child, const QString& name)
{
    Filed& entry = filed[child];
    entry.name = name;
    QVector<QObject*>& list = byName[name];
    // Children are filed in child order; a renamed one goes back to its place.
    const quint64 serial = entry.serial;
    auto at = std::upper_bound(list.begin(), list.end(), serial, [this](quint64 s, QObject* c) {
        return s < filed.value(c).serial;
    });
    list.insert(at, child);
}

void OSGScene::indexRemove(QObject* child)
{
    const auto entry = filed.constFind(child);
    if (entry == filed.constEnd())
        return;
    auto list = byName.find(entry->name);
    if (list == byName.end())
        return;
    list->removeOne(child);
    if (list->isEmpty())
        byName.erase(list);
}

osg::Group* OSGScene::getRootGroup()
{
    return root.get();
}

void OSGScene::setParentObject(QObject* parent)
{
    setParent(parent);
}

QVector<QString> OSGScene::getScripts()
{
    return scripts;
}

void OSGScene::loadScript(QString path)
{
    const QFileInfo info(path);
    if (!info.exists() || OSGElement::isSpecialFile(info))
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QByteArray bytes = file.read(info.size());
    // The text ends at the first zero byte, whatever the encoding.
    const int end = bytes.indexOf('\0');
    if (end >= 0)
        bytes.truncate(end);
    scripts.append(decodeScript(bytes));
    scriptFiles.append(path);
}

QString OSGScene::scriptFile(int index) const
{
    return scriptFiles.value(index);
}
