#pragma once

#include <QDomNode>
#include <QLoggingCategory>
#include <QString>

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
class SceneLog {
public:
    static void warn(const QDomNode& node, const QString& text);
    static void warnAt(const QString& file, int line, const QString& text);
    /// Reports that the `what` file `name` named by `node` (found at `path`)
    /// does not exist, or exists but does not load.
    static void unreadable(const QDomNode& node, const QString& what, const QString& name,
                           const QString& path);

    /// Names the document that findings on this thread refer to while it lives.
    class Document {
    public:
        explicit Document(const QString& path);
        ~Document();

    private:
        QString previous;
    };

    static QString currentDocument();
};
