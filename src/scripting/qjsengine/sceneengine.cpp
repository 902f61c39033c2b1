/*
 * Deletes the QJSScriptEngine child ahead of QJSEngine's own teardown.
 */
#include "scripting/qjsengine/sceneengine.h"

#include "scripting/qjsengine/qjsscriptengine.h"

SceneScriptEngine::~SceneScriptEngine()
{
    delete QJSScriptEngine::of(*this);
}
