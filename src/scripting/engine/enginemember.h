#pragma once

#include <QtGlobal>

// The type of OSGScene's `engine` member: the engine of the implementation the
// library is built with. Only that implementation's folder knows it. The Qt 6
// build has no engine yet: its stand-in is src/scripting/noengine/.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include "scripting/qtscript/sceneengine.h"
#else
#include "scripting/noengine/sceneengine.h"
#endif
