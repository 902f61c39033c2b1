#include "sceneload.h"

#include <QObject>

std::unique_ptr<IOSGScene> loadScene(const QString& path, bool* accepted)
{
    std::unique_ptr<IOSGScene> scene(Veltrane::Create(path));
    QObject probe;
    scene->setParentObject(&probe);
    *accepted = probe.findChild<QObject*>(QStringLiteral("OSGStructure"),
                                          Qt::FindDirectChildrenOnly) != nullptr;
    // Back to no parent: the probe would delete the scene on its way out.
    scene->setParentObject(nullptr);
    return scene;
}
