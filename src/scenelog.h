#pragma once

#include <QDomNode>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <QVector>

// Findings for scene authors: everything the loader leaves out silently, with
// the document and line it comes from. Category "veltrane.scene", warnings,
// disabled unless a host enables it (for example with the filter rule
// "veltrane.scene.warning=true"); while disabled a finding costs one check.
Q_DECLARE_LOGGING_CATEGORY(veltraneScene)

/// Reports a finding about `node` of the document whose findings `log` keeps
/// (a SceneLog*, null outside a load), as "document:line: text".
#define VELTRANE_SCENE_WARNING(log, node, text) \
    do {                                        \
        if (veltraneScene().isWarningEnabled()) \
            SceneLog::warn(log, node, text);    \
    } while (false)

/// Reports a file named by `node` that does not exist or does not load.
#define VELTRANE_SCENE_UNREADABLE(log, node, what, name, path) \
    do {                                                       \
        if (veltraneScene().isWarningEnabled())                \
            SceneLog::unreadable(log, node, what, name, path); \
    } while (false)

/// The findings of one load, and the operations that format and send them.
///
/// A load keeps its findings in its SceneLog (LoadContext) and sends them when
/// the log goes, sorted by file and line (findings without a line first), so
/// that an author reads them in the order of the files. The operations take
/// the log to report to; with a null log (outside a load) a finding is sent at
/// once, without a file.
class SceneLog {
public:
    /// Keeps the findings about the document at `path` (as the host wrote it)
    /// until it goes.
    explicit SceneLog(const QString& path);
    ~SceneLog();
    SceneLog(const SceneLog&) = delete;
    SceneLog& operator=(const SceneLog&) = delete;

    /// The document's path, as the host wrote it.
    QString document() const;

    /// Reports a finding about `node`. A null node stands for the element
    /// being made (see Element), or for the document as a whole outside one.
    static void warn(SceneLog* log, const QDomNode& node, const QString& text);
    /// Reports a finding at `line` (none when 0) of the document itself.
    static void warnAtLine(SceneLog* log, int line, const QString& text);
    /// Reports a finding at `line` (none when 0) of `file`. A file in the
    /// folder of the document being loaded is written the way the host wrote
    /// the document's path: "scripts/lamp.js" beside "scene.xml".
    static void warnAt(SceneLog* log, const QString& file, int line, const QString& text);
    /// Reports that the `what` file `name` named by `node` (found at `path`)
    /// is not read and why (outside a confined folder, not a regular file, a
    /// reader the library does not use), or does not exist, or exists but
    /// does not load.
    static void unreadable(SceneLog* log, const QDomNode& node, const QString& what, const QString& name,
                           const QString& path);

    /// `file` as findings write it (see warnAt()): relative to the folder of the
    /// document of `log` as the host wrote the document's path, when it lies
    /// there; otherwise, and without a log, unchanged.
    static QString writtenPath(const SceneLog* log, const QString& file);

    /// Names the document element whose element is being made while it lives:
    /// findings of `log` that name no node of their own (a copy that has
    /// nothing to copy) land on its line. Nests; a null log keeps nothing.
    class Element {
    public:
        Element(SceneLog* log, const QDomNode& node);
        ~Element();
        Element(const Element&) = delete;
        Element& operator=(const Element&) = delete;

    private:
        SceneLog* const log;
        QDomNode previous;
    };

    /// What to add to "FILE does not exist" for `name`, written in the document
    /// and found at `path`: that "/" separates folders (for a name with "\\"),
    /// or the file whose name differs in letter case only. Starts with "; ",
    /// or is empty.
    static QString missingFileHint(const QString& name, const QString& path);
    /// The extensions of movie files ("avi", "mp4", ...), in small letters.
    static const QStringList& movieExtensions();
    /// What to add to "FILE does not load" for a `what` file ("image",
    /// "particle sprite", "model") with `extension`, when no reader takes
    /// it: the extensions that readers do take. Empty otherwise.
    static QString readerHint(const QString& what, const QString& extension);

    /// The candidate closest to `wrong` (the same but for letter case, the
    /// beginning of one of them, or a few letters apart), or an empty string
    /// when none is close.
    static QString closest(const QString& wrong, const QStringList& candidates);
    /// "; did you mean "X"?" for the closest candidate, or an empty string.
    static QString didYouMean(const QString& wrong, const QStringList& candidates);
    /// The same, preferring the candidates that are not in `taken` (keys that
    /// other triggers of the scene use): one of those is named only when no
    /// other candidate is close, or when it differs from `wrong` in letter case
    /// alone.
    static QString didYouMean(const QString& wrong, const QStringList& candidates, const QStringList& taken);

private:
    struct Finding {
        QString file;
        int line;
        QString text;
    };

    QString path;
    QString absoluteFolder;  // the folder of `path`, absolute
    QString writtenFolder;   // the folder of `path` as written; empty for "."
    QVector<Finding> findings;
    QDomNode element;  // the document element whose element is being made (Element)
};
