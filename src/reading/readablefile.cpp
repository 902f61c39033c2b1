/*
 * Decides whether a path may be read, opens it, and reads from the descriptor it got. The
 * constructor runs the check by name, opens the file, then puts the same questions to the
 * descriptor, because the name may have changed in between. Later reads go through that descriptor
 * and never through the name. The descriptor, size and verdict form the shared state: failures
 * after the open set the verdict and close, while moving or releasing hands the descriptor to
 * exactly one owner.
 */
#include "reading/readablefile.h"

#include "reading/pathconfinement.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

namespace {

QString procPath(int fd)
{
    return QStringLiteral("/proc/self/fd/%1").arg(fd);
}

// The path the system has for what `fd` refers to; empty when it cannot say.
QString realPathOf(int fd)
{
    const QByteArray link = QFile::encodeName(procPath(fd));
    QByteArray target(4096, '\0');
    const ssize_t length = ::readlink(link.constData(), target.data(), size_t(target.size()));
    // readlink() adds no terminator and cuts a long target silently, so a result that fills all
    // 4096 bytes may be incomplete and counts as unknown.
    if (length <= 0 || length >= target.size())
        return QString();
    target.truncate(int(length));
    return QFile::decodeName(target);
}

}  // namespace

ReadableFile::Verdict ReadableFile::check(const QString& path)
{
    if (path.isEmpty())
        return Verdict::Missing;
    // Asked before stat(), so a path outside the folder gives Outside whether or not anything
    // exists there.
    if (!PathConfinement::allows(path))
        return Verdict::Outside;
    struct stat status;
    // stat() follows links, so a link to a regular file is Readable and a dangling one is Missing.
    // ENOTDIR arises when a parent in the path is itself a file.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Verdict::Missing : Verdict::Unopenable;
    return S_ISREG(status.st_mode) ? Verdict::Readable : Verdict::NotRegular;
}

QString ReadableFile::reason(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Readable:
        return QString();
    case Verdict::Missing:
        return QStringLiteral("it does not exist");
    case Verdict::Outside:
        return PathConfinement::refusal();
    case Verdict::NotRegular:
        return QStringLiteral("it is not a regular file");
    case Verdict::Unopenable:
        break;
    }
    return QStringLiteral("it cannot be opened");
}

ReadableFile::ReadableFile(const QString& path)
{
    // The check by name first, so that a file outside the folder, or a device,
    // is not opened at all when nothing races.
    outcome = check(path);
    if (outcome != Verdict::Readable)
        return;
    const QByteArray name = QFile::encodeName(path);
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    // A name that was no link when checked may not become one (a link out of
    // the folder swapped in): the open then fails instead of following it.
    struct stat status;
    if (::lstat(name.constData(), &status) == 0 && !S_ISLNK(status.st_mode))
        flags |= O_NOFOLLOW;
    fd = ::open(name.constData(), flags);
    if (fd < 0) {
        // With O_NOFOLLOW, ELOOP means the name has become a link since lstat(), so the check is
        // asked again for the more exact reason, such as Outside. A Readable answer cannot stand,
        // since no descriptor is held.
        outcome = errno == ELOOP ? check(path) : Verdict::Unopenable;
        if (outcome == Verdict::Readable)
            outcome = Verdict::Unopenable;
        return;
    }
    // What was opened is what counts.
    if (::fstat(fd, &status) != 0) {
        outcome = Verdict::Unopenable;
        close();
        return;
    }
    if (!S_ISREG(status.st_mode)) {
        outcome = Verdict::NotRegular;
        close();
        return;
    }
    const QString folder = PathConfinement::folder();
    if (!folder.isEmpty()) {
        const QString real = realPathOf(fd);
        // The empty case needs its own test: within() answers true for an empty path, which would
        // let a file of unknown location through.
        if (real.isEmpty() || !PathConfinement::within(folder, real)) {
            outcome = real.isEmpty() ? Verdict::Unopenable : Verdict::Outside;
            close();
            return;
        }
    }
    // A regular file reads the same either way; readers expect blocking reads.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    bytes = status.st_size;
}

ReadableFile::~ReadableFile()
{
    close();
}

ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : fd(std::exchange(other.fd, -1)), bytes(std::exchange(other.bytes, 0)),
      outcome(std::exchange(other.outcome, Verdict::Missing))
{
}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept
{
    if (this != &other) {
        close();
        fd = std::exchange(other.fd, -1);
        bytes = std::exchange(other.bytes, 0);
        // The source ends as Missing with no descriptor, so its destructor closes nothing.
        outcome = std::exchange(other.outcome, Verdict::Missing);
    }
    return *this;
}

QString ReadableFile::descriptorPath() const
{
    return fd >= 0 ? procPath(fd) : QString();
}

QByteArray ReadableFile::read(qint64 limit)
{
    return readUpTo(limit, false);
}

QByteArray ReadableFile::readText(qint64 limit)
{
    return readUpTo(limit, true);
}

QByteArray ReadableFile::readUpTo(qint64 limit, bool toZero)
{
    QByteArray bytesRead;
    // A QByteArray holds less than 2 GB.
    limit = std::min<qint64>(limit, std::numeric_limits<int>::max() - 4096);
    // Rewinding first makes each call start at the beginning of the file, wherever an earlier read
    // left the position.
    if (fd < 0 || limit <= 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        return bytesRead;
    constexpr qint64 chunk = 64 * 1024;
    while (bytesRead.size() < limit) {
        // With a limit of 100000, full reads ask for 65536 bytes and then 34464. The buffer grows
        // with what arrives, not with the limit.
        const qint64 want = std::min(chunk, limit - bytesRead.size());
        const int at = bytesRead.size();
        bytesRead.resize(at + int(want));
        const ssize_t got = ::read(fd, bytesRead.data() + at, size_t(want));
        if (got <= 0) {
            bytesRead.truncate(at);
            // An interrupted read is retried at the same offset; end of file or another error
            // returns what was gathered so far.
            if (got < 0 && errno == EINTR)
                continue;
            break;
        }
        bytesRead.truncate(at + int(got));
        if (toZero) {
            // Searching from the new chunk is enough, as earlier chunks held no zero byte.
            const int zero = bytesRead.indexOf('\0', at);
            if (zero >= 0) {
                bytesRead.truncate(zero);
                break;
            }
        }
    }
    return bytesRead;
}

QString ReadableFile::notText()
{
    if (fd < 0 || bytes <= 0)
        return QString();
    // Where the first hole starts; the end of the file when there is none (or
    // the file system cannot tell).
    const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
    ::lseek(fd, 0, SEEK_SET);
    if (hole >= 0 && hole < bytes)
        return QStringLiteral("it is sparse (%1 bytes long, with stretches never written, which read as zero "
                              "bytes)")
            .arg(bytes);
    constexpr qint64 looked = 4096;
    char head[looked];
    // pread() leaves the position at the start, where the lseek() above put it.
    const ssize_t got = ::pread(fd, head, size_t(std::min(looked, bytes)), 0);
    if (got > 0 && std::all_of(head, head + got, [](char c) { return c == '\0'; }))
        return got == bytes ? QStringLiteral("it holds only zero bytes")
                            : QStringLiteral("it begins with %1 zero bytes, as no text does").arg(got);
    return QString();
}

int ReadableFile::release()
{
    // The verdict stays as it was, so after a release isOpen() tells the state, not verdict().
    bytes = 0;
    return std::exchange(fd, -1);
}

void ReadableFile::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    bytes = 0;
}
