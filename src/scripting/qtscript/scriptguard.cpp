#include "scripting/qtscript/scriptguard.h"

#include "scripting/engine/scriptbounds.h"
#include "scripting/scriptconsole.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaMethod>
#include <QScriptContext>
#include <QScriptContextInfo>
#include <QScriptEngine>
#include <QScriptEngineAgent>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// Scripts allocate as fast as 2 GB a second; a sample every 2 ms lets a run
// pass its bound by a few megabytes at most, and costs the watchdog a few
// microseconds each, only while runs go on.
constexpr auto sampleInterval = std::chrono::milliseconds(2);
// How long the agent has to stop a run at a statement before the watchdog
// takes the way through the event loop.
constexpr auto statementGrace = std::chrono::milliseconds(100);
// How often the engine lets events through while a loop without statements is
// being stopped.
constexpr int stoppingEventsInterval = 20;
// What a run may add to the process, once the scene's scripts keep more than
// their bound, before it is taken for the one that grows it: the samples'
// noise, and what the engine allocates to run anything (at least; a sixteenth
// of the bound when that is more).
constexpr qint64 growthSlack = qint64(1) << 20;


// The run of a guard on this thread that is innermost, whatever its engine.
thread_local ScriptGuard* innermost = nullptr;

class StopEvent : public QEvent {
public:
    explicit StopEvent(quint64 run) : QEvent(type()), run(run) {}
    static QEvent::Type type()
    {
        static const QEvent::Type registered = QEvent::Type(QEvent::registerEventType());
        return registered;
    }
    const quint64 run;
};

QString seconds(int ms)
{
    return QString::number(ms / 1000.0, 'g', 6);
}

}  // namespace

// Every guard with a run going, watched on a thread of the process's own.
struct Watchdog {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<ScriptGuard*> running;
    bool started = false;
    bool idle = false;  // waiting for a run to begin, without a deadline

    static Watchdog& instance()
    {
        // Never destroyed: the thread may still wait on it while the process exits.
        static Watchdog* const watchdog = new Watchdog;
        return *watchdog;
    }

    // Under `mutex`.
    void add(ScriptGuard* guard)
    {
        running.push_back(guard);
        if (!started) {
            started = true;
            std::thread(&Watchdog::main, this).detach();
        } else if (idle) {
            wake.notify_one();
        }
    }

    void main()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (running.empty()) {
                idle = true;
                wake.wait(lock, [this] { return !running.empty(); });
                idle = false;
            }
            const Clock::time_point now = Clock::now();
            const qint64 resident = ScriptBounds::residentBytes();
            Clock::time_point next = now + sampleInterval;
            for (ScriptGuard* guard : running)
                guard->watch(now, resident, &next);
            // A guard whose runs ended and whose window closed is not watched
            // until its next run.
            running.erase(std::remove_if(running.begin(), running.end(),
                                         [](const ScriptGuard* guard) { return !guard->windowOpen; }),
                          running.end());
            wake.wait_until(lock, next);
        }
    }
};

// The engine's agent: runs begin and end with the outermost function call (an
// evaluation counts as one), the watchdog's verdict is looked at with every
// statement, and an exception that nothing will catch is noted where it is
// thrown, the one place where its backtrace is still there to take.
class GuardAgent : public QScriptEngineAgent {
public:
    GuardAgent(QScriptEngine* engine, ScriptGuard* guard) : QScriptEngineAgent(engine), guard(guard) {}

    // The engine's private part outlives its Qt children, the guard among
    // them, and unloads its scripts then.
    void detach() { guard = nullptr; }

    void scriptLoad(qint64 id, const QString&, const QString& fileName, int) override
    {
        if (guard)
            guard->files.insert(id, fileName);
    }
    void scriptUnload(qint64 id) override
    {
        if (guard)
            guard->files.remove(id);
    }

