#pragma once

#include <QJSEngine>

/// The engine of a scene on QJSEngine (OSGScene's `engine` member): a
/// QJSEngine that lets the library's implementation (QJSScriptEngine, its Qt
/// child) go first, while the engine still holds the values it keeps.
class SceneScriptEngine : public QJSEngine {
public:
    SceneScriptEngine() = default;
    ~SceneScriptEngine() override;
};
