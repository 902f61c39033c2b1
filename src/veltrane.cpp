#include "veltrane.h"

#include "osgscene.h"
#include "scenelog.h"
#include "xml_parser.h"

#include <QFileInfo>

#include <exception>

Veltrane::Veltrane() = default;
Veltrane::Veltrane(const Veltrane&) = default;
Veltrane& Veltrane::operator=(const Veltrane&) = default;
Veltrane::~Veltrane() = default;

// The readers of a scene's files are guarded where they are called, and no
// exception is expected to get this far. Should one still do so (a reader
// throwing from a place nobody guards), the host gets the empty scene of a
// document that cannot be used instead of an exception it does not expect;
// what the load had made by then is not freed.
IOSGScene* Veltrane::Create(QString path)
{
    try {
        return XML_Parser::loadScene(path);
    } catch (const std::exception& e) {
        if (veltraneScene().isWarningEnabled())
            SceneLog::warnAt(nullptr, path, 0,
                             QStringLiteral("loading stopped: %1").arg(QString::fromLocal8Bit(e.what())));
    }
    OSGScene* scene = new OSGScene;
    const QFileInfo info(path);
    if (info.exists())
        scene->basePath = info.absolutePath();
    return scene;
}
