#pragma once

#include "veltrane.h"

#include <QString>

#include <memory>

/// Loads the document at `path` through Veltrane::Create and tells through
/// `accepted` whether the library took it: the scene carries no other sign
/// than the object name it shows among the children of a Qt parent. The scene
/// is returned either way (never null), owned by the caller.
std::unique_ptr<IOSGScene> loadScene(const QString& path, bool* accepted);
