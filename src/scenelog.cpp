#include "scenelog.h"

#include <QFileInfo>

Q_LOGGING_CATEGORY(veltraneScene, "veltrane.scene", QtCriticalMsg)

namespace {
thread_local QString document;
}

void SceneLog::warn(const QDomNode& node, const QString& text)
{
    warnAt(document, node.lineNumber(), text);
}

void SceneLog::warnAt(const QString& file, int line, const QString& text)
{
    if (line > 0)
        qCWarning(veltraneScene).noquote() << QStringLiteral("%1:%2: %3").arg(file).arg(line).arg(text);
    else
        qCWarning(veltraneScene).noquote() << QStringLiteral("%1: %2").arg(file, text);
}

void SceneLog::unreadable(const QDomNode& node, const QString& what, const QString& name,
                          const QString& path)
{
    const QString problem = QFileInfo(path).isFile() ? QStringLiteral("does not load")
                                                      : QStringLiteral("does not exist");
    warn(node, QStringLiteral("%1 file \"%2\" %3").arg(what, name, problem));
}

SceneLog::Document::Document(const QString& path) : previous(document)
{
    document = path;
}

SceneLog::Document::~Document()
{
    document = previous;
}

QString SceneLog::currentDocument()
{
    return document;
}
