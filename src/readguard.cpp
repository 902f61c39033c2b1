#include "readguard.h"

#include "imageprobe.h"
#include "modelreader.h"
#include "pathconfinement.h"

#include <QFileInfo>

#include <osg/NodeVisitor>
#include <osg/PagedLOD>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <new>

namespace {

// What the checks refused on this thread, for takeRefusals(); a reader
// thread's list goes with its thread.
thread_local QStringList refusals;
// Scopes alive on this thread.
thread_local int scopes = 0;

// The readers a scene's files never reach, by the plug-in osgDB would load for
// the extension, and by the extension itself (a reader that is already loaded
// is asked before the plug-in named after the extension: the presentation
// reader takes "xml").
const char* const refusedReaders[] = {
    "lua", "v8", "js", "p3d", "xml", "tgz", "osgtgz", "gz", "osgz", "zip", "osga", "curl", "net",
    "revisions", "txp", "gdal", "ogr", "osc", "osgviewer", "view", "cfg",
};

bool isRefusedName(const std::string& name)
{
    return std::any_of(std::begin(refusedReaders), std::end(refusedReaders),
                       [&name](const char* refused) { return name == refused; });
}

// True when `path` names something that exists and is not a regular file
// (stat follows symbolic links, as an open would).
bool isSpecialFile(const std::string& path)
{
    struct stat status;
    return !path.empty() && ::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

// Why `fileName` is not to be read at all, or empty.
QString refusalOf(const std::string& fileName)
{
    if (osgDB::containsServerAddress(fileName))
        return QStringLiteral("a server address");
    if (ReadGuard::isRefusedReader(fileName))
        return QStringLiteral("its reader (\"%1\") is not used")
            .arg(QString::fromStdString(osgDB::getLowerCaseFileExtension(fileName)));
    return QString();
}

// `always`: check on every thread (the options of paged nodes); otherwise only
// on threads that hold a Scope.
bool checking(bool always)
{
    return always || scopes > 0;
}

// The folder a confined scene's reads must stay in: the one the callbacks of
// paged nodes were made with, or that of the load on this thread.
QString confinement(bool always, const QString& captured)
{
    return always ? captured : PathConfinement::folder();
}

// The file search of the guarded options: regular files only, then whatever the
// host's search (or osgDB's own) finds.
class GuardedFind : public osgDB::FindFileCallback {
public:
    GuardedFind(osgDB::FindFileCallback* host, bool always)
        : host(host), always(always), confinedTo(always ? PathConfinement::folder() : QString())
    {
    }

    std::string findDataFile(const std::string& fileName, const osgDB::Options* options,
                             osgDB::CaseSensitivity caseSensitivity) override
    {
        const bool check = checking(always);
        if (check) {
            ModelReader::checkpoint();
            if (osgDB::containsServerAddress(fileName))
                return std::string();
        }
        const std::string found = host ? host->findDataFile(fileName, options, caseSensitivity)
                                       : fallback(fileName, options, caseSensitivity);
        if (check && isSpecialFile(found)) {
            ReadGuard::refuse(fileName, QStringLiteral("not a regular file"));
            return std::string();
        }
        if (check && !found.empty() &&
            !PathConfinement::within(confinement(always, confinedTo), QString::fromStdString(found))) {
            ReadGuard::refuse(fileName, PathConfinement::refusal());
            return std::string();
        }
        return found;
    }

    std::string findLibraryFile(const std::string& fileName, const osgDB::Options* options,
                                osgDB::CaseSensitivity caseSensitivity) override
    {
        if (host)
            return host->findLibraryFile(fileName, options, caseSensitivity);
        if (osgDB::FindFileCallback* registry = osgDB::Registry::instance()->getFindFileCallback())
            return registry->findLibraryFile(fileName, options, caseSensitivity);
        return osgDB::FindFileCallback::findLibraryFile(fileName, options, caseSensitivity);
    }

    osgDB::FindFileCallback* hostCallback() const { return host.get(); }

private:
    // Where the search goes without a callback on the options.
    static std::string fallback(const std::string& fileName, const osgDB::Options* options,
                                osgDB::CaseSensitivity caseSensitivity)
    {
        if (osgDB::FindFileCallback* registry = osgDB::Registry::instance()->getFindFileCallback())
            return registry->findDataFile(fileName, options, caseSensitivity);
        return osgDB::Registry::instance()->findDataFileImplementation(fileName, options, caseSensitivity);
    }

    const osg::ref_ptr<osgDB::FindFileCallback> host;
    const bool always;
    const QString confinedTo;  // paged nodes: the folder of their load
};

using ReadResult = osgDB::ReaderWriter::ReadResult;

// The read callback of the guarded options. Each kind of read is checked, then
// passed on with the same options, so that the reads the reader makes in turn
// come back here.
class GuardedRead : public osgDB::ReadFileCallback {
public:
    GuardedRead(osgDB::ReadFileCallback* host, bool always)
        : host(host), always(always), confinedTo(always ? PathConfinement::folder() : QString())
    {
    }

    ReadResult openArchive(const std::string& fileName, osgDB::ReaderWriter::ArchiveStatus status,
                           unsigned int indexBlockSize, const osgDB::Options* options) override
    {
        if (checking(always)) {
            ModelReader::checkpoint();
            return refused(fileName, QStringLiteral("an archive"));
        }
        return next()->openArchive(fileName, status, indexBlockSize, options);
    }

    ReadResult readScript(const std::string& fileName, const osgDB::Options* options) override
    {
        if (checking(always)) {
            ModelReader::checkpoint();
            return refused(fileName, QStringLiteral("a script"));
        }
        return next()->readScript(fileName, options);
    }

    ReadResult readObject(const std::string& fileName, const osgDB::Options* options) override
    {
        if (!allowed(fileName, false, options))
            return ReadResult(ReadResult::FILE_NOT_HANDLED);
        return guarded([&] { return next()->readObject(fileName, options); });
    }

    ReadResult readImage(const std::string& fileName, const osgDB::Options* options) override
    {
        if (!allowed(fileName, true, options))
            return ReadResult(ReadResult::FILE_NOT_HANDLED);
        return guarded([&] { return next()->readImage(fileName, options); });
    }

    ReadResult readHeightField(const std::string& fileName, const osgDB::Options* options) override
    {
        if (!allowed(fileName, true, options))
            return ReadResult(ReadResult::FILE_NOT_HANDLED);
        return guarded([&] { return next()->readHeightField(fileName, options); });
    }

    ReadResult readNode(const std::string& fileName, const osgDB::Options* options) override
    {
        if (!allowed(fileName, false, options))
            return ReadResult(ReadResult::FILE_NOT_HANDLED);
        return guarded([&] { return next()->readNode(fileName, options); });
    }

    ReadResult readShader(const std::string& fileName, const osgDB::Options* options) override
    {
        if (!allowed(fileName, false, options))
            return ReadResult(ReadResult::FILE_NOT_HANDLED);
        return guarded([&] { return next()->readShader(fileName, options); });
    }

    osgDB::ReadFileCallback* hostCallback() const { return host.get(); }

private:
    // Where a read goes on: the host's callback on the options, else the
    // registry's, else osgDB's own.
    osgDB::ReadFileCallback* next()
    {
        if (host)
            return host.get();
        if (osgDB::ReadFileCallback* registry = osgDB::Registry::instance()->getReadFileCallback())
            return registry;
        return plainReads();
    }

    // osgDB's own reads: the base class's implementation.
    static osgDB::ReadFileCallback* plainReads()
    {
        static osgDB::ReadFileCallback* const plain = [] {
            auto* made = new osgDB::ReadFileCallback;
            made->ref();  // kept for the process's life
            return made;
        }();
        return plain;
    }

    static ReadResult refused(const std::string& fileName, const QString& reason)
    {
        ReadGuard::refuse(fileName, reason);
        return ReadResult(ReadResult::FILE_NOT_HANDLED);
    }

    // False, with the refusal recorded, when the file is not to be read.
    bool allowed(const std::string& fileName, bool image, const osgDB::Options* options) const
    {
        if (!checking(always))
            return true;
        ModelReader::checkpoint();
        const QString refusal = refusalOf(fileName);
        if (!refusal.isEmpty()) {
            ReadGuard::refuse(fileName, refusal);
            return false;
        }
        // A name that exists as given is what a reader opens first (osgDB's
        // search starts there); any other name reaches a file only through the
        // search, which confines what it finds. A movie's pseudo-name names its
        // movie.
        const QString folder = confinement(always, confinedTo);
        if (!folder.isEmpty()) {
            std::string name = fileName;
            if (osgDB::getLowerCaseFileExtension(name) == "ffmpeg")
                name = osgDB::getNameLessExtension(name);
            const QString given = QString::fromStdString(name);
            if (QFileInfo::exists(given) && !PathConfinement::within(folder, given)) {
                ReadGuard::refuse(fileName, PathConfinement::refusal());
                return false;
            }
        }
        if (image) {
            // The search is the guarded one: a special file is not found.
            const std::string found = osgDB::findDataFile(fileName, options);
            if (!found.empty() && !ImageProbe::acceptable(QString::fromStdString(found))) {
                ReadGuard::refuse(fileName, QStringLiteral("the image claims more pixels than a texture can have"));
                return false;
            }
        }
        return true;
    }

    // A reader that allocates what a header claims throws std::bad_alloc; the
    // reader that asked for this file sees a file that did not load.
    template <class Read>
    ReadResult guarded(const Read& read) const
    {
        if (!checking(always))
            return read();
        try {
            return read();
        } catch (const std::bad_alloc&) {
            return ReadResult(ReadResult::INSUFFICIENT_MEMORY_TO_LOAD);
        } catch (const std::exception&) {
            return ReadResult(ReadResult::ERROR_IN_READING_FILE);
        }
    }

    const osg::ref_ptr<osgDB::ReadFileCallback> host;
    const bool always;
    const QString confinedTo;  // paged nodes: the folder of their load
};

// The callbacks put on the registry's options while any Scope lives.
struct Installed {
    std::mutex mutex;
    int users = 0;  // threads holding a Scope
    // The registry's options, or options of the library's own when it has
    // none (the registry is then left without).
    osg::ref_ptr<osgDB::Options> options;
    bool madeOptions = false;
    osg::ref_ptr<osgDB::ReadFileCallback> hostRead;
    osg::ref_ptr<osgDB::FindFileCallback> hostFind;
    osg::ref_ptr<GuardedRead> read;
    osg::ref_ptr<GuardedFind> find;
};

Installed& installed()
{
    static Installed* state = new Installed;  // never destroyed: reader threads may outlive exit
    return *state;
}

void install(Installed& state)
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    state.options = registry->getOptions();
    state.madeOptions = !state.options;
    if (state.madeOptions)
        state.options = new osgDB::Options;
    state.hostRead = state.options->getReadFileCallback();
    state.hostFind = state.options->getFindFileCallback();
    state.read = new GuardedRead(state.hostRead.get(), false);
    state.find = new GuardedFind(state.hostFind.get(), false);
    state.options->setReadFileCallback(state.read.get());
    state.options->setFindFileCallback(state.find.get());
}

void uninstall(Installed& state)
{
    if (state.options->getReadFileCallback() == state.read.get())
        state.options->setReadFileCallback(state.hostRead.get());
    if (state.options->getFindFileCallback() == state.find.get())
        state.options->setFindFileCallback(state.hostFind.get());
    state.options = nullptr;
    state.hostRead = nullptr;
    state.hostFind = nullptr;
    state.read = nullptr;
    state.find = nullptr;
}

}  // namespace

