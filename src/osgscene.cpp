#include "osgscene.h"

#include "osgelement.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

IOSGScene::~IOSGScene() = default;

OSGScene::OSGScene(QObject* parent) : QObject(parent)
{
    root = new osg::Group;
    setObjectName(QStringLiteral("OSGScene"));
    loadClock.start();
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

OSGElement* OSGScene::findElement(const QString& name) const
{
    const auto direct = byName.constFind(name);
    if (direct != byName.constEnd() && !direct->isEmpty())
        return direct->first();
    // Only descendants can bear the name: search below each child in turn.
    for (QObject* child : children()) {
        if (OSGElement* element = OSGElement::findElement(child, name))
            return element;
    }
    return nullptr;
}

void OSGScene::elementCreated(OSGElement* element)
{
    Filed entry;
    entry.serial = nextSerial++;
    filed.insert(element, entry);
    indexInsert(element, element->objectName());
    connect(element, &QObject::objectNameChanged, this, &OSGScene::elementRenamed);
}

void OSGScene::elementDestroyed(OSGElement* element)
{
    const auto entry = filed.constFind(element);
    if (entry == filed.constEnd())
        return;
    const int index = entry->registered;
    if (index >= 0 && index < elements.size() && elements.at(index) == element)
        elements[index] = nullptr;
    indexRemove(element);
    filed.remove(element);
}

// The scene hears of each element child's end from the element itself
// (elementDestroyed), so no connection to its destroyed() signal is needed.
void OSGScene::registerElement(OSGElement* element)
{
    const int index = elements.size();
    elements.append(element);
    if (!element)
        return;
    const auto entry = filed.find(element);
    if (entry != filed.end())
        entry->registered = index;
}

void OSGScene::elementRenamed(const QString& name)
{
    OSGElement* element = static_cast<OSGElement*>(sender());
    if (!filed.contains(element))
        return;
    indexRemove(element);
    indexInsert(element, name);
}

void OSGScene::indexInsert(OSGElement* element, const QString& name)
{
    Filed& entry = filed[element];
    entry.name = name;
    QVector<OSGElement*>& list = byName[name];
    // Elements are filed in creation order; a renamed one goes back to its place.
    const quint64 serial = entry.serial;
    auto at = std::upper_bound(list.begin(), list.end(), serial, [this](quint64 s, OSGElement* e) {
        return s < filed.value(e).serial;
    });
    list.insert(at, element);
}

void OSGScene::indexRemove(OSGElement* element)
{
    const auto entry = filed.constFind(element);
    if (entry == filed.constEnd())
        return;
    auto list = byName.find(entry->name);
    if (list == byName.end())
        return;
    list->removeOne(element);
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
    // Only regular files: a document can name a device or a pipe ("/dev/zero",
    // a FIFO) as a script, and reading one would never end.
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.read(info.size());
    // 8-bit text as Latin-1; the C-string conversion ends the text at the first
    // zero byte.
    scripts.append(QString::fromLatin1(bytes.constData()));
    scriptFiles.append(path);
}

QString OSGScene::scriptFile(int index) const
{
    return scriptFiles.value(index);
}
