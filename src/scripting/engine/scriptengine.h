#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class OSGScene;
class QObject;

/// The script engine of one scene, as the library and its tests see it. The
/// engine itself (OSGScene's `engine` member) is one implementation's business
/// (src/scripting/qtscript/); everything else talks to this interface, which
/// says what scene authors get on every engine:
///
/// - the globals "qs" (with "script", "system.os" and the timers,
///   ScriptTimers), print() and "console" (ScriptConsole), and one global per
///   registered element, named after it;
/// - an object's children reached as its properties by name, and
///   findChild(name) / findChildren(name or pattern) on every object a script
///   holds. Both are the library's own (ScriptReach), not the engine's, so
///   that they hand out only what the library vouches for;
/// - connections (`signal.connect(f)`, `signal.connect(object, f)`), the
///   engine's own;
/// - UTF-8 script texts (OSGScene::loadScript);
/// - errors at load and in connected functions on "veltrane.script" with file
///   and line, the next function connected to the same signal still running;
/// - the bounds (ScriptBounds): time and memory of every run, the nesting and
///   the fan-out of the calls scripts make on the library's objects, and the
///   time of one load's scripts in all. A run past them is stopped, told, and
///   the host goes on;
/// - the deletion of library-owned objects refused (ScriptObject).
///
/// A run is one evaluation (a script at load, or evaluate() from C++) or one
/// call of a function by a signal or a timer, with everything it calls in turn.
/// Runs begin and end in the library's own calls into the engine, or in the
/// engine's own dispatch of a signal to a connected function; the
/// implementation tells the bounds of each (ScriptBounds::Run).
///
/// Ownership: one per scene, made by of() on first use and owned by the
/// scene's engine, with which it goes. It lives on the scene's thread.
class ScriptEngine {
public:
    /// What became of one evaluation.
    struct Outcome {
        bool failed = false;  // a syntax error, an exception nothing caught, or stopped
        int line = 0;         // where, when known (a stopped run may have none)
        QString message;      // the engine's message ("TypeError: ..."), or why it was stopped
    };

    /// What is added to the message of every script error the engine reports,
    /// given the file and line where it happened and the engine's message; an
    /// empty text adds nothing.
    using Explainer = std::function<QString(const QString& file, int line, const QString& message)>;

    /// The engine of `scene`, made when first asked for. Not owned.
    static ScriptEngine& of(OSGScene& scene);
    /// The engine whose run is the innermost on this thread, or null when no
    /// script runs here now.
    static ScriptEngine* running();
    /// The name of the engine that the library was built with ("QtScript").
    static QString kind();

    virtual ~ScriptEngine();

    /// Publishes "qs", print() and "console", and bounds every run from now
    /// on. Called once, before publishElements().
    virtual void install() = 0;
    /// Publishes every registered element that exists now, in registry order,
    /// each under its object name as it is now; a later one of a name replaces
    /// an earlier one, and one named "qs", "print" or "console" the library's.
    virtual void publishElements() = 0;
    /// Publishes `object` (not owned; the engine never deletes it) as the global
    /// `name`, wrapped as the elements are. For hosts and tests.
    virtual void publish(const QString& name, QObject* object) = 0;
    /// Turns the watch over the scene's connected functions off or on (on from
    /// the load). Off, a function that a signal calls runs unwatched: neither
    /// timed nor measured nor stopped, and an error in it is told without a
    /// backtrace. For measuring what the watch costs (bench/bench_keys.cpp);
    /// a host must not turn it off for scenes it does not trust.
    virtual void setWatched(bool on) = 0;
    /// Set once, before the scripts run.
    virtual void setExplainer(Explainer explainer) = 0;

    /// Evaluates `program`, the text of the script `file` (the name its errors
    /// carry), as one run; a failure is reported on "veltrane.script". A
    /// positive `timeLeftMs` less than a run's bound is this run's bound: what
    /// the scripts of a load have left in all (ScriptBounds::loadLimitMs()).
    virtual Outcome evaluate(const QString& program, const QString& file, int timeLeftMs = 0) = 0;

    /// Evaluates `program` as a run of file `file` and gives its value as a
    /// variant: numbers as double, texts, booleans, arrays as QVariantList, an
    /// object wrapping a QObject as QObject*, undefined and null as an invalid
    /// variant; a failure gives its message. A failure is reported as by
    /// evaluate() and, when `outcome` is given, stored there. For hosts and
    /// tests.
    virtual QVariant value(const QString& program, Outcome* outcome = nullptr,
                           const QString& file = QStringLiteral("<host>")) = 0;
    /// The same run, giving its value as the language's String() writes it
    /// ("2", "true", "a,b", "[object Object]", "undefined"); a failure gives
    /// its message.
    virtual QString text(const QString& program, Outcome* outcome = nullptr,
                         const QString& file = QStringLiteral("<host>")) = 0;
    /// The global `name`'s value as value() gives it; an invalid variant when
    /// there is none.
    virtual QVariant global(const QString& name) = 0;
    /// Whether a global `name` exists.
    virtual bool hasGlobal(const QString& name) = 0;
    /// The names of the enumerable globals, in the engine's order.
    virtual QStringList globalNames() = 0;
    /// Frees what no script can reach any more.
    virtual void collectGarbage() = 0;

    /// Where the innermost script frame of the current run is: its file (as it
    /// was evaluated) and line; an empty file when none is known.
    virtual void location(QString* file, int* line) const = 0;
    /// How many arguments the script passed to the native call going on (a
    /// slot or a library function), or -1 when the engine cannot tell.
    virtual int argumentCount() const = 0;
    /// What kind argument `index` of that call was, as ScriptCall names kinds,
    /// and how the script could have written it; empty when not known.
    virtual QString argumentKind(int index) const = 0;
    virtual QString argumentText(int index) const = 0;

    /// Called by the implementation as its runs begin and end on this thread;
    /// enterRun() returns the engine whose run this one interrupts, which
    /// leaveRun() is given back.
    static ScriptEngine* enterRun(ScriptEngine* engine);
    static void leaveRun(ScriptEngine* engine, ScriptEngine* outer);
    /// Forgets `engine` as the running one, as it goes.
    static void forget(ScriptEngine* engine, ScriptEngine* outer);

protected:
    ScriptEngine() = default;
};
