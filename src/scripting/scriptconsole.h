#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

// What a scene's scripts say, and what goes wrong in them: category
// "veltrane.script". Script errors (with file, line and backtrace), stopped
// scripts and console.warn() are warnings; print() and console.log() are
// informational messages. Both are on by default, in every host; a host turns
// them off as any Qt category, for example with QT_LOGGING_RULES set to
// "veltrane.script*=false" (everything) or "veltrane.script.info=false" (what
// the scripts print, not their errors).
Q_DECLARE_LOGGING_CATEGORY(veltraneScript)

/// The scripts' own output and the reports of their failures, all through the
/// category above. File names are those the scripts were evaluated with: as
/// the document's path was written, "scripts/lamp.js" beside "scene.xml".
///
/// Never instantiated: all operations are static.
class ScriptConsole {
public:
    /// What the scripts' print() and console.log() write (informational), and
    /// console.warn() (a warning): their arguments as strings joined with
    /// spaces. The engine (ScriptEngine::install()) publishes those functions;
    /// an element named "print" or "console", published later, replaces them,
    /// as one named "qs" replaces "qs".
    static void print(const QString& text);
    static void warn(const QString& text);

    /// Reports a script error as "file:line: message" (without the line when it
    /// is not known), followed by `backtrace`, one frame a line, indented.
    static void reportError(const QString& file, int line, const QString& message,
                            const QStringList& backtrace = QStringList());

    /// The frames of an engine's backtrace worth showing: those in a
    /// file. Native functions, the global frame that the engine puts below
    /// every handler call and a text being parsed have no place in any.
    static QStringList frames(const QStringList& backtrace);

private:
    ScriptConsole() = delete;
};
