#include "reading/modelreadhelper.h"

#include "reading/landlock.h"
#include "reading/modelisolation.h"
#include "reading/modelreader.h"
#include "reading/pathconfinement.h"
#include "reading/readguard.h"
#include "reading/readsandbox.h"
#include "reading/scenepictures.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <osg/Notify>
#include <osg/ProxyNode>
#include <osg/ValueObject>
#include <osgDB/ReadFile>
#include <osgDB/ReaderWriter>
#include <osgDB/Registry>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

// The sanitizers reserve terabytes of address space for themselves: a limit
// on it would stop the program before it starts.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELTRANE_RESERVES_ADDRESS_SPACE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VELTRANE_RESERVES_ADDRESS_SPACE 1
#endif
#endif

namespace {

constexpr int replyDescriptor = 3;

std::mutex& replyMutex()
{
    static std::mutex* mutex = new std::mutex;  // the reader thread may write while the process ends
    return *mutex;
}

void writeAll(const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(replyDescriptor, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            ::_exit(3);  // the host has gone
        data += written;
        size -= size_t(written);
    }
}

void send(ModelIsolation::Record kind, const char* data, size_t size)
{
    char header[9];
    header[0] = char(kind);
    quint64 length = size;
    for (int i = 1; i <= 8; ++i) {
        header[i] = char(length & 0xff);
        length >>= 8;
    }
    std::lock_guard<std::mutex> lock(replyMutex());
    writeAll(header, sizeof header);
    writeAll(data, size);
}

void send(ModelIsolation::Record kind, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    send(kind, bytes.constData(), size_t(bytes.size()));
}

// OpenSceneGraph's messages go to the host, which shows them as those of a
// read in its own process (ModelReader bounds them here already).
class ForwardingHandler : public osg::NotifyHandler {
public:
    void notify(osg::NotifySeverity severity, const char* message) override
    {
        if (!message || !*message)
            return;
        std::string payload(1, char(severity));
        payload += message;
        send(ModelIsolation::Message, payload.data(), payload.size());
    }
};

struct Arguments {
    pid_t parent = -1;
    QString sandbox;
    QString confine;
    long long bytes = 0;
    int notify = osg::NOTICE;
    osgDB::FilePathList libraries;
    osgDB::FilePathList paths;
    osgDB::FilePathList databases;
    std::string options;
    qint64 pictureBudget = -1;
    qint64 picturesUsed = 0;
    std::string name;
};

osgDB::FilePathList lines(const char* text)
{
    osgDB::FilePathList list;
    for (const QByteArray& line : QByteArray(text).split('\n')) {
        if (!line.isEmpty())
            list.push_back(line.toStdString());
    }
    return list;
}

bool parseArguments(int argc, char** argv, Arguments* a)
{
    int i = 1;
    for (; i + 1 < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
        const char* key = argv[i];
        const char* value = argv[i + 1];
        if (!std::strcmp(key, "--parent"))
            a->parent = pid_t(std::atoll(value));
        else if (!std::strcmp(key, "--sandbox"))
            a->sandbox = QFile::decodeName(value);
        else if (!std::strcmp(key, "--confine"))
            a->confine = QFile::decodeName(value);
        else if (!std::strcmp(key, "--bytes"))
            a->bytes = std::atoll(value);
        else if (!std::strcmp(key, "--notify"))
            a->notify = std::atoi(value);
        else if (!std::strcmp(key, "--libraries"))
            a->libraries = lines(value);
        else if (!std::strcmp(key, "--paths"))
            a->paths = lines(value);
        else if (!std::strcmp(key, "--databases"))
            a->databases = lines(value);
        else if (!std::strcmp(key, "--options"))
            a->options = value;
        else if (!std::strcmp(key, "--pictures")) {
            const QList<QByteArray> parts = QByteArray(value).split(':');
            a->pictureBudget = parts.value(0).toLongLong();
            a->picturesUsed = parts.value(1).toLongLong();
        }
        else
            return false;
    }
    if (i + 1 >= argc || std::strcmp(argv[i], "--") != 0 || a->parent <= 0 || a->sandbox.isEmpty())
        return false;
    a->name = argv[i + 1];
    return true;
}

void limit(long long stack)
{
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // Processor time as the read's time (a reader spinning is ended by the
    // kernel should the host's watch fail).
    const rlim_t seconds = rlim_t(ModelReader::timeLimitMs() / 1000 + 2);
    const rlimit cpu{seconds, seconds + 1};
    ::setrlimit(RLIMIT_CPU, &cpu);
#ifndef VELTRANE_RESERVES_ADDRESS_SPACE
    // The memory a read may hold, the reader thread's stack (reserved, mostly
    // untouched) and what the program and its libraries map.
    const rlim_t space = rlim_t(ModelIsolation::memoryLimit() + stack + (qint64(1) << 30));
    const rlimit addresses{space, space};
    ::setrlimit(RLIMIT_AS, &addresses);
#else
    Q_UNUSED(stack);
#endif
}

// Proxy nodes would load their files again when the host reads the graph, and
// the native writer leaves out the children that came from files: the names
// of those go into user values (ModelIsolation::proxyFilesKey), which the host
// puts back.
void prepareProxy(osg::ProxyNode* proxy)
{
    std::string files;
    bool loaded = false;
    for (unsigned i = 0; i < proxy->getNumFileNames(); ++i) {
        if (i > 0)
            files += '\n';
        files += proxy->getFileName(i);
        if (i < proxy->getNumChildren() && !proxy->getFileName(i).empty()) {
            loaded = true;
            proxy->setFileName(i, std::string());
        }
    }
    if (loaded)
        proxy->setUserValue(ModelIsolation::proxyFilesKey, files);
    proxy->setUserValue(ModelIsolation::proxyModeKey, int(proxy->getLoadingExternalReferenceMode()));
    proxy->setLoadingExternalReferenceMode(osg::ProxyNode::NO_AUTOMATIC_LOADING);
}

void prepareProxies(osg::Node* root)
{
    std::unordered_set<osg::Node*> seen{root};
    std::vector<osg::Node*> pending{root};
    while (!pending.empty()) {
        osg::Node* node = pending.back();
        pending.pop_back();
        if (auto* proxy = dynamic_cast<osg::ProxyNode*>(node))
            prepareProxy(proxy);
        osg::Group* group = node->asGroup();
        for (unsigned i = 0; group && i < group->getNumChildren(); ++i) {
            osg::Node* child = group->getChild(i);
            if (child && seen.insert(child).second)
                pending.push_back(child);
        }
    }
}

struct Writing {
    osg::Node* node;
    std::string bytes;
    QString problem;
};

// The native binary writer recurses once per level of the graph, so it runs
// on a thread with the reader's stack.
void* writeGraph(void* argument)
{
    auto* writing = static_cast<Writing*>(argument);
    try {
        osgDB::ReaderWriter* native = osgDB::Registry::instance()->getReaderWriterForExtension("osgb");
        if (!native) {
            writing->problem = QStringLiteral("OpenSceneGraph's native writer, which sends the graph back, is missing");
            return nullptr;
        }
        std::ostringstream out(std::ios::out | std::ios::binary);
        // The pictures go with the graph: the host reads no file for them.
        const osg::ref_ptr<osgDB::Options> options = new osgDB::Options("WriteImageHint=IncludeData");
        const osgDB::ReaderWriter::WriteResult written = native->writeNode(*writing->node, out, options.get());
        if (!written.success())
            writing->problem = QStringLiteral("its graph could not be sent back (%1)")
                                   .arg(QString::fromStdString(written.message()));
        else
            writing->bytes = out.str();
    } catch (const std::bad_alloc&) {
        writing->problem = QStringLiteral("reading it needs more memory than there is");
    } catch (const std::exception& e) {
        writing->problem = QStringLiteral("its graph could not be sent back (%1)").arg(QString::fromLocal8Bit(e.what()));
    }
    return nullptr;
}

QString sendable(osg::Node* node, long long fileBytes, std::string* bytes)
{
    prepareProxies(node);
    Writing writing{node, std::string(), QString()};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, size_t(ModelReader::stackBytes(fileBytes)));
    pthread_t thread;
    const int started = pthread_create(&thread, &attributes, writeGraph, &writing);
    pthread_attr_destroy(&attributes);
    if (started != 0)
        return QStringLiteral("no thread could be started to send its graph back");
    pthread_join(thread, nullptr);
    bytes->swap(writing.bytes);
    return writing.problem;
}

}  // namespace

