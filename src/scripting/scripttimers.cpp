/*
 * Runs callbacks from Qt timers under ids of its own. start() enters a timer in two tables,
 * timerEvent() goes from Qt's id through ours to the callback, and cancel() clears both, which
 * keeps them in step.
 */
#include "scripting/scripttimers.h"

#include <QTimerEvent>

#include <climits>
#include <cmath>

ScriptTimers::ScriptTimers(QObject* parent) : QObject(parent) {}

ScriptTimers::~ScriptTimers() = default;

int ScriptTimers::start(std::function<void()> callback, double ms, bool repeat)
{
    if (timers.size() >= maxTimers)
        return 0;
    // Not-a-number and negative delays become 0, positive infinity the longest interval.
    if (!std::isfinite(ms) || ms < 0)
        ms = std::isinf(ms) && ms > 0 ? double(INT_MAX) : 0.0;
    // Converting a double beyond the range of int is undefined, hence the cap first.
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
    // The entry is erased last, as its Qt id is read until then.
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
    // Ids start at 1, so 0 finds no timer and the event goes to QObject.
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
