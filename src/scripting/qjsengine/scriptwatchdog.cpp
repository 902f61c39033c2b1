#include "scripting/qjsengine/scriptwatchdog.h"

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

// The process's resident memory, from /proc/self/statm (its second field, in
// pages). The file is kept open: procfs makes its text afresh at every read
// from the start.
qint64 residentBytes()
{
    static const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    static const long pageBytes = ::sysconf(_SC_PAGESIZE);
    if (statm < 0)
        return 0;
    char text[128];
    const ssize_t read = ::pread(statm, text, sizeof text - 1, 0);
    if (read <= 0)
        return 0;
    text[read] = '\0';
    char* end = nullptr;
    std::strtoll(text, &end, 10);
    return std::strtoll(end, nullptr, 10) * pageBytes;
}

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
    const qint64 base = residentBytes();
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
    const qint64 now = residentBytes();
    const std::lock_guard<std::mutex> lock(mutex);
    going = false;
    if (now > 0)
        last = now;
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
        lock.unlock();
        const qint64 resident = residentBytes();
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
