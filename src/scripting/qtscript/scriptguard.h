#pragma once

#include "scripting/engine/scriptengine.h"

#include <QHash>
#include <QObject>
#include <QScriptValue>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>

class GuardAgent;
class QEvent;
class QScriptContext;
class QScriptEngine;

/// Bounds what the scripts of one scene may cost the host, and reports what
/// goes wrong in them (ScriptConsole), whether they run while the scene loads
/// or later, in a function connected to a signal.
///
/// A run is one evaluation at load, or one call of a connected function by a
/// signal, with everything it calls in turn. Each run:
///
/// - may take ScriptBounds::timeLimitMs() (5 s unless VELTRANE_SCRIPT_SECONDS
///   says otherwise), or less at load, when the load's scripts have less left
///   (evaluate());
/// - may, together with the scene's other runs, keep what makes the process's
///   resident memory grow by ScriptBounds::memoryLimitBytes() (256 MB unless
///   VELTRANE_SCRIPT_MEGABYTES says otherwise). What the scene's scripts keep
///   is the process's growth from the first run after a quiet spell (sampled
///   as it begins) to the first sample of the watchdog (every 2 ms) that finds
///   no run going and none begun since the one before, summed over the
///   scene's life, so that runs count however short each is. Past the bound,
///   the run that makes the process grow is stopped, and every later
///   connected function or timer call stops at its first statement while the
///   scripts keep that much; the first such stop is told, the later ones not.
///   The measure is the whole process's: what other threads allocate in those
///   spells counts too, and one native call can pass the bound before the
///   next statement is reached (a join() that would is refused before it
///   begins, QtScriptEngine).
///
/// A run past either bound is stopped with the engine's own abortEvaluation(),
/// at every statement it still reaches, reported with its file, line and the
/// bound once it has ended, and the scene goes on: the next script at load,
/// the next handler of the same signal, later signals. What the stopped script
/// had done and kept stays.
///
/// How a run is watched: a process-wide watchdog thread notes when each run
/// passes its time, and samples the process's resident memory every 2 ms
/// while runs are going. The engine's agent (QScriptEngineAgent) looks at the
/// watchdog's verdict at every statement and stops the run there, on its own
/// thread, without the event loop. A loop without statements in its body
/// (`while (true) {}`) reaches no statement: for it, 100 ms after the verdict,
/// the watchdog turns on the engine's event processing (its only call into
/// the engine, which does not block and writes two settings the engine reads
/// between loop iterations), and posts an event to the guard that stops the
/// run when the engine next lets the thread's events through, within about a
/// second. That event is posted with high priority, and every script run that
/// the thread's other events start meanwhile is stopped at its first
/// statement; the engine's event processing is turned off again when the run
/// ends. A thread without an event dispatcher (one not started by Qt) cannot
/// have such a loop stopped, nor can a run blocked inside a slot it called.
/// A run that still goes on 100 ms after a statement saw the verdict (a
/// connected function, where the engine ignores the abort) is stopped the same
/// way.
///
/// An exception that a connected function throws is reported when it happens,
/// with the function's backtrace, and cleared, so that the next function
/// connected to the same signal still runs.
///
/// Lives on the engine's thread, as a Qt child of the engine.
class ScriptGuard : public QObject {
    Q_OBJECT
public:
    /// Guards `engine` (not owned; the guard becomes its Qt child) from now on,
    /// and installs the engine's agent (owned by the engine). One guard per
    /// engine; `owner` is the scene's ScriptEngine, told as running while a
    /// run goes on.
    ScriptGuard(QScriptEngine& engine, ScriptEngine& owner);
    ~ScriptGuard() override;

    using Outcome = ScriptEngine::Outcome;

    /// Evaluates `program`, the text of the script `file` (the name its errors
    /// carry), as one run. A failure is reported through "veltrane.script".
    /// The value it gave goes to `result`, when given.
    /// A positive `timeLeftMs` less than the run's bound is its bound instead:
    /// what the load's scripts have left in all.
    Outcome evaluate(const QString& program, const QString& file, QScriptValue* result = nullptr,
                     int timeLeftMs = 0);

    /// Calls `function` with `arguments` and the global object as `this`, as
    /// one run bounded as a connected function is (a timer's callback). An
    /// exception it throws is reported and cleared.
    void call(const QScriptValue& function, const QScriptValueList& arguments = QScriptValueList());

