#include "reading/modelisolation.h"

#include "reading/modelreader.h"
#include "reading/pathconfinement.h"
#include "platform/pluginpath.h"
#include "reading/readguard.h"
#include "reading/scenepictures.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <osg/Notify>
#include <osg/ProxyNode>
#include <osg/UserDataContainer>
#include <osg/ValueObject>
#include <osgDB/FileNameUtils>
#include <osgDB/ReaderWriter>
#include <osgDB/Registry>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <istream>
#include <limits>
#include <unordered_set>
#include <vector>

extern char** environ;

namespace {

// How often the host looks at the helper's memory while it waits for it.
constexpr int watchMs = 20;

QStringList trustedFolders()
{
    QStringList folders;
    for (const QString& entry : QString::fromLocal8Bit(qgetenv("VELTRANE_TRUSTED_MODELS")).split(QLatin1Char(':'))) {
        if (entry.isEmpty())
            continue;
        const QString resolved = QFileInfo(entry).canonicalFilePath();
        if (!resolved.isEmpty())
            folders << resolved;
    }
    return folders;
}

// The helper's resident size in bytes; -1 once it has gone.
qint64 residentBytes(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/statm", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[128];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0)
        return -1;
    text[got] = '\0';
    long long size = 0, resident = 0;
    if (std::sscanf(text, "%lld %lld", &size, &resident) != 2)
        return -1;
    return qint64(resident) * ::sysconf(_SC_PAGESIZE);
}

// The helper process and what the host holds of it: ended and waited for when
// this goes, however the read ends (a model reader thread may be unwound by
// ModelReader::checkpoint()).
struct Helper {
    pid_t pid = -1;
    int reply = -1;       // the host's end of the helper's replies
    QString sandbox;      // the folder the helper hands out files in
    int status = 0;       // once waited for
    bool waited = false;

    ~Helper()
    {
        end();
        if (reply >= 0)
            ::close(reply);
        if (!sandbox.isEmpty())
            QDir(sandbox).removeRecursively();
    }

    // Ends the helper and whatever it started (its process group), at once.
    void kill()
    {
        if (pid > 0 && !waited) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
    }

    void end()
    {
        if (pid <= 0 || waited)
            return;
        kill();
        wait();
    }

    void wait()
    {
        if (pid <= 0 || waited)
            return;
        int got = 0;
        do {
            got = ::waitpid(pid, &status, 0);
        } while (got < 0 && errno == EINTR);
        // A host that reaps every child itself (SIGCHLD ignored) leaves no
        // status: the helper counts as ended without one.
        if (got != pid)
            status = 0;
        waited = true;
    }
};

// Reads a buffer in memory as a stream, without a copy; osgDB's binary reader
// seeks in what it reads.
class MemoryBuffer : public std::streambuf {
public:
    MemoryBuffer(const char* data, size_t size)
    {
        char* begin = const_cast<char*>(data);
        setg(begin, begin, begin + size);
    }

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode) override
    {
        char* target = nullptr;
        if (way == std::ios_base::beg)
            target = eback() + offset;
        else if (way == std::ios_base::cur)
            target = gptr() + offset;
        else
            target = egptr() + offset;
        if (target < eback() || target > egptr())
            return pos_type(off_type(-1));
        setg(eback(), target, egptr());
        return pos_type(target - eback());
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode mode) override
    {
        return seekoff(off_type(position), std::ios_base::beg, mode);
    }
};

struct Replies {
    QStringList refusals;
    QString problem;
    QByteArray graph;
    bool ended = false;
    std::vector<std::pair<osg::NotifySeverity, QByteArray>> messages;
};

