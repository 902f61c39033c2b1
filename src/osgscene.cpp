#include "osgscene.h"

#include "osgelement.h"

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