int ModelReadHelper::run(int argc, char** argv)
{
    // Ends with the host, whenever it ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    Arguments arguments;
    if (!parseArguments(argc, argv, &arguments)) {
        std::fprintf(stderr, "%s: started by the Veltrane library to read a model; not to be run by hand\n",
                     ModelIsolation::helperName);
        return 64;
    }
    if (::getppid() != arguments.parent || ::fcntl(replyDescriptor, F_GETFD) < 0)
        return 65;
    limit(ModelReader::stackBytes(arguments.bytes));

    osg::setNotifyLevel(osg::NotifySeverity(arguments.notify));
    osg::setNotifyHandler(new ForwardingHandler);
    osgDB::Registry* registry = osgDB::Registry::instance();
    registry->setLibraryFilePathList(arguments.libraries);
    registry->setDataFilePathList(arguments.paths);
    if (!registry->getOptions())
        registry->setOptions(new osgDB::Options);
    registry->getOptions()->setOptionString(arguments.options);
    registry->getOptions()->getDatabasePathList() = arguments.databases;
    ReadSandbox::useRoot(QFile::encodeName(arguments.sandbox).toStdString());

    // Under confinement the kernel keeps every reader below the folder, the
    // ones that open files past the library's checks too.
    bool contained = false;
    if (!arguments.confine.isEmpty()) {
        Landlock::Folders folders;
        folders.readable << arguments.confine;
        folders.loadable = Landlock::libraryFolders();
        for (const std::string& library : arguments.libraries)
            folders.loadable << QFile::decodeName(library.c_str());
        folders.writable << arguments.sandbox;
        QString unused;
        contained = Landlock::confine(folders, &unused);
    }
    ReadGuard::containReaders(contained);

    const PathConfinement::Scope confined(arguments.confine);
    // The pictures the model names count against what the scene has left.
    const ScenePictures pictures(arguments.pictureBudget >= 0 ? arguments.pictureBudget : ScenePictures::budget(),
                                 arguments.picturesUsed);
    const std::string name = arguments.name;
    const ModelReader::Result result = ModelReader::read([name] {
        const ReadGuard::Scope guard;
        return osgDB::readRefNodeFile(name, guard.options());
    }, arguments.bytes);

    for (const QString& refusal : result.refusals)
        send(ModelIsolation::Refusal, refusal);
    QString problem = result.problem;
    std::string graph;
    if (problem.isEmpty() && result.node)
        problem = sendable(result.node.get(), arguments.bytes, &graph);
    if (!problem.isEmpty())
        send(ModelIsolation::Problem, problem);
    else if (!graph.empty())
        send(ModelIsolation::Graph, graph.data(), graph.size());
    send(ModelIsolation::End, nullptr, 0);
    // Nothing is torn down: a reader thread may still run (a read past its
    // time), and the host has what it needs.
    ::_exit(0);
}
