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

/// Reports a finding about `node` of the document being loaded, as
/// "document:line: text".
#define VELTRANE_SCENE_WARNING(node, text)                                   \
    do {                                                                     \
        if (veltraneScene().isWarningEnabled())                              \
            SceneLog::warn(node, text);                                      \
    } while (false)

/// Reports a file named by `node` that does not exist or does not load.
#define VELTRANE_SCENE_UNREADABLE(node, what, name, path)                    \
    do {                                                                     \
        if (veltraneScene().isWarningEnabled())                              \
            SceneLog::unreadable(node, what, name, path);                    \
    } while (false)

/// Formats and sends the findings of the loader; the document currently being
/// loaded on this thread gives the file name.
///
/// While a Document is alive the findings of its load are kept, and sent when
/// it goes, sorted by file and line (findings without a line first), so that
/// an author reads them in the order of the files. Outside a load a finding is
/// sent at once.
class SceneLog {
public:
    /// Reports a finding about `node`. A null node stands for the element
    /// being made (see Element), or for the document as a whole outside one.
    static void warn(const QDomNode& node, const QString& text);
    /// Reports a finding at `line` (none when 0) of `file`. A file in the
    /// folder of the document being loaded is written the way the host wrote
    /// the document's path: "scripts/lamp.js" beside "scene.xml".
    static void warnAt(const QString& file, int line, const QString& text);
    /// Reports that the `what` file `name` named by `node` (found at `path`)
    /// is not read and why (outside a confined folder, not a regular file, a
    /// reader the library does not use), or does not exist, or exists but
    /// does not load.
    static void unreadable(const QDomNode& node, const QString& what, const QString& name,
                           const QString& path);

    /// Names the document that findings on this thread refer to while it lives,
    /// and keeps them until it goes (see above).
    class Document {
    public:
        explicit Document(const QString& path);
        ~Document();
        Document(const Document&) = delete;
        Document& operator=(const Document&) = delete;

    private:
        struct Finding {
            QString file;
            int line;
            QString text;
        };
        friend class SceneLog;

        QString path;
        QString absoluteFolder;  // the folder of `path`, absolute
        QString writtenFolder;   // the folder of `path` as written; empty for "."
        QVector<Finding> findings;
        Document* previous;  // the load this one interrupts on the thread, if any
    };

    /// Names the document element whose element is being made on this thread
    /// while it lives: findings that name no node of their own (a copy that
    /// has nothing to copy) land on its line.
    class Element {
    public:
        explicit Element(const QDomNode& node);
        ~Element();
        Element(const Element&) = delete;
        Element& operator=(const Element&) = delete;

    private:
        QDomNode previous;
    };

    static QString currentDocument();
    /// True while a Document lives on this thread: a load keeps its findings.
    static bool collecting();
    /// `file` as findings write it (see warnAt()): relative to the folder of the
    /// document being loaded on this thread as the host wrote the document's
    /// path, when it lies there; otherwise unchanged.
    static QString writtenPath(const QString& file);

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
};
