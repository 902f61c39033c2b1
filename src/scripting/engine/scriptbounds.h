#pragma once

#include <QtGlobal>

class QObject;

/// The bounds of what a scene's scripts may cost the host, the same on every
/// engine (ScriptEngine), and the count of the calls scripts make on the
/// library's objects.
///
/// The engine's implementation watches each run's time and memory against
/// timeLimitMs() and memoryLimitBytes(), and the scripts of one load in all
/// against loadLimitMs(). Call, below, bounds what the calls through the
/// scripts' connections may cost: they come through the library's objects'
/// qt_metacall() (ScriptObject) on every engine.
///
/// Never instantiated: all operations are static.
class ScriptBounds {
public:
    /// Most meta-calls on the library's objects that may nest on one thread.
    static constexpr int maxCallDepth = 64;

    /// VELTRANE_SCRIPT_SECONDS in milliseconds (a positive number; other values
    /// are ignored), otherwise 5000: the time of one run.
    static int timeLimitMs();
    /// VELTRANE_SCRIPT_MEGABYTES in bytes (a positive number; other values are
    /// ignored), otherwise 256 MB: what the scene's runs may add, summed over
    /// its life.
    static qint64 memoryLimitBytes();
    /// VELTRANE_SCRIPT_LOAD_SECONDS in milliseconds (a positive number; other
    /// values are ignored), otherwise 15000: the time all scripts of one load
    /// may take together. A script that starts with less left than a run's
    /// bound has that much.
    static int loadLimitMs();
    /// VELTRANE_SCRIPT_CALLS (a positive whole number; other values are
    /// ignored), otherwise 100,000: the meta-calls on the library's objects
    /// that one chain may make (see Call). Read by every load (the engine's
    /// install()); the calls made later use what the latest load read.
    static qint64 callLimit();
    /// The process's resident memory, from /proc/self/statm, in bytes (0 when
    /// it cannot be read): what the engines' watchdogs sample for the memory
    /// bound.
    static qint64 residentBytes();

    /// Counts one meta-call on a library object (see ScriptObject) made while
    /// it lives. Calls nest on one thread's stack; the outermost begins a
    /// chain (a key press, or a call a script makes), and everything it calls
    /// in turn through connections belongs to it. A call is refused when
    /// maxCallDepth others nest below it (a signal connected to itself, or a
    /// ring of signals), or when its chain has made callLimit() calls already
    /// (connections that fan out: 41 signals each connected to both signals of
    /// the next make one key press cost 2^41 calls). Once one is refused, every
    /// further call of the chain is refused until the outermost returns, so
    /// that the chain ends at once; the first refusal is reported.
    class Call {
    public:
        Call(const QObject* object, int method);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

        bool allowed() const { return !refused; }

    private:
        bool refused;
    };

private:
    ScriptBounds() = delete;
};
