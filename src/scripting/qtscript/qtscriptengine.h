#pragma once

#include "scripting/engine/scriptengine.h"

#include <QObject>
#include <QScriptValue>

#include <memory>

class OSGScene;
class QScriptClass;
class QScriptContext;
class QScriptEngine;
class ScriptGlobals;
class ScriptGuard;
class ScriptPublisher;

/// ScriptEngine on QtScript: the scene's `engine` member (a QScriptEngine)
/// with the library's global object (ScriptGlobals), its guard (ScriptGuard),
/// and the library's own ways to what is below an object (ScriptReach) in
/// place of QtScript's: every wrapper that the library hands to scripts
/// excludes QtScript's children-as-properties and takes them from a prototype
/// of its own that asks ScriptReach, and findChild() / findChildren() of the
/// QObject prototype that every wrapper shares are the library's.
///
/// This folder is the one place that includes QtScript's headers.
///
/// Ownership: a Qt child of the scene's engine, made by ScriptEngine::of().
class QtScriptEngine : public QObject, public ScriptEngine {
    Q_OBJECT
public:
    explicit QtScriptEngine(OSGScene& scene);
    ~QtScriptEngine() override;

    /// The implementation of `engine`'s scene, or null before one was made.
    static QtScriptEngine* of(QScriptEngine& engine);

    /// The wrapper scripts get for `object`: one per object (the engine's own,
    /// Qt ownership: the engine never deletes it), with the library's child
    /// access; null for a null object.
    QScriptValue wrap(QObject* object);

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
    static QVariant toVariant(const QScriptValue& value);

private:
    QScriptContext* callContext() const;
    void installConsole();
    void installTimers(QScriptValue qs);
    void installChildAccess();
    void installBoundedNatives();

    OSGScene& scene;                             // owns the engine, and so this
    QScriptEngine& engine;                       // the scene's
    ScriptGuard* guard = nullptr;                // a Qt child of the engine, made by install()
    std::unique_ptr<ScriptPublisher> publisher;  // made by install()
    QScriptClass* childAccess;                   // owned
};
