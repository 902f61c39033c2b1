/*
 * Answers the script engine interface without running anything: evaluations report success and
 * give an invalid variant or a null text.
 */
#include "scripting/noengine/noscriptengine.h"

#include "osgscene.h"

ScriptEngine& ScriptEngine::of(OSGScene& scene)
{
    // The scene's member is itself the ScriptEngine, so nothing is made here.
    return scene.engine;
}

QString ScriptEngine::kind()
{
    return QStringLiteral("none");
}

QVariant NoScriptEngine::value(const QString&, Outcome* outcome, const QString&)
{
    if (outcome)
        *outcome = Outcome();
    return QVariant();
}

QString NoScriptEngine::text(const QString&, Outcome* outcome, const QString&)
{
    if (outcome)
        *outcome = Outcome();
    return QString();
}

void NoScriptEngine::location(QString* file, int* line) const
{
    if (file)
        file->clear();
    if (line)
        *line = 0;
}