// Takes the records out of what the helper sent. False when the bytes do not
// make records (the helper was ended in the middle of one).
bool parse(const QByteArray& bytes, Replies* replies)
{
    qint64 at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 9)
            return false;
        const char kind = bytes.at(int(at));
        quint64 length = 0;
        for (int i = 8; i >= 1; --i)
            length = (length << 8) | quint8(bytes.at(int(at + i)));
        at += 9;
        if (length > quint64(bytes.size() - at))
            return false;
        const QByteArray payload = bytes.mid(int(at), int(length));
        at += qint64(length);
        switch (kind) {
        case ModelIsolation::Message:
            if (!payload.isEmpty())
                replies->messages.emplace_back(osg::NotifySeverity(qBound(0, int(payload.at(0)), int(osg::DEBUG_FP))),
                                               payload.mid(1));
            break;
        case ModelIsolation::Refusal:
            replies->refusals << QString::fromUtf8(payload);
            break;
        case ModelIsolation::Problem:
            replies->problem = QString::fromUtf8(payload);
            break;
        case ModelIsolation::Graph:
            replies->graph = payload;
            break;
        case ModelIsolation::End:
            replies->ended = true;
            break;
        default:
            return false;
        }
    }
    return true;
}

QByteArray joined(const osgDB::FilePathList& paths)
{
    QByteArray text;
    for (const std::string& path : paths) {
        if (!text.isEmpty())
            text += '\n';
        text += QByteArray::fromStdString(path);
    }
    return text;
}

[[noreturn]] void fail(const QString& problem)
{
    throw ModelReader::Failure{problem};
}

QString tooMuchMemory()
{
    return QStringLiteral("reading it took more than %1 MB of memory (VELTRANE_MODEL_READ_MEGABYTES)")
        .arg(ModelIsolation::memoryLimit() >> 20);
}

QString tooLong()
{
    return QStringLiteral("reading it took longer than %1 s").arg(ModelReader::timeLimitMs() / 1000.0);
}

// True when osgDB's reader for `extension` is one the host registered from its
// own code (osgDB::Registry::addReaderWriter), not one of the plug-ins.
bool hostReader(const std::string& extension)
{
    osgDB::ReaderWriter* reader = osgDB::Registry::instance()->getReaderWriterForExtension(extension);
    if (!reader)
        return false;
    // Where the reader's class is: its virtual table lies in the module that
    // defines it.
    Dl_info info{};
    if (::dladdr(*reinterpret_cast<void* const*>(reader), &info) == 0 || !info.dli_fname)
        return false;
    return std::strstr(info.dli_fname, "/osgPlugins-") == nullptr;
}

// Puts back what the helper took off the proxy nodes for the way back (see
// ModelIsolation::proxyFilesKey).
void restoreProxies(osg::Node* root)
{
    std::unordered_set<osg::Node*> seen{root};
    std::vector<osg::Node*> pending{root};
    while (!pending.empty()) {
        osg::Node* node = pending.back();
        pending.pop_back();
        if (auto* proxy = dynamic_cast<osg::ProxyNode*>(node)) {
            std::string files;
            if (proxy->getUserValue(ModelIsolation::proxyFilesKey, files)) {
                const QList<QByteArray> names = QByteArray::fromStdString(files).split('\n');
                for (int i = 0; i < names.size(); ++i)
                    proxy->setFileName(unsigned(i), names.at(i).toStdString());
            }
            int mode = 0;
            if (proxy->getUserValue(ModelIsolation::proxyModeKey, mode) && mode >= osg::ProxyNode::LOAD_IMMEDIATELY &&
                mode <= osg::ProxyNode::NO_AUTOMATIC_LOADING)
                proxy->setLoadingExternalReferenceMode(osg::ProxyNode::LoadingExternalReferenceMode(mode));
            if (osg::UserDataContainer* values = proxy->getUserDataContainer()) {
                for (const char* key : {ModelIsolation::proxyFilesKey, ModelIsolation::proxyModeKey}) {
                    const unsigned index = values->getUserObjectIndex(key);
                    if (index < values->getNumUserObjects())
                        values->removeUserObject(index);
                }
                if (values->getNumUserObjects() == 0 && !values->getUserData() && values->getDescriptions().empty())
                    proxy->setUserDataContainer(nullptr);
            }
        }
        osg::Group* group = node->asGroup();
        for (unsigned i = 0; group && i < group->getNumChildren(); ++i) {
            osg::Node* child = group->getChild(i);
            if (child && seen.insert(child).second)
                pending.push_back(child);
        }
    }
}

}  // namespace

