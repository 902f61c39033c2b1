#include "reading/pathconfinement.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

// The innermost Scope of this thread. Per thread, because the read checks run
// inside osgDB's readers, called back on whichever thread reads (the loading
// thread, a model reader thread, the host's pager), with only the thread to
// find their load by.
thread_local const PathConfinement::Scope* innermost = nullptr;

// `path` as the system would open it: symbolic links and ".." resolved where
// the path exists; what lies past the last part that exists cannot be opened
// through it, and is taken as written.
QString resolved(const QString& path)
{
    // Not QFileInfo::absoluteFilePath(): it takes ".." away as text, and
    // "link/.." is the folder above the link's target, not the link's folder.
    const QString absolute =
        QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path;
    const QFileInfo whole(absolute);
    if (whole.exists())
        return whole.canonicalFilePath();
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (int k = parts.size() - 1; k > 0; --k) {
        const QFileInfo existing(QLatin1Char('/') + parts.mid(0, k).join(QLatin1Char('/')));
        if (existing.exists())
            return QDir::cleanPath(existing.canonicalFilePath() + QLatin1Char('/') +
                                   parts.mid(k).join(QLatin1Char('/')));
    }
    return QDir::cleanPath(absolute);
}

}  // namespace

bool PathConfinement::requested()
{
    const QByteArray value = qgetenv("VELTRANE_CONFINE");
    return !value.isEmpty() && value != "0";
}

PathConfinement::Scope::Scope(const QString& folder)
    : confinedTo(folder.isEmpty() ? QString() : resolved(folder)), previous(innermost)
{
    innermost = this;
}

PathConfinement::Scope::~Scope()
{
    innermost = previous;
}

QString PathConfinement::folder()
{
    return innermost ? innermost->confinedTo : QString();
}

bool PathConfinement::allows(const QString& path)
{
    return within(folder(), path);
}

bool PathConfinement::within(const QString& folder, const QString& path)
{
    if (folder.isEmpty() || folder == QLatin1String("/") || path.isEmpty())
        return true;
    const QString file = resolved(path);
    return file == folder || (file.startsWith(folder) && file.at(folder.size()) == QLatin1Char('/'));
}

QString PathConfinement::refusal()
{
    return QStringLiteral("it lies outside the document's folder");
}
