#include "scripting/scriptconsole.h"

// Informational messages on as well: what a script prints is what its author
// asked to see.
Q_LOGGING_CATEGORY(veltraneScript, "veltrane.script", QtInfoMsg)

void ScriptConsole::print(const QString& text)
{
    if (veltraneScript().isInfoEnabled())
        qCInfo(veltraneScript).noquote() << text;
}

void ScriptConsole::warn(const QString& text)
{
    if (veltraneScript().isWarningEnabled())
        qCWarning(veltraneScript).noquote() << text;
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
