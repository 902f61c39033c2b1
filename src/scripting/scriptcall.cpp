#include "scripting/scriptcall.h"

#include "osgelement.h"
#include "osgscene.h"
#include "scenelog.h"
#include "scripting/scriptconsole.h"
#include "scripting/scriptguard.h"

#include <QScriptContext>
#include <QScriptValue>

namespace {

// The context of the call a running script makes now: the slot's own, which
// the engine pushes for every native call. Null when no script runs.
QScriptContext* callContext()
{
    ScriptGuard* guard = ScriptGuard::running();
    return guard ? guard->currentContext() : nullptr;
}

// An argument as the script could have written it.
QString written(const QScriptValue& value)
{
    if (value.isString())
        return QLatin1Char('"') + value.toString() + QLatin1Char('"');
    if (value.isQObject()) {
        const QObject* object = value.toQObject();
        return object ? ScriptCall::path(object) : QStringLiteral("null");
    }
    if (value.isFunction())
        return QStringLiteral("function");
    if (value.isArray())
        return QStringLiteral("[...]");
    if (value.isObject())
        return QStringLiteral("{...}");
    return value.toString();
}

}  // namespace

bool ScriptCall::fromScript()
{
    return ScriptGuard::running() != nullptr;
}

int ScriptCall::argumentCount()
{
    QScriptContext* context = callContext();
    return context ? context->argumentCount() : 0;
}

QString ScriptCall::argumentKind(int index)
{
    QScriptContext* context = callContext();
    if (!context || index < 0 || index >= context->argumentCount())
        return QString();
    const QScriptValue value = context->argument(index);
    if (value.isString())
        return QStringLiteral("string");
    if (value.isNumber())
        return QStringLiteral("number");
    if (value.isBool())
        return QStringLiteral("boolean");
    if (value.isUndefined())
        return QStringLiteral("undefined");
    if (value.isNull() || (value.isQObject() && !value.toQObject()))
        return QStringLiteral("null");
    if (value.isFunction())
        return QStringLiteral("function");
    if (value.isQObject() && qobject_cast<OSGElement*>(value.toQObject()))
        return QStringLiteral("element");
    return QStringLiteral("object");
}

void ScriptCall::refuse(const QObject* receiver, const char* method, const QString& problem)
{
    ScriptGuard* guard = ScriptGuard::running();
    if (!guard)
        return;
    // The findings of the load that makes the receiver, while it runs.
    SceneLog* const findings = OSGElement::findingsOf(receiver);
    if (!veltraneScript().isWarningEnabled() && !(findings && veltraneScene().isWarningEnabled()))
        return;
    QStringList arguments;
    if (QScriptContext* context = guard->currentContext()) {
        for (int i = 0; i < context->argumentCount(); ++i)
            arguments << written(context->argument(i));
    }
    QString file;
    int line = 0;
    guard->location(&file, &line);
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
        if (i > 0)
            list += i + 1 == words.size() ? QStringLiteral(" or ") : QStringLiteral(", ");
        list += words.at(i);
    }
    return list + SceneLog::didYouMean(given, words);
}

QString ScriptCall::path(const QObject* receiver)
{
    QStringList names;
    for (const QObject* object = receiver; object && !qobject_cast<const OSGScene*>(object);
         object = object->parent())
        names.prepend(object->objectName());
    return names.join(QLatin1Char('.'));
}
