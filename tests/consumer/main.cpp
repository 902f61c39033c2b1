// Loads a scene through the installed library and reaches an element through
// the Qt object tree only. Prints what it found; exits non-zero on a mismatch.
#include <veltrane.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <osg/Group>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    QObject holder;
    IOSGScene* scene = Veltrane::Create(QString::fromLocal8Bit(argv[1]));
    scene->setParentObject(&holder);
    QObject* sceneObject = holder.findChild<QObject*>(QStringLiteral("OSGStructure"));
    QObject* element = sceneObject ? sceneObject->findChild<QObject*>(QString::fromLocal8Bit(argv[2])) : nullptr;
    QString type;
    if (!element || !QMetaObject::invokeMethod(element, "getType", Q_RETURN_ARG(QString, type)))
        return 1;
    std::printf("children %u type %s\n", scene->getRootGroup()->getNumChildren(), qPrintable(type));
    return 0;
}