    void functionEntry(qint64) override
    {
        if (guard)
            guard->enter();
    }
    void functionExit(qint64, const QScriptValue&) override
    {
        if (guard)
            guard->leave();
    }

    void positionChange(qint64 scriptId, int lineNumber, int) override
    {
        if (!guard)
            return;
        guard->lastScript = scriptId;
        guard->lastLine = lineNumber;
        // Every statement of a run past its bound stops it again: a script
        // may catch what is thrown, and the engine ignores the abort outside
        // an evaluation.
        if (guard->verdict.load(std::memory_order_relaxed) != ScriptGuard::Running)
            guard->stop(false);
    }

    void exceptionThrow(qint64, const QScriptValue& exception, bool hasHandler) override
    {
        if (guard && !hasHandler)
            guard->recordThrow(exception);
    }

private:
    ScriptGuard* guard;  // a Qt child of the engine that owns this agent
};

ScriptGuard::ScriptGuard(QScriptEngine& engine, ScriptEngine& owner)
    : QObject(&engine),
      engine(engine),
      owner(owner),
      limitMs(ScriptBounds::timeLimitMs()),
      limitBytes(ScriptBounds::memoryLimitBytes())
{
    agent = new GuardAgent(&engine, this);
    engine.setAgent(agent);
    connect(&engine, &QScriptEngine::signalHandlerException, this, &ScriptGuard::handlerException);
}

ScriptGuard::~ScriptGuard()
{
    agent->detach();
    Watchdog& watchdog = Watchdog::instance();
    const std::lock_guard<std::mutex> lock(watchdog.mutex);
    watchdog.running.erase(std::remove(watchdog.running.begin(), watchdog.running.end(), this),
                           watchdog.running.end());
    if (innermost == this) {
        innermost = outer;
        ScriptEngine::forget(&owner, outerEngine);
    }
}

ScriptGuard::Outcome ScriptGuard::evaluate(const QString& program, const QString& file, QScriptValue* given,
                                           int timeLeftMs)
{
    nextLimitMs = timeLeftMs;
    nextIsEvaluation = true;
    engine.clearExceptions();
    thrown = QScriptValue();
    enter();
    const QScriptValue result = engine.evaluate(program, file, 1);
    // The run ends with the evaluation, whatever calls the agent saw.
    depth = 1;
    leave();
    if (given)
        *given = result;

    Outcome outcome;
    if (stopped) {
        outcome.failed = true;
        outcome.line = stopLine;
        outcome.message = stopMessage;
        clearAbort();
        // What the stopped script left unreachable goes now, not at some
        // later allocation.
        engine.collectGarbage();
        return outcome;
    }
    if (!engine.hasUncaughtException())
        return outcome;
    outcome.failed = true;
    outcome.message = result.toString();
    outcome.line = result.property(QStringLiteral("lineNumber")).toInt32();
    if (outcome.line <= 0)
        outcome.line = engine.uncaughtExceptionLineNumber();
    const bool known = thrown.isValid() && thrown.strictlyEquals(result);
    if (outcome.line <= 0 && known)
        outcome.line = thrownLine;
    outcome.message += explained(file, outcome.line, outcome.message);
    ScriptConsole::reportError(file, outcome.line, outcome.message,
                               known ? thrownBacktrace : QStringList());
    engine.clearExceptions();
    return outcome;
}

void ScriptGuard::call(const QScriptValue& function, const QScriptValueList& arguments)
{
    engine.clearExceptions();
    thrown = QScriptValue();
    enter();
    const QScriptValue result = QScriptValue(function).call(engine.globalObject(), arguments);
    depth = 1;
    leave();
    if (stopped) {
        clearAbort();
        engine.collectGarbage();
        return;
    }
    if (engine.hasUncaughtException())
        handlerException(engine.uncaughtException());
    else if (result.isError())
        engine.clearExceptions();
}

void ScriptGuard::setExplainer(Explainer explainer)
{
    this->explainer = std::move(explainer);
}