ReadGuard::Scope::Scope()
{
    if (scopes++ > 0)
        return;
    Installed& state = installed();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.users++ == 0)
        install(state);
}

const osgDB::Options* ReadGuard::Scope::options() const
{
    // Set while this Scope lives, and the same for every Scope meanwhile.
    Installed& state = installed();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.options.get();
}

ReadGuard::Scope::~Scope()
{
    if (--scopes > 0)
        return;
    Installed& state = installed();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (--state.users == 0)
        uninstall(state);
}

osg::ref_ptr<osg::Image> ReadGuard::readImage(const QString& path, QString* problem)
{
    if (problem)
        problem->clear();
    if (!PathConfinement::allows(path)) {
        if (problem)
            *problem = PathConfinement::refusal();
        return nullptr;
    }
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        if (problem)
            *problem = QStringLiteral("it is not a regular file");
        return nullptr;
    }
    if (!ImageProbe::acceptable(path)) {
        if (problem)
            *problem = QStringLiteral("its header claims more pixels than a texture can have");
        return nullptr;
    }
    const Scope scope;
    try {
        return osgDB::readRefImageFile(path.toStdString(), scope.options());
    } catch (const std::bad_alloc&) {
        if (problem)
            *problem = QStringLiteral("reading it needs more memory than there is");
    } catch (const std::exception& e) {
        if (problem)
            *problem = QStringLiteral("its reader failed (%1)").arg(QString::fromLocal8Bit(e.what()));
    }
    return nullptr;
}

