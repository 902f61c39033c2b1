#pragma once

#include <QScriptEngine>

/// The engine of a scene on QtScript (OSGScene's `engine` member).
using SceneScriptEngine = QScriptEngine;
