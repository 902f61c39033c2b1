#pragma once

#include <QtGlobal>

// The type of OSGScene's `engine` member: the engine of the implementation the
// library is built with. Only that implementation's folder knows it.
#if defined(VELTRANE_SCRIPT_QJSENGINE)
#include "scripting/qjsengine/sceneengine.h"
#else
#include "scripting/qtscript/sceneengine.h"
#endif