bool ReadGuard::isRefusedReader(const std::string& fileName)
{
    const std::string extension = osgDB::getLowerCaseFileExtension(fileName);
    if (extension.empty())
        return false;
    if (isRefusedName(extension))
        return true;
    // "osgPlugins-<version>/osgdb_<name>.so", after osgDB's extension aliases.
    std::string library =
        osgDB::getStrippedName(osgDB::Registry::instance()->createLibraryNameForExtension(extension));
    const std::string prefix = "osgdb_";
    if (library.compare(0, prefix.size(), prefix) == 0)
        library.erase(0, prefix.size());
    return isRefusedName(library);
}

const osgDB::Options* ReadGuard::hostOptions(osgDB::ReadFileCallback** readCallback)
{
    Installed& state = installed();
    std::lock_guard<std::mutex> lock(state.mutex);
    *readCallback = nullptr;
    const osgDB::Options* options = osgDB::Registry::instance()->getOptions();
    if (!options)
        return nullptr;
    osgDB::ReadFileCallback* callback = const_cast<osgDB::ReadFileCallback*>(options->getReadFileCallback());
    if (auto* guarded = dynamic_cast<GuardedRead*>(callback))
        callback = guarded->hostCallback();
    *readCallback = callback;
    return options;
}

void ReadGuard::guardPagedNodes(osg::Node* node)
{
    struct Paged : osg::NodeVisitor {
        Paged() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::PagedLOD& paged) override
        {
            const osgDB::Options* own = dynamic_cast<const osgDB::Options*>(paged.getDatabaseOptions());
            osg::ref_ptr<osgDB::Options> options =
                own ? static_cast<osgDB::Options*>(own->clone(osg::CopyOp::SHALLOW_COPY)) : new osgDB::Options;
            osgDB::ReadFileCallback* read = options->getReadFileCallback();
            osgDB::FindFileCallback* find = options->getFindFileCallback();
            if (auto* guarded = dynamic_cast<GuardedRead*>(read))
                read = guarded->hostCallback();
            if (auto* guarded = dynamic_cast<GuardedFind*>(find))
                find = guarded->hostCallback();
            options->setReadFileCallback(new GuardedRead(read, true));
            options->setFindFileCallback(new GuardedFind(find, true));
            paged.setDatabaseOptions(options.get());
            traverse(paged);
        }
    } paged;
    if (node)
        node->accept(paged);
}

QStringList ReadGuard::takeRefusals()
{
    QStringList taken;
    taken.swap(refusals);
    return taken;
}

// A reader may ask for one file many times; each is told once, and a model
// naming thousands of refused files gives a hundred findings at most.
void ReadGuard::refuse(const std::string& fileName, const QString& reason)
{
    const QString entry = QStringLiteral("\"%1\" is not read: %2").arg(QString::fromStdString(fileName), reason);
    if (refusals.size() < 100 && !refusals.contains(entry))
        refusals.append(entry);
}