void ScriptGuard::setWatching(bool on)
{
    if (depth == 0)
        engine.setAgent(on ? agent : nullptr);
}

ScriptGuard* ScriptGuard::running()
{
    return innermost;
}

void ScriptGuard::location(QString* file, int* line) const
{
    where(file, line);
}

QScriptContext* ScriptGuard::currentContext() const
{
    return engine.currentContext();
}

QString ScriptGuard::explained(const QString& file, int line, const QString& message) const
{
    return explainer ? explainer(file, line, message) : QString();
}

void ScriptGuard::enter()
{
    if (depth++ == 0)
        beginRun();
}

void ScriptGuard::leave()
{
    if (depth > 0 && --depth == 0)
        endRun();
}

void ScriptGuard::beginRun()
{
    stopped = false;
    stopReported = false;
    aborted = false;
    stopMessage.clear();
    stopFile.clear();
    stopLine = 0;
    stopBacktrace.clear();
    lastScript = -1;
    lastLine = 0;
    outer = innermost;
    innermost = this;
    outerEngine = ScriptEngine::enterRun(&owner);
    runLimitMs = nextLimitMs > 0 ? std::min(limitMs, nextLimitMs) : limitMs;
    runLimitIsLoads = nextLimitMs > 0 && nextLimitMs < limitMs;
    nextLimitMs = 0;
    const bool evaluation = nextIsEvaluation;
    nextIsEvaluation = false;
    Watchdog& watchdog = Watchdog::instance();
    const std::lock_guard<std::mutex> lock(watchdog.mutex);
    ++run;
    runStart = Clock::now();
    runGoing = true;
    ranSinceSample = true;
    // What the process holds as the first run after a quiet spell begins is
    // the baseline of what the runs until the next quiet spell keep.
    if (!windowOpen) {
        windowOpen = true;
        windowBase = ScriptBounds::residentBytes();
        lastResident = windowBase;
    }
    // An evaluation's own growth is measured from now; a connected function's
    // from the latest sample (it is stopped at once when the scene is past its
    // bound anyway), which spares every key press a read of the process's size.
    runBase = evaluation ? ScriptBounds::residentBytes() : lastResident;
    // A scene whose scripts keep more than the bound already runs no more
    // connected functions or timers, which could add to it at every key press
    // however short each is: such a run stops at its first statement. The
    // scripts of a load and the host's evaluations are measured as they go.
    const bool spentAlready = !evaluation && spent + (lastResident - windowBase) > limitBytes;
    verdict.store(spentAlready ? TooMuchMemory : Running, std::memory_order_relaxed);
    verdictTime = runStart;
    verdictSeen.store(false, std::memory_order_relaxed);
    seenTime = Clock::time_point();
    eventsOn = false;
    if (std::find(watchdog.running.begin(), watchdog.running.end(), this) == watchdog.running.end())
        watchdog.add(this);
}

void ScriptGuard::endRun()
{
    {
        Watchdog& watchdog = Watchdog::instance();
        const std::lock_guard<std::mutex> lock(watchdog.mutex);
        runGoing = false;
        if (eventsOn) {
            engine.setProcessEventsInterval(-1);
            eventsOn = false;
        }
    }
    // Told once the run has ended, not when it was told to.
    if (stopped && !stopReported) {
        stopReported = true;
        const bool memory = stopMessage.contains(QLatin1String("VELTRANE_SCRIPT_MEGABYTES"));
        if (!memory || !memoryReported)
            ScriptConsole::reportError(stopFile, stopLine, stopMessage, stopBacktrace);
        else
            ++memoryStopsUntold;
        memoryReported = memoryReported || memory;
    }
    if (innermost == this)
        innermost = outer;
    outer = nullptr;
    ScriptEngine::leaveRun(&owner, outerEngine);
    outerEngine = nullptr;
}

