#pragma once

#include "scripting/noengine/noscriptengine.h"

/// The engine of a scene in the Qt 6 build until it has one (OSGScene's
/// `engine` member): an engine that runs no script.
using SceneScriptEngine = NoScriptEngine;
