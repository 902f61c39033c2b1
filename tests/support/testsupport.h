#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class IOSGScene;
class OSGScene;

namespace testsupport {

/// Writes `contents` to `relative` below `dir`, creating folders; returns the
/// absolute path.
QString writeFile(const QTemporaryDir& dir, const QString& relative, const QByteArray& contents);

/// A document with root "OSGStructure" around `body`.
QByteArray sceneDocument(const QByteArray& body);

/// Runs the Qt event loop for `ms` milliseconds.
void spin(int ms);

struct SceneDeleter {
    void operator()(IOSGScene* scene) const;
};
using ScenePtr = std::unique_ptr<IOSGScene, SceneDeleter>;

/// Loads the document at `path` through the public entry point.
ScenePtr load(const QString& path);

/// The scene behind the interface (the library's only implementation).
OSGScene* impl(IOSGScene* scene);

}  // namespace testsupport
