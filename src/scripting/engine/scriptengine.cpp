#include "scripting/engine/scriptengine.h"

namespace {

// The engine whose run is the innermost on this thread, whatever its scene.
thread_local ScriptEngine* innermost = nullptr;

}  // namespace

// ScriptEngine::of() and kind() are the implementation's (src/scripting/qtscript/).

ScriptEngine::~ScriptEngine() = default;

ScriptEngine* ScriptEngine::running()
{
    return innermost;
}

ScriptEngine* ScriptEngine::enterRun(ScriptEngine* engine)
{
    ScriptEngine* const outer = innermost;
    innermost = engine;
    return outer;
}

void ScriptEngine::leaveRun(ScriptEngine* engine, ScriptEngine* outer)
{
    if (innermost == engine)
        innermost = outer;
}

void ScriptEngine::forget(ScriptEngine* engine, ScriptEngine* outer)
{
    leaveRun(engine, outer);
}
