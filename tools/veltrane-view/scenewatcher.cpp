/*
 * Boils raw file system notifications down to one changed() signal. watch() records a stamp of
 * each file and sets the system watches; each notification restarts a timer, and when that runs
 * out check() compares fresh stamps with the recorded ones. The stamps are not renewed when a
 * change is reported, so later notifications can report it again until watch() is called.
 */
#include "scenewatcher.h"

#include "documentscan.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QXmlStreamReader>

namespace {

// Long enough to take in the several notifications of one save (truncate, write,
// rename), short enough that a reload feels immediate.
constexpr int settleMs = 150;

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
    // A missing file keeps the default values, so a file that was absent and still is compares
    // equal and is not reported.
    stamp.exists = info.exists();
    if (stamp.exists) {
        stamp.modified = info.lastModified();
        stamp.size = info.size();
    }
    return stamp;
}

QStringList SceneWatcher::namedFiles(const QString& documentPath)
{
    const QString base = QFileInfo(documentPath).absolutePath();
    QStringList paths;
    QSet<QString> seen;
    DocumentScan::forEachElement(documentPath, [&](const QXmlStreamReader& reader) {
        const QString value = reader.attributes().value(QLatin1String("Path")).toString();
        if (value.isEmpty())
            return;
        // Cleaning makes different spellings one entry: in folder "/s", both "a.png" and
        // "img/../a.png" give "/s/a.png".
        const QString path = QDir::cleanPath(base + QLatin1Char('/') + value);
        if (!seen.contains(path)) {
            seen.insert(path);
            paths.append(path);
        }
    });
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
        if (path != document)
            watched.append(path);
    }
    // The stamps are taken before new watches are set, so a change made in between still shows as
    // a difference at the next check.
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
        // With only "/s" present, "/s/new/tex/a.png" climbs to "/s". Once "new" is made, the
        // notification leads through check() back here, and the watch moves closer. The root test
        // ends the climb.
        while (!QFileInfo(folder).isDir() && folder != QDir::rootPath())
            folder = QFileInfo(folder).absolutePath();
        if (QFileInfo(folder).isDir())
            folders.insert(folder);
    }
    // Qt drops a file from its list when it is removed or replaced by a rename, so only paths now
    // absent from the list are added.
    const QStringList watchedFiles = system.files();
    const QSet<QString> present(watchedFiles.begin(), watchedFiles.end());
    QStringList newFiles;
    for (const QString& file : files) {
        if (!present.contains(file))
            newFiles.append(file);
    }
    if (!newFiles.isEmpty())
        system.addPaths(newFiles);
    const QStringList watchedFolders = system.directories();
    const QSet<QString> presentFolders(watchedFolders.begin(), watchedFolders.end());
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
    // Starting a running timer begins the wait anew: notifications at 0, 100 and 200 ms lead to
    // one check at about 350 ms.
    settle.start();
}

void SceneWatcher::check()
{
    for (const QString& path : watched) {
        // The first difference is enough, so several files changed in one burst still give one
        // signal.
        if (!(stampOf(path) == stamps.value(path))) {
            emit changed();
            return;
        }
    }
    // Nothing of ours changed, but a rename may have ended a file watch.
    rearm();
}
