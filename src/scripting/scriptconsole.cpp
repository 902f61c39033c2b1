#include "scripting/scriptconsole.h"

#include <QScriptContext>
#include <QScriptEngine>
#include <QScriptValue>

// Informational messages on as well: what a script prints is what its author
// asked to see.
Q_LOGGING_CATEGORY(veltraneScript, "veltrane.script", QtInfoMsg)

namespace {

QString joined(QScriptContext* context)
{
    QStringList parts;
    for (int i = 0; i < context->argumentCount(); ++i)
        parts << context->argument(i).toString();
    return parts.join(QLatin1Char(' '));
}

QScriptValue info(QScriptContext* context, QScriptEngine* engine)
{
    if (veltraneScript().isInfoEnabled())
        qCInfo(veltraneScript).noquote() << joined(context);
    return engine->undefinedValue();
}

QScriptValue warning(QScriptContext* context, QScriptEngine* engine)
{
    if (veltraneScript().isWarningEnabled())
        qCWarning(veltraneScript).noquote() << joined(context);
    return engine->undefinedValue();
}

}  // namespace

void ScriptConsole::install(QScriptEngine& engine)
{
    QScriptValue global = engine.globalObject();
    global.setProperty(QStringLiteral("print"), engine.newFunction(info));
    QScriptValue console = engine.newObject();
    console.setProperty(QStringLiteral("log"), engine.newFunction(info));
    console.setProperty(QStringLiteral("warn"), engine.newFunction(warning));
    global.setProperty(QStringLiteral("console"), console);
}

void ScriptConsole::reportError(const QString& file, int line, const QString& message,
                                const QStringList& backtrace)
{
    if (!veltraneScript().isWarningEnabled())
        return;
    QString text = line > 0 ? QStringLiteral("%1:%2: %3").arg(file).arg(line).arg(message)
                            : QStringLiteral("%1: %2").arg(file, message);
    for (const QString& frame : backtrace)
        text += QStringLiteral("\n    ") + frame;
    qCWarning(veltraneScript).noquote() << text;
}

// A frame reads "name(arguments) at file:line"; those of native functions and
// of the global frame below a handler, and that of a text being parsed, have a
// line number alone ("at -1").
QStringList ScriptConsole::frames(const QStringList& backtrace)
{
    QStringList kept;
    for (const QString& frame : backtrace) {
        const int at = frame.lastIndexOf(QLatin1String(" at "));
        if (at >= 0 && frame.indexOf(QLatin1Char(':'), at) >= 0)
            kept << frame;
    }
    return kept;
}
