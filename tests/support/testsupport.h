#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QList>
#include <QPair>
#include <QTemporaryDir>
#include <QVariant>
#include <QTimer>

#include <functional>
#include <memory>
#include <ostream>

class IOSGScene;

// Lets GoogleTest print Qt strings in failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

class OSGScene;

namespace testsupport {

/// Writes `contents` to `relative` below `dir`, creating folders; returns the
/// absolute path.
QString writeFile(const QTemporaryDir& dir, const QString& relative, const QByteArray& contents);

/// A document with root "OSGStructure" around `body`.
QByteArray sceneDocument(const QByteArray& body);

/// Runs the Qt event loop for `ms` milliseconds. Only for a time that is the
/// behaviour itself (a timer's period, media playing for a while); to wait for
/// something, use spinUntil(), and for what must not happen, holdsFor().
void spin(int ms);

/// Ends a test executable with `result` without running static destructors.
/// Qt's PulseAudio backend closes its connection to the server from a static
/// destructor while the client library's own thread may still be handling a
/// packet, and libpulse then aborts the process (an assertion in pdispatch.c)
/// after every test has passed; any executable that played sound can meet it.
/// Under AddressSanitizer the leak check runs first, as it would at exit.
[[noreturn]] void leaveWithoutTeardown(int result);

/// Runs the Qt event loop until `done` holds or `timeoutMs` have passed, and
/// says whether it holds. Inline, so that programs without the support library
/// (the benchmarks) can use it too.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

/// Runs the Qt event loop for `ms` milliseconds while `condition` holds, and
/// says whether it held all that time (it stops at the first time it does
/// not). For what must not happen within a time: a loaded machine only makes
/// the check see less, never fail where nothing happened.
inline bool holdsFor(const std::function<bool()>& condition, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (condition()) {
        if (clock.elapsed() >= ms)
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return false;
}

/// Runs the Qt event loop until a timer of `ms` started now fires, and runs
/// `action` in that timer's slot: before every timer of this thread that is
/// due later (a library's time-out started just before, say), however late a
/// loaded machine runs the loop.
inline void callAfter(int ms, const std::function<void()>& action)
{
    bool fired = false;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        fired = true;
        action();
    });
    timer.start(ms);
    spinUntil([&fired] { return fired; }, ms + 60000);
}

/// Runs the Qt event loop until a timer of `ms` started now has fired. Every
/// timer of this thread that was due before it has then fired too (a loop
/// serves its timers in the order they are due), however late a loaded
/// machine runs the loop: for letting the library's own short timers run.
inline void runTimersDueWithin(int ms)
{
    callAfter(ms, [] {});
}

struct SceneDeleter {
    void operator()(IOSGScene* scene) const;
};
using ScenePtr = std::unique_ptr<IOSGScene, SceneDeleter>;

/// Loads the document at `path` through the public entry point.
ScenePtr load(const QString& path);

/// The scene behind the interface (the library's only implementation).
OSGScene* impl(IOSGScene* scene);

/// `program` evaluated in `scene`'s script engine as a run of its own, through
/// the library's seam (ScriptEngine), on whichever engine the library is built
/// with: its value as the language's String() writes it, or the failure's
/// message; `failed` tells which.
QString scriptText(OSGScene* scene, const QString& program, bool* failed = nullptr);
/// The same run's value as ScriptEngine::value() gives it (numbers as double,
/// an object's QObject as QObject*, undefined and null as an invalid variant).
QVariant scriptValue(OSGScene* scene, const QString& program, bool* failed = nullptr);
/// The global `name` of `scene`'s scripts, as scriptValue() gives it.
QVariant scriptGlobal(OSGScene* scene, const QString& name);

/// Whether the library's script engine is QJSEngine (the Qt 6 build), whose
/// messages and backtraces are worded otherwise than QtScript's.
bool onQJSEngine();
/// What the engine says of a name that does not exist ("ReferenceError: ...").
QString notDefined(const QString& name);
/// A stop's place in a report: "file:line" on QtScript, "file" on QJSEngine,
/// which tells no line for an interrupted run.
QString stoppedAt(const QString& file, int line);

/// A scene loaded from a document written into a temporary folder of its own.
struct LoadedScene {
    QTemporaryDir dir;
    ScenePtr scene;
    OSGScene* operator->() const { return impl(scene.get()); }
    OSGScene* get() const { return impl(scene.get()); }
};

/// Writes `files` (relative name, contents) and then the document with `body`
/// inside "OSGStructure" as scene.xml, and loads it.
std::unique_ptr<LoadedScene> loadBody(const QByteArray& body,
                                      const QList<QPair<QString, QByteArray>>& files = {});

}  // namespace testsupport
