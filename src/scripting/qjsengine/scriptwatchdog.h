#pragma once

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class QJSEngine;

/// Watches the runs of one scene's QJSEngine from a thread of its own: a run
/// that passes its time, or with which the scene's runs have made the
/// process's resident memory grow by more than their bound (summed over the
/// scene's life, so that a handler that keeps what it allocates cannot add
/// the bound again at every key press), is interrupted with the engine's
/// setInterrupted(), which stops even a loop without statements and cannot be
/// caught by the script. The memory is sampled every 2 ms while a run goes on;
/// the measure is the whole process's, so what other threads allocate
/// meanwhile counts too.
///
/// The thread starts with the first run and ends with the watchdog. It calls
/// into the engine only while a run goes on, and the engine's thread clears
/// the interruption as the run ends (end()).
///
/// Owned by the scene's QJSScriptEngine; begin() and end() on the engine's thread.
class ScriptWatchdog {
public:
    enum Verdict { Running = 0, TooLong = 1, TooMuchMemory = 2 };

    /// Watches `engine` (not owned; it outlives the runs), against `limitBytes`.
    ScriptWatchdog(QJSEngine& engine, qint64 limitBytes);
    ~ScriptWatchdog();
    ScriptWatchdog(const ScriptWatchdog&) = delete;
    ScriptWatchdog& operator=(const ScriptWatchdog&) = delete;

    /// A run begins that may take `limitMs`. When the scene's runs keep more
    /// than their memory bound already, a connected function's or a timer's
    /// run (not an `evaluation`) is interrupted at once: however short each
    /// is, they could add to it at every key press; an evaluation (a script at
    /// load, the host's) is then stopped once it adds more than a little.
    void begin(int limitMs, bool evaluation);
    /// The run ends: what became of it; the engine is no longer interrupted.
    Verdict end();

private:
    void loop();

    QJSEngine& engine;
    const qint64 limitBytes;
    std::thread thread;  // started by the first begin()
    std::mutex mutex;
    std::condition_variable wake;
    // Under the mutex.
    bool quit = false;
    bool going = false;
    std::chrono::steady_clock::time_point deadline;
    qint64 runBase = 0;  // the resident memory as the run began
    qint64 last = 0;     // the latest sample of the run
    qint64 spent = 0;    // what the scene's runs added until the run began
    bool overAlready = false;  // spent was past the bound as the run began
    Verdict verdict = Running;
};
