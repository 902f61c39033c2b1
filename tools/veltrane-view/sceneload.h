#pragma once

#include "viewoptions.h"
#include "veltrane.h"

#include <QString>
#include <QStringList>

#include <memory>

/// A scene loaded by the viewer, and what the load told.
struct LoadedScene {
    std::unique_ptr<IOSGScene> scene;  // never null
    /// Whether the library took the document: the scene's object name is
    /// "OSGStructure" then, "OSGScene" otherwise.
    bool accepted = false;
    /// The library's findings for authors during the load, and the scene keys
    /// that the viewer also uses with the given manipulator, sorted by file and
    /// line.
    QStringList findings;
};

/// Loads the document at `path` through Veltrane::Create with the findings
/// switched on. A termination signal during the load ends the process.
LoadedScene loadScene(const QString& path,
                      ViewOptions::Manipulator manipulator = ViewOptions::Trackball);

/// "scene.xml: 3 findings; run with --check to list them", or an empty string
/// when there are none.
QString findingsSummary(const QString& path, int count);
