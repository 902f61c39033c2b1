#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

class OSGScene;
class QObject;

/// Adds what to do to the script engine's messages about a scene's scripts,
/// from what the engine does not know: the scene's elements and what they
/// made, and the texts of the scripts.
///
/// - A name that is no global but the name of a trigger, sound, texture or
///   animation manager tells how scripts reach it: `room.space`.
/// - At load, a name that a script listed later defines names that script.
/// - A name close to an element's gets a "did you mean".
/// - `connect` given something that is not a function names what it was
///   given, from the script's line, and the function of that name that the
///   object has, if one is close.
/// - An expression that names no function or object of an element says where
///   the chain of names breaks, and what is there instead.
///
/// Works on the messages' text and the scene's Qt objects: nothing here
/// depends on the script engine.
class ScriptHints {
public:
    /// `scene` is not owned and must outlive the hints. `files` are the names
    /// the scene's scripts are evaluated with, in their order, `texts` their
    /// texts.
    ScriptHints(OSGScene& scene, const QStringList& files, const QVector<QString>& texts);

    /// The script that runs at load now (an index of the scripts), or -1 once
    /// the load's scripts have run.
    void setRunning(int index);

    /// What to add to `message`, the engine's message for an error at `line`
    /// of `file`, or an empty text. Starts with "; ".
    QString explain(const QString& file, int line, const QString& message) const;

private:
    QString undefinedName(const QString& name) const;
    QString connectTarget(const QString& file, int line) const;
    // Follows `expression` (names joined by ".") from the globals through
    // the elements' children to a function; says where it breaks.
    QString chain(const QString& expression, bool wantsFunction) const;
    QString sourceLine(const QString& file, int line) const;

    OSGScene& scene;
    QStringList files;
    QVector<QString> texts;
    QStringList written;  // the scripts' names as the document writes them
    int running = -1;
};
