#pragma once

#include <QHash>
#include <QObject>

#include <functional>

class QTimerEvent;

/// Timers for a scene's scripts, so that a blink, a delay or a sequence can be
/// written: `qs.setTimeout(f, ms)` calls `f` once, `ms` milliseconds later;
/// `qs.setInterval(f, ms)` every `ms` milliseconds; both return an id (a
/// positive number) that `qs.clearTimeout(id)` or `qs.clearInterval(id)`
/// cancels. Further arguments are passed to `f`.
///
/// The timers run on the thread the object lives on, the scene's, from its
/// event loop; they go with the scene. Each call of a callback is a run that
/// the scene's engine bounds as it bounds a connected function, and an
/// exception it throws is reported as theirs are. At most maxTimers are
/// pending at once (a further one is refused with an error in the script),
/// and an interval is at least minIntervalMs, so that a repeating timer
/// leaves the thread time for the host's frames.
///
/// The timers themselves know nothing of the script engine; its
/// implementation publishes the functions on "qs" that start and cancel them
/// (ScriptEngine::install()).
class ScriptTimers : public QObject {
    Q_OBJECT
public:
    static constexpr int maxTimers = 1000;
    static constexpr int minIntervalMs = 4;

    /// `parent` owns the timers (the scene's engine).
    explicit ScriptTimers(QObject* parent);
    ~ScriptTimers() override;

    /// Calls `callback` after `ms` milliseconds (a negative or not-a-number
    /// delay counts as 0), again every `ms` when `repeat`. Returns the timer's
    /// id, never reused, or 0 when maxTimers are pending already.
    int start(std::function<void()> callback, double ms, bool repeat);
    /// Cancels the timer `id`; an id of no pending timer is passed over.
    void cancel(int id);
    /// How many timers are pending.
    int pending() const;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    struct Pending {
        int qtTimer = 0;
        bool repeat = false;
        std::function<void()> callback;
    };
    QHash<int, Pending> timers;  // by id
    QHash<int, int> byQtTimer;   // Qt's timer id to ours
    int nextId = 1;
};
