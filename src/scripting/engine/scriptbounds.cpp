/*
 * Reads the limits on scripts from the environment, measures the process's resident memory, and
 * cuts off runaway chains of calls. Each Call object raises the thread's depth and chain counters
 * while within the limits; beyond them it is refused and the chain is marked as stopped. The
 * destructor of the outermost Call clears that state for the next chain. The counters are per
 * thread, while the call limit is shared by all threads.
 */
#include "scripting/engine/scriptbounds.h"

#include "scripting/engine/scriptengine.h"
#include "scripting/scriptconsole.h"

#include <QMetaMethod>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Per thread, as the calls they count nest on one thread's stack.
thread_local int callDepth = 0;
thread_local qint64 chainCalls = 0;
thread_local bool chainStopped = false;

// callLimit() as the latest load read it; reading the environment at every call
// would cost more than the call.
std::atomic<qint64> chainLimit{0};

double positiveSetting(const char* name, double below, bool* ok)
{
    const double value = qEnvironmentVariable(name).toDouble(ok);
    *ok = *ok && value > 0 && value < below;
    return value;
}

}  // namespace

int ScriptBounds::timeLimitMs()
{
    bool ok = false;
    const double seconds = positiveSetting("VELTRANE_SCRIPT_SECONDS", 24 * 3600, &ok);
    // A tiny setting such as 0.0004 seconds would be cut to 0 ms; it becomes 1.
    return ok ? std::max(1, int(seconds * 1000)) : 5000;
}

qint64 ScriptBounds::memoryLimitBytes()
{
    bool ok = false;
    const double megabytes = positiveSetting("VELTRANE_SCRIPT_MEGABYTES", 1024.0 * 1024.0, &ok);
    return ok ? std::max<qint64>(1, qint64(megabytes * 1024 * 1024)) : qint64(256) << 20;
}

int ScriptBounds::loadLimitMs()
{
    bool ok = false;
    const double seconds = positiveSetting("VELTRANE_SCRIPT_LOAD_SECONDS", 24 * 3600, &ok);
    return ok ? std::max(1, int(seconds * 1000)) : 15000;
}

qint64 ScriptBounds::callLimit()
{
    bool ok = false;
    const double calls = positiveSetting("VELTRANE_SCRIPT_CALLS", 1e15, &ok);
    // At least 1, because 0 in `chainLimit` means that the limit has not been read yet.
    const qint64 limit = ok ? std::max<qint64>(1, qint64(calls)) : 100000;
    chainLimit.store(limit, std::memory_order_relaxed);
    return limit;
}

ScriptBounds::Call::Call(const QObject* object, int method)
{
    qint64 limit = chainLimit.load(std::memory_order_relaxed);
    if (limit == 0)
        limit = callLimit();
    const bool tooDeep = callDepth >= maxCallDepth;
    const bool tooMany = chainCalls >= limit;
    // The outermost call is not refused: at depth 0 the counters have been cleared, and the limit
    // is at least 1.
    refused = chainStopped || tooDeep || tooMany;
    if (!refused) {
        ++callDepth;
        ++chainCalls;
        return;
    }
    if (chainStopped)
        return;
    // Set before the check for warnings, so that the chain ends even when nobody listens. Later
    // refusals return above and are not reported again.
    chainStopped = true;
    if (!veltraneScript().isWarningEnabled())
        return;
    QString file;
    int line = 0;
    if (ScriptEngine* engine = ScriptEngine::running())
        engine->location(&file, &line);
    const QString call =
        QStringLiteral("\"%1\" (%2): %3")
            .arg(object->objectName(), QLatin1String(object->metaObject()->className()),
                 QString::fromLatin1(object->metaObject()->method(method).methodSignature()));
    const QString text =
        tooDeep ? QStringLiteral(
                      "%1 was called %2 deep through connections (a signal connected to itself, "
                      "or a ring of signals); the chain is stopped")
                      .arg(call)
                      .arg(maxCallDepth)
                : QStringLiteral(
                      "%1 would be call %2 of one chain through connections (VELTRANE_SCRIPT_CALLS; "
                      "connections that fan out); the chain is stopped")
                      .arg(call)
                      .arg(limit + 1);
    if (file.isEmpty())
        qCWarning(veltraneScript).noquote() << text;
    else
        ScriptConsole::reportError(file, line, text);
}

ScriptBounds::Call::~Call()
{
    // A refused call did not raise the depth, so lowering it here would end the chain too early.
    if (!refused)
        --callDepth;
    if (callDepth == 0) {
        chainStopped = false;
        chainCalls = 0;
    }
}

// The file is kept open: procfs makes its text afresh at every read from the
// start, which then costs one system call.
qint64 ScriptBounds::residentBytes()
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
    // The first number, the total size, is only skipped, and `end` then points at the second, the
    // resident pages. "2000 500" with pages of 4096 bytes gives 2,048,000.
    std::strtoll(text, &end, 10);
    return std::strtoll(end, nullptr, 10) * pageBytes;
}