// What the scene's scripts keep is what the process grew by while they ran:
// from the first run after a quiet spell (its baseline, sampled as it began)
// to the first sample that finds no run going and none begun since the one
// before, and so counts runs however short. Memory given back meanwhile counts
// against what was taken; what other threads of the process allocate in those
// spells counts too.
void ScriptGuard::watch(Clock::time_point now, qint64 resident, Clock::time_point* next)
{
    if (!windowOpen)
        return;
    lastResident = resident;
    const qint64 kept = std::max<qint64>(0, spent + resident - windowBase);
    if (!runGoing) {
        if (!ranSinceSample) {
            spent = kept;
            windowOpen = false;
        }
        ranSinceSample = false;
        return;
    }
    ranSinceSample = false;
    if (verdict.load(std::memory_order_relaxed) == Running) {
        const Clock::time_point deadline = runStart + std::chrono::milliseconds(runLimitMs);
        if (now >= deadline)
            verdict.store(TooLong, std::memory_order_relaxed);
        // Past the bound, the run that makes the process grow is stopped, not
        // one that only finds what earlier runs keep.
        else if (kept > limitBytes && resident > runBase + std::max(growthSlack, limitBytes / 16))
            verdict.store(TooMuchMemory, std::memory_order_relaxed);
        else
            *next = std::min(*next, deadline);
        if (verdict.load(std::memory_order_relaxed) != Running)
            verdictTime = now;
        else
            return;
    }
    // A statement saw the verdict: the run stops at its next statement, or
    // at the engine's next look between loop iterations. One that goes on
    // regardless (a connected function, where the engine ignores the abort)
    // is stopped through the event loop as well.
    if (verdictSeen.load(std::memory_order_relaxed)) {
        if (seenTime == Clock::time_point())
            seenTime = now;
        if (now < seenTime + statementGrace) {
            *next = std::min(*next, seenTime + statementGrace);
            return;
        }
    } else if (now < verdictTime + statementGrace) {
        *next = std::min(*next, verdictTime + statementGrace);
        return;
    }
    // No statement came: a loop without any. The engine looks at these
    // settings between loop iterations; the event posted then stops the run,
    // and is posted again while it goes on (a script may catch what it throws).
    if (!eventsOn) {
        eventsOn = true;
        engine.setProcessEventsInterval(stoppingEventsInterval);
    } else if (now < posted + statementGrace) {
        *next = std::min(*next, posted + statementGrace);
        return;
    }
    posted = now;
    *next = std::min(*next, posted + statementGrace);
    QCoreApplication::postEvent(this, new StopEvent(run), Qt::HighEventPriority);
}

bool ScriptGuard::event(QEvent* event)
{
    if (event->type() == StopEvent::type()) {
        if (depth > 0 && static_cast<StopEvent*>(event)->run == run &&
            verdict.load(std::memory_order_relaxed) != Running)
            stop(true);
        return true;
    }
    return QObject::event(event);
}

// At a statement the engine takes abortEvaluation(), which no script can
// catch, at its next look between loop iterations, or at once in an evaluation
// (it is told once). From the event loop, within a connected function, the
// engine is not evaluating in its own sense and ignores abortEvaluation(); the
// exception thrown into the running function ends it, or, when the script
// catches it, the abort at its next statement.
void ScriptGuard::stop(bool fromEvent)
{
    if (!fromEvent) {
        verdictSeen.store(true, std::memory_order_relaxed);
        aborted = true;
    }
    if (!stopped) {
        stopped = true;
        if (verdict.load(std::memory_order_relaxed) != TooLong)
            stopMessage = QStringLiteral("the scene's scripts made the process grow by more than %1 MB "
                                         "(VELTRANE_SCRIPT_MEGABYTES); the script was stopped, and while they keep "
                                         "that much, the scene's connected functions and timers do not run")
                              .arg(QString::number(limitBytes / double(1 << 20), 'g', 6));
        else if (runLimitIsLoads)
            stopMessage = QStringLiteral("the scene's scripts ran for more than %1 s at load in all "
                                         "(VELTRANE_SCRIPT_LOAD_SECONDS); the script was stopped")
                              .arg(seconds(ScriptBounds::loadLimitMs()));
        else
            stopMessage = QStringLiteral("the script ran for more than %1 s (VELTRANE_SCRIPT_SECONDS) and was stopped")
                              .arg(seconds(limitMs));
        where(&stopFile, &stopLine);
        stopBacktrace = backtrace();
    }
    engine.abortEvaluation(engine.currentContext()->throwError(stopMessage));
}

