/*
 * Limits file, TCP, signal and abstract-socket access by handing the kernel a Landlock ruleset
 * sized to its version. confine() asks abi() for that version, declares the matching rights as
 * handled, lets allow() add one exception per folder, and enforces the result last. A handled
 * right that no rule grants is denied, so the folder lists are the whole of what stays open.
 * libraryFolders() gathers candidates for the loadable list from fixed paths, the environment and
 * the process's own memory map, and has to run before confinement to see all of them.
 */
#include "reading/landlock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// The rights of later versions than the system's header knows.
constexpr uint64_t accessFsTruncate = 1ULL << 14;  // version 3
constexpr uint64_t accessFsIoctlDev = 1ULL << 15;  // version 5
constexpr uint64_t accessNetBindTcp = 1ULL << 0;   // version 4
constexpr uint64_t accessNetConnectTcp = 1ULL << 1;
constexpr uint64_t scopeAbstractUnixSocket = 1ULL << 0;  // version 6
constexpr uint64_t scopeSignal = 1ULL << 1;

// The ruleset's attributes as the latest versions take them; the kernel is
// given as much of it as its version reads.
struct RulesetAttributes {
    // The kernel reads this as a plain prefix of 8, 16 or 24 bytes, so the order and width of the
    // fields are part of its interface.
    uint64_t handledAccessFs = 0;
    uint64_t handledAccessNet = 0;
    uint64_t scoped = 0;
};

// The kernel rejects a rule on a non-directory that carries directory rights, so allow() cuts such
// a rule down to these.
constexpr uint64_t fileRights =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE | accessFsTruncate |
    accessFsIoctlDev;

// Every file system right of version `abi`.
uint64_t handledFs(int abi)
{
    uint64_t rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // version 1: bits 0 to 12
    if (abi >= 2)
        rights |= LANDLOCK_ACCESS_FS_REFER;
    // Version 4 added no file system right, hence the step from 3 to 5: version 3 yields 0x7fff,
    // version 5 yields 0xffff.
    if (abi >= 3)
        rights |= accessFsTruncate;
    if (abi >= 5)
        rights |= accessFsIoctlDev;
    return rights;
}

// Allows `access` below `path` (on `path` itself when it is a file, as far as
// the rights apply to files). False when the path is missing or the kernel
// refuses the rule.
bool allow(int ruleset, const QString& path, uint64_t access, uint64_t handled)
{
    // O_PATH only identifies the place, without needing read permission on it. Symbolic links are
    // followed, so the rule lands on what the link leads to.
    const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status;
    if (::fstat(fd, &status) == 0 && !S_ISDIR(status.st_mode))
        access &= fileRights;
    struct landlock_path_beneath_attr rule;
    std::memset(&rule, 0, sizeof rule);
    // A right outside the ruleset's handled set would make the kernel refuse the whole rule. For
    // /etc/ld.so.cache, a file, the loadable rights lose READ_DIR above and keep READ_FILE and
    // EXECUTE.
    rule.allowed_access = access & handled;
    rule.parent_fd = fd;
    const long added = ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    ::close(fd);
    return added == 0;
}

}  // namespace

int Landlock::abi()
{
    const long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return version > 0 ? int(version) : 0;
}

bool Landlock::confine(const Folders& folders, QString* problem)
{
    const int version = abi();
    if (version <= 0) {
        *problem = QStringLiteral("the kernel offers no Landlock rules");
        return false;
    }
    RulesetAttributes attributes;
    attributes.handledAccessFs = handledFs(version);
    // A kernel refuses a longer structure whose extra bytes are not zero, so the size grows only
    // together with the fields its version knows.
    size_t size = sizeof(uint64_t);
    if (version >= 4) {
        // No network rule is ever added, so handling these two rights denies them for every port.
        attributes.handledAccessNet = accessNetBindTcp | accessNetConnectTcp;
        size = 2 * sizeof(uint64_t);
    }
    if (version >= 6) {
        attributes.scoped = scopeAbstractUnixSocket | scopeSignal;
        size = sizeof attributes;
    }
    const int ruleset = int(::syscall(SYS_landlock_create_ruleset, &attributes, size, 0));
    if (ruleset < 0) {
        *problem = QStringLiteral("the kernel refused a Landlock ruleset (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const uint64_t handled = attributes.handledAccessFs;
    constexpr uint64_t read = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
    constexpr uint64_t write = LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_SYM |
                               LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE;
    // The result of allow() is ignored, so a missing folder simply gains nothing. Rules add up: a
    // folder in several lists gets the rights of all of them.
    for (const QString& folder : folders.readable)
        allow(ruleset, folder, read, handled);
    for (const QString& folder : folders.loadable)
        allow(ruleset, folder, read | LANDLOCK_ACCESS_FS_EXECUTE, handled);
    for (const QString& folder : folders.writable)
        allow(ruleset, folder, read | write, handled);
    // The flag has to come first: without it the kernel turns down an unprivileged restrict call.
    const bool confined = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                          ::syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    // errno is read before close() can overwrite it.
    if (!confined)
        *problem = QStringLiteral("the kernel refused the Landlock rules (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    ::close(ruleset);
    return confined;
}

QStringList Landlock::libraryFolders()
{
    QStringList folders = {QStringLiteral("/lib"),       QStringLiteral("/lib64"),
                           QStringLiteral("/usr/lib"),   QStringLiteral("/usr/lib64"),
                           QStringLiteral("/usr/local/lib"), QStringLiteral("/etc/ld.so.cache")};
    // An unset variable splits into one empty entry, which is dropped.
    for (const QString& entry : QString::fromLocal8Bit(qgetenv("LD_LIBRARY_PATH")).split(QLatin1Char(':')))
        if (!entry.isEmpty())
            folders << entry;
    // The folders of the shared libraries mapped so far, and of the program
    // itself (a build tree, an installation outside /usr); never the root or
    // the temporary folder, whatever is mapped from there.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    // A rule covers everything beneath its folder, so one on the root would open the whole file
    // system.
    const QStringList never = {QStringLiteral("/"), QDir::tempPath(), QStringLiteral("/tmp"), QStringLiteral("/dev"),
                               QStringLiteral("/proc"), QStringLiteral("/dev/shm")};
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (maps.open(QIODevice::ReadOnly)) {
        QSet<QString> seen;
        for (const QByteArray& line : maps.readAll().split('\n')) {
            // The path is the last field of a line and the first to hold a slash; anonymous
            // memory, [heap] and [stack] have none.
            const int slash = line.indexOf('/');
            if (slash < 0)
                continue;
            const QFileInfo file(QFile::decodeName(line.mid(slash).trimmed()));
            const QString name = file.fileName();
            // Matches both libx.so and libx.so.6, leaving out mapped data files.
            const bool library = name.endsWith(QLatin1String(".so")) || name.contains(QLatin1String(".so."));
            if (!file.isFile() || (!library && file.canonicalFilePath() != program))
                continue;
            const QString folder = file.canonicalPath();
            if (!folder.isEmpty() && !never.contains(folder) && !seen.contains(folder)) {
                seen.insert(folder);
                folders << folder;
            }
        }
    }
    // The set above knows only mapped folders; this also drops repeats among the fixed and
    // environment entries.
    folders.removeDuplicates();
    return folders;
}
