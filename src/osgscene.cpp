#include "osgscene.h"

#include "osgelement.h"

#include <QFile>
#include <QFileInfo>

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
    const QByteArray bytes = file.read(info.size());
    // 8-bit text as Latin-1; the C-string conversion ends the text at the first
    // zero byte.
    scripts.append(QString::fromLatin1(bytes.constData()));
}
