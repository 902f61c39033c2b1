#pragma once

#include "scripting/engine/scriptengine.h"

/// The Qt 6 build's stand-in behind the seam, which Qt 6's engine replaces:
/// the scene's scripts are read and listed but not run. Every evaluation
/// succeeds with no value, nothing is published, and no call comes from a
/// script. kind() is "none".
///
/// Ownership: the scene's `engine` member itself.
class NoScriptEngine : public ScriptEngine {
public:
    NoScriptEngine() = default;

    void install() override {}
    void publishElements() override {}
    void publish(const QString&, QObject*) override {}
    void setWatched(bool) override {}
    void setExplainer(Explainer) override {}
    Outcome evaluate(const QString&, const QString&, int) override { return Outcome(); }
    QVariant value(const QString&, Outcome* outcome, const QString&) override;
    QString text(const QString&, Outcome* outcome, const QString&) override;
    QVariant global(const QString&) override { return QVariant(); }
    bool hasGlobal(const QString&) override { return false; }
    QStringList globalNames() override { return QStringList(); }
    void collectGarbage() override {}
    void location(QString* file, int* line) const override;
    int argumentCount() const override { return 0; }
    QString argumentKind(int) const override { return QString(); }
    QString argumentText(int) const override { return QString(); }
};