// The engine keeps an abort that it took outside an evaluation, and would
// abort every later connected function at its first loop with it; an empty
// evaluation clears it.
void ScriptGuard::clearAbort()
{
    if (!aborted)
        return;
    aborted = false;
    engine.clearExceptions();
    engine.evaluate(QString());
    engine.clearExceptions();
}

void ScriptGuard::where(QString* file, int* line) const
{
    *file = QString();
    *line = 0;
    for (QScriptContext* context = engine.currentContext(); context; context = context->parentContext()) {
        const QScriptContextInfo info(context);
        if (info.fileName().isEmpty())
            continue;
        *file = info.fileName();
        // The statement the agent saw last is where the innermost function is;
        // the engine's own idea of the line lags behind in a running loop.
        *line = info.scriptId() == lastScript && lastLine > 0 ? lastLine : info.lineNumber();
        return;
    }
    // Between loop iterations, as the engine lets events through, the stack
    // shows no script; the last statement still says where.
    *file = files.value(lastScript);
    *line = lastLine;
}

// The engine tells of an exception again at every frame it unwinds without
// a handler; only the first time is where it was thrown.
void ScriptGuard::recordThrow(const QScriptValue& exception)
{
    if (thrown.isValid() && thrown.strictlyEquals(exception))
        return;
    thrown = exception;
    thrownBacktrace = backtrace();
    where(&thrownFile, &thrownLine);
}

QStringList ScriptGuard::backtrace() const
{
    // A recursion that ran out of stack has thousands of frames; the innermost
    // say what happened.
    constexpr int shown = 16;
    QStringList frames;
    int more = 0;
    bool first = true;
    for (QScriptContext* context = engine.currentContext(); context; context = context->parentContext()) {
        if (frames.size() >= shown) {
            ++more;
            continue;
        }
        QString frame = context->toString();
        const QScriptContextInfo info(context);
        // The engine knows no line for a function that threw anything but an
        // error object; the agent saw its last statement.
        if (first && !info.fileName().isEmpty()) {
            first = false;
            if (info.lineNumber() <= 0 && info.scriptId() == lastScript && lastLine > 0)
                frame = frame.left(frame.lastIndexOf(QLatin1Char(':')) + 1) + QString::number(lastLine);
        }
        frames << frame;
    }
    frames = ScriptConsole::frames(frames);
    if (more > 0)
        frames << QStringLiteral("(%1 more)").arg(more);
    return frames;
}

void ScriptGuard::handlerException(const QScriptValue& exception)
{
    if (!stopped) {
        const bool known = thrown.isValid() && thrown.strictlyEquals(exception);
        QString file = exception.property(QStringLiteral("fileName")).toString();
        int line = exception.property(QStringLiteral("lineNumber")).toInt32();
        if (known && (file.isEmpty() || line <= 0)) {
            file = thrownFile;
            line = thrownLine;
        }
        const QString message = exception.toString();
        ScriptConsole::reportError(file, line, message + explained(file, line, message),
                                   known ? thrownBacktrace : QStringList());
    }
    thrown = QScriptValue();
    engine.clearExceptions();
    // A stopped run ends here, before the next function connected to the
    // signal; one nested in a run that goes on leaves that run to be stopped.
    if (depth == 0)
        clearAbort();
}