    /// What is added to the message of every script error the guard reports,
    /// given the file and line where it happened and the engine's message; an
    /// empty text adds nothing. Set once, before the scripts run.
    using Explainer = ScriptEngine::Explainer;
    void setExplainer(Explainer explainer);

    /// Detaches the engine's agent (off) or attaches it again (on): see
    /// ScriptEngine::setWatched().
    void setWatching(bool on);

    /// The guard whose run is the innermost on this thread, whatever its
    /// engine, or null when no script runs here now.
    static ScriptGuard* running();
    /// Where the innermost script frame of the current run is: its file (as
    /// it was evaluated) and line; an empty file when none is known.
    void location(QString* file, int* line) const;
    /// The innermost context of the engine: during a call that a script makes
    /// to a slot or a native function, that call's, with its arguments as the
    /// script passed them. Not owned.
    QScriptContext* currentContext() const;

protected:
    bool event(QEvent* event) override;

private slots:
    void handlerException(const QScriptValue& exception);

private:
    friend class GuardAgent;
    friend struct Watchdog;

    enum Verdict { Running = 0, TooLong = 1, TooMuchMemory = 2 };

    void enter();
    void leave();
    void beginRun();
    void endRun();
    void stop(bool fromEvent);
    void clearAbort();
    void recordThrow(const QScriptValue& exception);
    // Called by the watchdog, under its lock; may bring `next` forward.
    void watch(std::chrono::steady_clock::time_point now, qint64 resident,
               std::chrono::steady_clock::time_point* next);
    // The innermost frames of the engine's stack, for a report.
    QStringList backtrace() const;
    // The innermost script file and line on the engine's stack, for a report.
    void where(QString* file, int* line) const;
    // What the explainer adds to `message`.
    QString explained(const QString& file, int line, const QString& message) const;

    QScriptEngine& engine;
    ScriptEngine& owner;
    ScriptEngine* outerEngine = nullptr;  // the engine whose run this one interrupts
    GuardAgent* agent;  // owned by the engine
    const int limitMs;
    const qint64 limitBytes;

    // The engine's thread only.
    int depth = 0;  // nested function calls of the run going on; 0 between runs
    bool stopped = false;  // the current (or last) run was stopped and reported
    bool aborted = false;  // the engine was told to abort the current (or last) run
    bool stopReported = false;  // the stop was told, as the run ended
    bool memoryReported = false;  // a run was told stopped for the scene's memory
    int memoryStopsUntold = 0;    // runs stopped for it since, not told again
    QString stopMessage;
    QString stopFile;
    int stopLine = 0;
    QStringList stopBacktrace;
    int nextLimitMs = 0;  // the bound evaluate() gives the next run, when less
    bool nextIsEvaluation = false;  // the next run is evaluate()'s
    int runLimitMs = 0;   // the current run's bound
    bool runLimitIsLoads = false;  // that bound is what the load had left
    Explainer explainer;
    qint64 lastScript = -1;  // where the last statement was
    int lastLine = 0;
    QScriptValue thrown;  // the last exception no handler caught, and where
    QStringList thrownBacktrace;
    QString thrownFile;
    int thrownLine = 0;
    ScriptGuard* outer = nullptr;  // the run of another engine this one interrupts

    QHash<qint64, QString> files;  // the file of each script the engine holds

    // Set by the watchdog, read at every statement.
    std::atomic<int> verdict{Running};
    // Set when a statement saw the verdict.
    std::atomic<bool> verdictSeen{false};

    // Under the watchdog's lock.
    quint64 run = 0;  // the serial number of the current run
    std::chrono::steady_clock::time_point runStart;
    std::chrono::steady_clock::time_point verdictTime;
    bool runGoing = false;
    bool ranSinceSample = false;  // a run began since the watchdog's last sample
    bool windowOpen = false;  // runs went on since the last quiet spell
    qint64 windowBase = 0;    // the process's resident memory as the first of them began
    qint64 lastResident = 0;  // the latest sample since
    qint64 runBase = 0;       // the latest sample as the current run began
    qint64 spent = 0;         // what the scene's runs kept until that spell
    std::chrono::steady_clock::time_point seenTime;  // when the watchdog found the verdict seen
    bool eventsOn = false;  // the watchdog turned on the engine's event processing
    std::chrono::steady_clock::time_point posted;  // when it last posted a StopEvent
};
