#include "scripting/scripttimers.h"

#include "scripting/scriptguard.h"

#include <QScriptContext>
#include <QScriptEngine>
#include <QScriptValue>
#include <QTimerEvent>

#include <climits>
#include <cmath>

ScriptTimers::ScriptTimers(QObject* parent) : QObject(parent) {}

ScriptTimers::~ScriptTimers() = default;

int ScriptTimers::start(std::function<void()> callback, double ms, bool repeat)
{
    if (timers.size() >= maxTimers)
        return 0;
    if (!std::isfinite(ms) || ms < 0)
        ms = std::isinf(ms) && ms > 0 ? double(INT_MAX) : 0.0;
    int interval = ms >= double(INT_MAX) ? INT_MAX : int(ms);
    if (repeat && interval < minIntervalMs)
        interval = minIntervalMs;
    Pending timer;
    timer.qtTimer = startTimer(interval, Qt::PreciseTimer);
    if (timer.qtTimer == 0)
        return 0;
    timer.repeat = repeat;
    timer.callback = std::move(callback);
    const int id = nextId++;
    byQtTimer.insert(timer.qtTimer, id);
    timers.insert(id, std::move(timer));
    return id;
}

void ScriptTimers::cancel(int id)
{
    const auto found = timers.find(id);
    if (found == timers.end())
        return;
    killTimer(found->qtTimer);
    byQtTimer.remove(found->qtTimer);
    timers.erase(found);
}

int ScriptTimers::pending() const
{
    return timers.size();
}

void ScriptTimers::timerEvent(QTimerEvent* event)
{
    const int id = byQtTimer.value(event->timerId(), 0);
    const auto found = timers.find(id);
    if (found == timers.end()) {
        QObject::timerEvent(event);
        return;
    }
    // The callback may cancel its own timer or start others: it runs from a
    // copy, after a one-shot timer is gone.
    const std::function<void()> callback = found->callback;
    if (!found->repeat)
        cancel(id);
    callback();
}

namespace {

// The timers and the guard that the functions published on "qs" use, kept in
// the functions' data.
struct Binding {
    ScriptTimers* timers;
    ScriptGuard* guard;
};

Binding binding(QScriptContext* context)
{
    const QScriptValue data = context->callee().data();
    return {qobject_cast<ScriptTimers*>(data.property(QStringLiteral("timers")).toQObject()),
            qobject_cast<ScriptGuard*>(data.property(QStringLiteral("guard")).toQObject())};
}

QScriptValue startTimer(QScriptContext* context, QScriptEngine* engine, bool repeat)
{
    const char* name = repeat ? "qs.setInterval" : "qs.setTimeout";
    const Binding b = binding(context);
    const QScriptValue function = context->argument(0);
    if (!function.isFunction())
        return context->throwError(
            QScriptContext::TypeError,
            QStringLiteral("%1(f, ms) needs a function as f").arg(QLatin1String(name)));
    if (!b.timers || !b.guard)
        return engine->undefinedValue();
    QScriptValueList arguments;
    for (int i = 2; i < context->argumentCount(); ++i)
        arguments << context->argument(i);
    ScriptGuard* guard = b.guard;
    const int id = b.timers->start([guard, function, arguments] { guard->call(function, arguments); },
                                   context->argument(1).toNumber(), repeat);
    if (id == 0)
        return context->throwError(QStringLiteral("%1: %2 timers are pending already; clear some first")
                                       .arg(QLatin1String(name))
                                       .arg(ScriptTimers::maxTimers));
    return QScriptValue(engine, id);
}

QScriptValue setTimeout(QScriptContext* context, QScriptEngine* engine)
{
    return startTimer(context, engine, false);
}

QScriptValue setInterval(QScriptContext* context, QScriptEngine* engine)
{
    return startTimer(context, engine, true);
}

QScriptValue clearTimer(QScriptContext* context, QScriptEngine* engine)
{
    const Binding b = binding(context);
    const QScriptValue id = context->argument(0);
    if (b.timers && id.isNumber())
        b.timers->cancel(id.toInt32());
    return engine->undefinedValue();
}

}  // namespace

ScriptTimers* ScriptTimers::install(QScriptEngine& engine, ScriptGuard& guard, QScriptValue qs)
{
    ScriptTimers* timers = new ScriptTimers(&engine);
    QScriptValue data = engine.newObject();
    data.setProperty(QStringLiteral("timers"), engine.newQObject(timers));
    data.setProperty(QStringLiteral("guard"), engine.newQObject(&guard));
    const struct {
        const char* name;
        QScriptEngine::FunctionSignature function;
    } functions[] = {
        {"setTimeout", setTimeout},
        {"setInterval", setInterval},
        {"clearTimeout", clearTimer},
        {"clearInterval", clearTimer},
    };
    for (const auto& f : functions) {
        QScriptValue function = engine.newFunction(f.function);
        function.setData(data);
        // Not listed among qs's own members ("script" and "system"), as the
        // language's own functions are not listed among their objects'.
        qs.setProperty(QLatin1String(f.name), function, QScriptValue::SkipInEnumeration);
    }
    return timers;
}
