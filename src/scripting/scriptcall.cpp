/*
 * Answers a slot's questions about the script calling it by asking the engine running on the
 * current thread, anew each time, so no state is kept here. With no engine running, the queries
 * give neutral values and refuse() does nothing. refuse() builds its message from the engine's
 * arguments and location, and the receiver's path().
 */
#include "scripting/scriptcall.h"

#include "osgelement.h"
#include "osgscene.h"
#include "scenelog.h"
#include "scripting/scriptconsole.h"
#include "scripting/engine/scriptengine.h"

bool ScriptCall::fromScript()
{
    return ScriptEngine::running() != nullptr;
}

int ScriptCall::argumentCount()
{
    const ScriptEngine* engine = ScriptEngine::running();
    return engine ? engine->argumentCount() : 0;
}

QString ScriptCall::argumentKind(int index)
{
    const ScriptEngine* engine = ScriptEngine::running();
    return engine ? engine->argumentKind(index) : QString();
}

void ScriptCall::refuse(const QObject* receiver, const char* method, const QString& problem)
{
    const ScriptEngine* engine = ScriptEngine::running();
    if (!engine)
        return;
    // The findings of the load that makes the receiver, while it runs.
    SceneLog* const findings = OSGElement::findingsOf(receiver);
    // Returns before any argument is formatted when neither category would show the message.
    if (!veltraneScript().isWarningEnabled() && !(findings && veltraneScene().isWarningEnabled()))
        return;
    QStringList arguments;
    for (int i = 0; i < engine->argumentCount(); ++i)
        arguments << engine->argumentText(i);
    QString file;
    int line = 0;
    engine->location(&file, &line);
    // The three texts are filled in one pass, so a "%1" inside a script's argument stays as it is.
    const QString call =
        QStringLiteral("%1.%2(%3)")
            .arg(path(receiver), QLatin1String(method), arguments.join(QStringLiteral(", ")));
    ScriptConsole::reportError(file, line, call + QStringLiteral(": ") + problem);
    // A call made while the scene loads is a finding as well.
    if (findings && veltraneScene().isWarningEnabled())
        SceneLog::warnAt(findings, file, line, call + QStringLiteral(": ") + problem);
}

QString ScriptCall::oneOf(const QString& given, const QStringList& words)
{
    QString list;
    for (int i = 0; i < words.size(); ++i) {
        // For three words, i = 1 adds ", " and i = 2, the last, adds " or ": "A, B or C".
        if (i > 0)
            list += i + 1 == words.size() ? QStringLiteral(" or ") : QStringLiteral(", ");
        list += words.at(i);
    }
    return list + SceneLog::didYouMean(given, words);
}

QString ScriptCall::path(const QObject* receiver)
{
    QStringList names;
    // Climbs from the receiver, prepending names, and stops before the scene, whose name is left
    // out; a null receiver gives an empty text.
    for (const QObject* object = receiver; object && !qobject_cast<const OSGScene*>(object);
         object = object->parent())
        names.prepend(object->objectName());
    return names.join(QLatin1Char('.'));
}