qint64 ModelIsolation::memoryLimit()
{
    bool ok = false;
    const double megabytes = qEnvironmentVariable("VELTRANE_MODEL_READ_MEGABYTES").toDouble(&ok);
    if (ok && megabytes >= 1 && megabytes < double(1 << 30))
        return qint64(megabytes * 1024 * 1024);
    return qint64(2048) << 20;
}

bool ModelIsolation::helperFound()
{
    return !PluginPath::helper(helperName).empty();
}

bool ModelIsolation::isolates(const QString& file)
{
    const std::string name = file.toStdString();
    const std::string extension = osgDB::getLowerCaseFileExtension(name);
    // The library's own reader checks every size before it allocates.
    if (extension == "gltf" || extension == "glb")
        return false;
    // A reader the host added itself exists only in its process. (Asking
    // osgDB loads the plug-in for the extension; a refused one is not asked
    // for: the helper refuses it.)
    if (!extension.empty() && !ReadGuard::isRefusedReader(name) && hostReader(extension))
        return false;
    for (const QString& folder : trustedFolders()) {
        if (PathConfinement::within(folder, file))
            return false;
    }
    // A helper process cannot call the host's read callbacks.
    osgDB::ReadFileCallback* optionsCallback = nullptr;
    ReadGuard::hostOptions(&optionsCallback);
    if (optionsCallback || ReadGuard::hostRegistryReadCallback())
        return false;
    return helperFound();
}

