#include "scenewatcher.h"

#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

// Long enough to take in the several notifications of one save (truncate, write,
// rename), short enough that a reload feels immediate.
constexpr int settleMs = 150;

void collectPaths(const QDomElement& element, const QString& base, QStringList* paths)
{
    if (element.hasAttribute(QStringLiteral("Path"))) {
        const QString value = element.attribute(QStringLiteral("Path"));
        if (!value.isEmpty()) {
            const QString path = QDir::cleanPath(base + QLatin1Char('/') + value);
            if (!paths->contains(path))
                paths->append(path);
        }
    }
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement())
        collectPaths(child, base, paths);
}

}  // namespace

SceneWatcher::SceneWatcher(QObject* parent) : QObject(parent)
{
    settle.setSingleShot(true);
    settle.setInterval(settleMs);
    connect(&settle, &QTimer::timeout, this, &SceneWatcher::check);
    connect(&system, &QFileSystemWatcher::fileChanged, this, &SceneWatcher::noteChange);
    connect(&system, &QFileSystemWatcher::directoryChanged, this, &SceneWatcher::noteChange);
}

SceneWatcher::~SceneWatcher() = default;

bool SceneWatcher::Stamp::operator==(const Stamp& other) const
{
    return exists == other.exists && modified == other.modified && size == other.size;
}

SceneWatcher::Stamp SceneWatcher::stampOf(const QString& path)
{
    const QFileInfo info(path);
    Stamp stamp;
    stamp.exists = info.exists();
    if (stamp.exists) {
        stamp.modified = info.lastModified();
        stamp.size = info.size();
    }
    return stamp;
}

QStringList SceneWatcher::namedFiles(const QString& documentPath)
{
    QFile file(documentPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QDomDocument document;
    if (!document.setContent(&file))
        return {};
    QStringList paths;
    collectPaths(document.documentElement(), QFileInfo(documentPath).absolutePath(), &paths);
    return paths;
}

void SceneWatcher::watch(const QString& documentPath)
{
    settle.stop();
    if (!system.files().isEmpty())
        system.removePaths(system.files());
    if (!system.directories().isEmpty())
        system.removePaths(system.directories());

    const QString document = QFileInfo(documentPath).absoluteFilePath();
    watched = QStringList{document};
    for (const QString& path : namedFiles(document)) {
        if (!watched.contains(path))
            watched.append(path);
    }
    stamps.clear();
    for (const QString& path : watched)
        stamps.insert(path, stampOf(path));
    rearm();
}

void SceneWatcher::rearm()
{
    QStringList files;
    QSet<QString> folders;
    for (const QString& path : watched) {
        if (QFileInfo::exists(path))
            files.append(path);
        // The nearest folder that exists, so that a file named in a folder not
        // made yet is noticed when it appears.
        QString folder = QFileInfo(path).absolutePath();
        while (!QFileInfo(folder).isDir() && folder != QDir::rootPath())
            folder = QFileInfo(folder).absolutePath();
        if (QFileInfo(folder).isDir())
            folders.insert(folder);
    }
    const QStringList present = system.files();
    QStringList newFiles;
    for (const QString& file : files) {
        if (!present.contains(file))
            newFiles.append(file);
    }
    if (!newFiles.isEmpty())
        system.addPaths(newFiles);
    const QStringList presentFolders = system.directories();
    QStringList newFolders;
    for (const QString& folder : folders) {
        if (!presentFolders.contains(folder))
            newFolders.append(folder);
    }
    if (!newFolders.isEmpty())
        system.addPaths(newFolders);
}

void SceneWatcher::noteChange()
{
    settle.start();
}

void SceneWatcher::check()
{
    for (const QString& path : watched) {
        if (!(stampOf(path) == stamps.value(path))) {
            emit changed();
            return;
        }
    }
    // Nothing of ours changed, but a rename may have ended a file watch.
    rearm();
}
