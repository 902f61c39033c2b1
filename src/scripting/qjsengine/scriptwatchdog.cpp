/*
 * Measures a run's time and memory growth on a sampling thread and interrupts the engine past
 * either bound. begin() sets the run's baseline and wakes loop(), which records a verdict; end()
 * collects it and adds the growth to the scene's sum. The verdict and the engine's interruption
 * change together under the mutex, so a late sample cannot interrupt an engine whose run has
 * ended.
 */
#include "scripting/qjsengine/scriptwatchdog.h"

#include "scripting/engine/scriptbounds.h"

#include <QJSEngine>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr auto sampleInterval = std::chrono::milliseconds(2);
// What an evaluation may add once the scene's scripts keep more than their
// bound, before it is taken for the one that grows it: the samples' noise, and
// what the engine allocates to run anything.
constexpr qint64 growthSlack = qint64(1) << 20;


}  // namespace

ScriptWatchdog::ScriptWatchdog(QJSEngine& engine, qint64 limitBytes) : engine(engine), limitBytes(limitBytes) {}

ScriptWatchdog::~ScriptWatchdog()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        quit = true;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}

void ScriptWatchdog::begin(int limitMs, bool evaluation)
{
    const qint64 base = ScriptBounds::residentBytes();
    {
        const std::lock_guard<std::mutex> lock(mutex);
        going = true;
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        runBase = base;
        last = base;
        overAlready = spent > limitBytes;
        verdict = overAlready && !evaluation ? TooMuchMemory : Running;
        if (verdict != Running)
            engine.setInterrupted(true);
        if (!thread.joinable())
            thread = std::thread([this] { loop(); });
    }
    wake.notify_all();
}

ScriptWatchdog::Verdict ScriptWatchdog::end()
{
    const qint64 now = ScriptBounds::residentBytes();
    const std::lock_guard<std::mutex> lock(mutex);
    going = false;
    // A reading of zero or less counts as failed, and the latest good sample stands.
    if (now > 0)
        last = now;
    // Shrinking is not credited: a run from 100 to 130 MB adds 30, a following one from 130 to 110
    // adds nothing.
    if (last > runBase)
        spent += last - runBase;
    const Verdict made = verdict;
    verdict = Running;
    engine.setInterrupted(false);
    return made;
}

void ScriptWatchdog::loop()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!quit) {
        if (!going || verdict != Running) {
            wake.wait(lock);
            continue;
        }
        wake.wait_for(lock, sampleInterval);
        if (!going || verdict != Running || quit)
            continue;
        // Unlocked while measuring so that begin() and end() need not wait; the run may end
        // meanwhile, hence the second check.
        lock.unlock();
        const qint64 resident = ScriptBounds::residentBytes();
        lock.lock();
        if (!going || verdict != Running)
            continue;
        if (resident > 0)
            last = resident;
        if (std::chrono::steady_clock::now() >= deadline)
            verdict = TooLong;
        else if (overAlready ? last - runBase > growthSlack : spent + (last - runBase) > limitBytes)
            verdict = TooMuchMemory;
        if (verdict != Running)
            engine.setInterrupted(true);
    }
}