osg::ref_ptr<osg::Node> ModelIsolation::read(const std::string& name, long long fileBytes,
                                            const osgDB::Options* options)
{
    const std::string program = PluginPath::helper(helperName);
    if (program.empty())
        fail(QStringLiteral("the program %1 that reads it is missing").arg(QLatin1String(helperName)));

    Helper helper;
    QByteArray sandbox = QFile::encodeName(QDir::tempPath() + QStringLiteral("/veltrane-reads-XXXXXX"));
    if (!::mkdtemp(sandbox.data()))
        fail(QStringLiteral("no folder could be made for the program that reads it"));
    helper.sandbox = QFile::decodeName(sandbox);

    osgDB::Registry* registry = osgDB::Registry::instance();
    const QByteArray folder = QFile::encodeName(PathConfinement::folder());
    const QByteArray parent = QByteArray::number(qint64(::getpid()));
    const QByteArray bytes = QByteArray::number(fileBytes);
    const QByteArray level = QByteArray::number(int(osg::getNotifyLevel()));
    const QByteArray libraries = joined(registry->getLibraryFilePathList());
    const QByteArray dataPaths = joined(registry->getDataFilePathList());
    const QByteArray databasePaths = options ? joined(options->getDatabasePathList()) : QByteArray();
    const QByteArray optionString = options ? QByteArray::fromStdString(options->getOptionString()) : QByteArray();
    qint64 pictureBudget = 0, picturesUsed = 0;
    ScenePictures::account(&pictureBudget, &picturesUsed);
    const QByteArray pictures = QByteArray::number(pictureBudget) + ':' + QByteArray::number(picturesUsed);
    const QByteArray target = QByteArray::fromStdString(name);
    const QByteArray programName = QByteArray::fromStdString(program);
    std::vector<const char*> arguments = {
        programName.constData(), "--parent",     parent.constData(),        "--sandbox", sandbox.constData(),
        "--confine",             folder.constData(), "--bytes",               bytes.constData(), "--notify",
        level.constData(),       "--libraries",  libraries.constData(),     "--paths",   dataPaths.constData(),
        "--databases",           databasePaths.constData(), "--options", optionString.constData(),
        "--pictures",            pictures.constData(),      "--",
        target.constData(),      nullptr};

    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        fail(QStringLiteral("no pipe could be made to the program that reads it"));
    helper.reply = pipe[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 3);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
#endif
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that whatever it starts ends with it; signals as
    // a new program has them, whatever the host set.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, programName.constData(), &actions, &attributes,
                                      const_cast<char* const*>(arguments.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipe[1]);
    if (spawned != 0)
        fail(QStringLiteral("the program that reads it could not be started (%1)")
                 .arg(QString::fromLocal8Bit(std::strerror(spawned))));
    helper.pid = pid;

    // Everything it sends, until it closes its end, within the bounds.
    const qint64 memory = memoryLimit();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ModelReader::timeLimitMs());
    QByteArray received;
    QString problem;
    constexpr qint64 chunk = 1 << 16;
    std::vector<char> piece(chunk);
    for (;;) {
        ModelReader::checkpoint();
        if (std::chrono::steady_clock::now() >= deadline) {
            problem = tooLong();
            break;
        }
        if (residentBytes(pid) > memory) {
            problem = tooMuchMemory();
            break;
        }
        pollfd watched{helper.reply, POLLIN, 0};
        const int ready = ::poll(&watched, 1, watchMs);
        if (ready < 0 && errno != EINTR) {
            problem = QStringLiteral("the program that reads it could not be heard");
            break;
        }
        if (ready <= 0)
            continue;
        // What it sends is bounded as its memory is.
        if (received.size() > memory || received.size() > std::numeric_limits<int>::max() - 2 * chunk) {
            problem = tooMuchMemory();
            break;
        }
        const ssize_t got = ::read(helper.reply, piece.data(), piece.size());
        if (got > 0)
            received.append(piece.data(), int(got));
        if (got == 0)
            break;
        if (got < 0 && errno != EINTR && errno != EAGAIN) {
            problem = QStringLiteral("the program that reads it could not be heard");
            break;
        }
    }
    if (!problem.isEmpty())
        helper.kill();
    helper.wait();

    Replies replies;
    const bool whole = parse(received, &replies);
    received = QByteArray();
    // What the reader said and refused, as a read in this process tells it
    // (through OpenSceneGraph's one notify stream, as readers write).
    for (const auto& message : replies.messages)
        osg::notify(message.first) << message.second.constData() << std::flush;
    ReadGuard::addRefusals(replies.refusals);
    if (!problem.isEmpty())
        fail(problem);
    if (!whole || !replies.ended) {
        const int status = helper.status;
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)
            fail(QStringLiteral("reading it took more than %1 s of processor time").arg(ModelReader::timeLimitMs() / 1000.0));
        if (WIFSIGNALED(status))
            fail(QStringLiteral("its reader crashed (signal %1, %2)")
                     .arg(WTERMSIG(status))
                     .arg(QString::fromLocal8Bit(strsignal(WTERMSIG(status)))));
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            fail(QStringLiteral("its reader crashed (the reading process ended with status %1)").arg(WEXITSTATUS(status)));
        fail(QStringLiteral("its reader ended without a result"));
    }
    if (!replies.problem.isEmpty())
        fail(replies.problem);
    if (replies.graph.isEmpty())
        return nullptr;

    osgDB::ReaderWriter* native = osgDB::Registry::instance()->getReaderWriterForExtension("osgb");
    if (!native)
        fail(QStringLiteral("OpenSceneGraph's native reader, which brings the graph back, is missing"));
    MemoryBuffer buffer(replies.graph.constData(), size_t(replies.graph.size()));
    std::istream in(&buffer);
    // The native reader writes to the options it is given (a proxy node's
    // search path): a copy of their own.
    osg::ref_ptr<osgDB::Options> own =
        options ? static_cast<osgDB::Options*>(options->clone(osg::CopyOp::SHALLOW_COPY)) : new osgDB::Options;
    osgDB::ReaderWriter::ReadResult result = native->readNode(in, own.get());
    osg::ref_ptr<osg::Node> node = result.getNode();
    if (!node)
        fail(QStringLiteral("its graph did not come back from the program that read it"));
    restoreProxies(node.get());
    // The helper held its pictures to what the scene had left; they count
    // for the scene now.
    ScenePictures::charge(ScenePictures::bytesBelow(node.get()));
    return node;
}
