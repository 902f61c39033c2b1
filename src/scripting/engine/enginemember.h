#pragma once

// The type of OSGScene's `engine` member: the engine of the implementation the
// library is built with. Only that implementation's folder knows it.
#include "scripting/qtscript/sceneengine.h"
