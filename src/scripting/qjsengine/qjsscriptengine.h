#pragma once

#include "scripting/engine/scriptengine.h"

#include <QJSValue>
#include <QObject>

#include <memory>

class OSGScene;
class QJSEngine;
class ScriptTimers;
class ScriptWatchdog;

/// ScriptEngine on QJSEngine: the scene's `engine` member (a QJSEngine) with
/// what QJSEngine lacks made here:
///
/// - children as properties and findChild() / findChildren() (ScriptReach):
///   every wrapper the library hands out has, between itself and its own
///   prototype, a proxy that asks ScriptReach for a name the wrapper lacks;
/// - the runs' boundaries: a function connected to a signal is connected
///   through a function of the library's (Function.prototype.connect, which
///   scripts cannot replace) that calls it as one run through run(), which
///   reports what it throws, so that the next function connected to the same
///   signal still runs;
/// - the bounds: a watchdog thread (ScriptWatchdog) interrupts a run past its
///   time or memory with setInterrupted(); an interrupted run carries no line.
///
/// The engine's own rules stand for the rest: a wrapped object of the library
/// is the host's (C++ ownership), so destroy() is refused by the engine;
/// deleteLater(), which QJSEngine does not offer, is the library's, and goes
/// through the objects' own refusal (ScriptObject).
///
/// This folder is the one place that includes QJSEngine's headers.
///
/// Ownership: a Qt child of the scene's engine, made by ScriptEngine::of().
/// The methods marked as the scripts' glue are called by the library's own
/// functions in the engine, which alone hold this object's wrapper.
class QJSScriptEngine : public QObject, public ScriptEngine {
    Q_OBJECT
public:
    explicit QJSScriptEngine(OSGScene& scene);
    ~QJSScriptEngine() override;

    /// The implementation of `engine`'s scene, or null before one was made.
    static QJSScriptEngine* of(QJSEngine& engine);

    /// The wrapper scripts get for `object`, with the library's child access;
    /// null for a null object. The engine never deletes the object.
    QJSValue wrap(QObject* object);

    void install() override;
    void publishElements() override;
    void publish(const QString& name, QObject* object) override;
    void setWatched(bool on) override;
    void setExplainer(Explainer explainer) override;
    Outcome evaluate(const QString& program, const QString& file, int timeLeftMs) override;
    QVariant value(const QString& program, Outcome* outcome, const QString& file) override;
    QString text(const QString& program, Outcome* outcome, const QString& file) override;
    QVariant global(const QString& name) override;
    bool hasGlobal(const QString& name) override;
    QStringList globalNames() override;
    void collectGarbage() override;
    void location(QString* file, int* line) const override;
    int argumentCount() const override;
    QString argumentKind(int index) const override;
    QString argumentText(int index) const override;

    /// The value a script sees, as value() gives it.
    static QVariant toVariant(const QJSValue& value);

    // The scripts' glue.
    /// Calls `function` with `self` as `this` and the elements of `arguments`
    /// as one run (nested in the run going on, if any), reporting what it
    /// throws; gives undefined. `site` is the stack where it was connected.
    Q_INVOKABLE QJSValue run(const QJSValue& function, const QJSValue& self, const QJSValue& arguments,
                             const QString& site);
    Q_INVOKABLE QJSValue child(const QJSValue& self, const QString& name);
    Q_INVOKABLE QJSValue findChild(const QJSValue& self, const QString& name);
    Q_INVOKABLE QJSValue findChildren(const QJSValue& self, const QJSValue& pattern);
    /// deleteLater() of the object `self` wraps.
    Q_INVOKABLE void removeLater(const QJSValue& self);
    Q_INVOKABLE void print(const QString& text);
    Q_INVOKABLE void warn(const QString& text);
    /// A timer's id, or 0 when too many are pending; `site` is the stack where
    /// it was started.
    Q_INVOKABLE int startTimer(const QJSValue& function, double ms, const QJSValue& arguments, bool repeat,
                               const QString& site);
    Q_INVOKABLE void cancelTimer(int id);

private:
    // What a run's end tells.
    struct Ended {
        int verdict = 0;  // ScriptWatchdog::Verdict
        bool limitIsLoads = false;
    };
    void beginRun(int limitMs, bool limitIsLoads, bool evaluation);
    Ended endRun();
    QString stopMessage(const Ended& ended) const;
    // Fills `outcome` from a failed evaluation or call and reports it.
    void fail(const QJSValue& error, const QStringList& trace, const QString& file, Outcome* outcome);
    Outcome evaluateRun(const QString& program, const QString& file, int timeLeftMs, QJSValue* result);
    void callAsRun(const QJSValue& function, const QJSValue& self, const QJSValueList& arguments,
                   const QString& site);

    OSGScene& scene;     // owns the engine, and so this
    QJSEngine& engine;   // the scene's
    bool installed = false;
    bool watched = true;
    Explainer explainer;
    QJSValue glue;          // the library's functions in the engine: its "wrap" and "invoke"
    QJSValue self;          // this object's wrapper, held by the glue alone
    ScriptTimers* timers = nullptr;  // a Qt child of this
    std::unique_ptr<ScriptWatchdog> watchdog;
    const int limitMs;
    const qint64 limitBytes;

    // The engine's thread only.
    int depth = 0;  // nested runs going on; 0 between runs
    int runLimitMs = 0;
    bool runLimitIsLoads = false;
    ScriptEngine* outerEngine = nullptr;  // the engine whose run this one interrupts
    QString runFile;  // the file of the outermost run going on, for location() and its stop
    bool memoryReported = false;  // a run was told stopped for the scene's memory
};
