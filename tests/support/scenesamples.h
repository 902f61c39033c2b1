#pragma once

// Scenes the tests share: the examples of docs/scene-format.md, and one small
// scene for each kind of mistake an author makes, with the findings the
// library must give for it and whether the schema (docs/scene.xsd) turns it
// down.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

/// One example of a documentation page: the files its blocks give (a line
/// `<!-- file: NAME -->` before a code block names the file), the scene last.
struct DocExample {
    int line = 0;  // of its scene block in the page
    QList<QPair<QString, QByteArray>> files;
};

/// The examples of the Markdown page at `path`, in page order.
QList<DocExample> docExamples(const QString& path);

/// A document with one deliberate mistake (or two that go together).
struct SceneMistake {
    const char* name;
    const char* document;  // the whole scene.xml; line 1 is its first line
    /// Every finding of the load, "LINE: text" for scene.xml and
    /// "FILE:LINE: text" for the other files, in the order the library sends
    /// them (by file, then line).
    QStringList findings;
    /// Whether validation against the schema fails; the schema cannot tell
    /// what needs the files, the model or several attributes at once.
    bool schemaRejects;
    /// Further files of the scene (its scripts), name and contents.
    QList<QPair<QString, QByteArray>> files = {};
    /// The mistake is a call that "script.js" makes on its one line; made
    /// after the load (from a timer), it gives the script's finding as a
    /// "veltrane.script" warning.
    bool runTime = false;
};

/// Writes `mistake`'s scene.xml and further files into `dir`; returns the
/// path of scene.xml.
QString writeMistake(const QTemporaryDir& dir, const SceneMistake& mistake);

/// Whether the finding `got` is the table's `expected`: the same text, or, for
/// an expected text ending in "...", one that begins with the rest (what
/// follows names the formats that the machine's readers take). The table
/// words the engine's messages as QtScript does; on QJSEngine its few other
/// wordings are expected instead, and a slot's call without its arguments.
bool sameFinding(const QString& expected, const QString& got);

/// `finding`, a finding of a mistake's scene in `dir`, written as the table
/// writes it: "LINE: text" for scene.xml, "FILE:LINE: text" for the others.
QString tableForm(const QString& finding, const QTemporaryDir& dir);

/// The table of mistakes.
const QList<SceneMistake>& sceneMistakes();

/// Writes the files the mistakes' scenes name into `dir`: "car.osgt", a model
/// whose geode "car" holds the drawables "Body" and "Wheel"; "bell.wav", a
/// short sound; "notes.wav", a text; "film.avi", a text named as a movie.
/// Returns false when one cannot be written.
bool writeMistakeFiles(const QTemporaryDir& dir);

}  // namespace testsupport
