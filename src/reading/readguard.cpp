#include "reading/readguard.h"

#include "reading/imageprobe.h"
#include "reading/pathconfinement.h"
#include "reading/readablefile.h"
#include "reading/scenepictures.h"

#include <QFile>
#include <QFileInfo>

#include <osg/NodeVisitor>
#include <osg/PagedLOD>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

namespace {

// Kept per thread: osgDB calls the checks back inside its readers, on whichever
// thread reads (the loading thread, a model reader thread, the host's pager),
// and the thread is all they have to go by. None of this outlives the read.
//
// What the checks refused on this thread, for the one that started the read
// there to take (takeRefusals()); a reader thread's list goes with its thread.
thread_local QStringList refusals;
// Scopes alive on this thread.
thread_local int scopes = 0;
// Reads of the guarded callbacks running on this thread, the outermost first:
// the first is the library's own (when the thread holds a Scope), the others
// are those its readers make in turn.
thread_local int readDepth = 0;
// Reads of always-checking callbacks (paged nodes') running on this thread:
// every read and search they cause on it is checked too.
thread_local int alwaysChecking = 0;

// The model readers' hooks (setReaderThreads()); null until the first model
// read.
std::atomic<const ReadGuard::ReaderThreads*> readerThreads{nullptr};

// Where a reader calls back into the checks: a model read that has been given
// up ends its thread here.
void readerCheckpoint()
{
    const ReadGuard::ReaderThreads* threads = readerThreads.load(std::memory_order_acquire);
    if (threads && threads->checkpoint)
        threads->checkpoint();
}

bool onReaderThread()
{
    const ReadGuard::ReaderThreads* threads = readerThreads.load(std::memory_order_acquire);
    return threads && threads->isReaderThread && threads->isReaderThread();
}

const char* const runsCode = "it runs the file as a program";
const char* const presentation = "it reads presentations, which start programs and read any file";
const char* const shell = "it hands the file name to a shell";
const char* const unpacks = "it unpacks archives without bound";
const char* const network = "it reaches the network";
const char* const gdal = "it opens network and database names";
const char* const viewer = "it configures viewers";
const char* const ownFiles = "it opens the files that a file names by itself, past the library's checks";
const char* const another = "it reads another file, named in the name";
const char* const searchPath = "it adds the folder of each file it reads to the search of every later read, "
                               "and loses its graph when it reads no image";

// The readers a scene's files never reach, by the plug-in osgDB would load for
// the extension, and by the extension itself (a reader that is already loaded
// is asked before the plug-in named after the extension: the presentation
// reader takes "xml"). Every plug-in that OpenSceneGraph 3.6.5 installs and
// that is not here reads what it is given and finds the files it names
// through osgDB (docs/reliability.md).
const struct Refused {
    const char* name;
    const char* why;
} refusedReaders[] = {
    {"lua", runsCode},       {"v8", runsCode},          {"js", runsCode},         {"python", runsCode},
    {"py", runsCode},        {"p3d", presentation},     {"xml", presentation},    {"tgz", shell},
    {"osgtgz", shell},       {"gz", unpacks},           {"osgz", unpacks},        {"zip", unpacks},
    {"osga", unpacks},       {"curl", network},         {"net", network},         {"revisions", network},
    {"txp", network},        {"osc", network},          {"gdal", gdal},           {"ogr", gdal},
    {"osgviewer", viewer},   {"view", viewer},          {"cfg", viewer},          {"iv", ownFiles},
    {"wrl", ownFiles},       {"dae", ownFiles},         {"normals", another},     {"rot", another},
    {"trans", another},      {"gles", another},         {"osgshadow", another},   {"shadow", another},
    {"osgterrain", another}, {"terrain", another},    {"logo", searchPath},
};

// The scale pseudo-loader, which the library itself uses for a Model's "Scale".
const char* const scaleLoader = "scale";

// Readers refused only for what they may do to the process or past the checks
// (ownFiles, searchPath): a confined helper process keeps both to itself.
std::atomic<bool> readersContained{false};

const char* refusedWhy(const std::string& name, bool ownRead)
{
    if (name == scaleLoader)
        return ownRead ? nullptr : another;
    for (const Refused& refused : refusedReaders) {
        if (name != refused.name)
            continue;
        if (readersContained && (refused.why == ownFiles || refused.why == searchPath))
            return nullptr;
        return refused.why;
    }
    return nullptr;
}

// Why osgDB's reader for `fileName` is not to be used, or null.
const char* readerRefusal(const std::string& fileName, bool ownRead)
{
    const std::string extension = osgDB::getLowerCaseFileExtension(fileName);
    if (extension.empty())
        return nullptr;
    if (const char* why = refusedWhy(extension, ownRead))
        return why;
    // "osgPlugins-<version>/osgdb_<name>.so", after osgDB's extension aliases.
    std::string library =
        osgDB::getStrippedName(osgDB::Registry::instance()->createLibraryNameForExtension(extension));
    const std::string prefix = "osgdb_";
    if (library.compare(0, prefix.size(), prefix) == 0)
        library.erase(0, prefix.size());
    return refusedWhy(library, ownRead);
}

// `always`: check on every thread (the options of paged nodes); otherwise on
// threads that hold a Scope or run an always-checking read.
bool checking(bool always)
{
    return always || scopes > 0 || alwaysChecking > 0;
}

// The file a movie's pseudo-name stands for; any other name as it is.
std::string fileNamedBy(const std::string& name)
{
    if (osgDB::getLowerCaseFileExtension(name) != "ffmpeg")
        return name;
    // ".ffmpeg" alone (a movie texture without a path) names no file.
    const std::string movie = osgDB::getNameLessExtension(name);
    return movie.empty() || movie.back() == '/' ? name : movie;
}

// Side files that a reader opens beside a found file without a search (the
// shapefile reader: the attribute table, the projection).
const struct SideFiles {
    const char* extension;
    const char* sides[3];
} sideFiles[] = {{"shp", {"dbf", "prj", "shx"}}};

// While an always-checking callback runs on this thread: what the read causes
// on it is checked and confined to the callback's folder (the registry's
// callbacks stay the library's once paged nodes are guarded, so that the reads
// its readers make with options of their own, or none, are checked as well).
class AlwaysChecking {
public:
    AlwaysChecking(bool always, const QString& folder) : active(always)
    {
        if (!active)
            return;
        ++alwaysChecking;
        confined = std::make_unique<PathConfinement::Scope>(folder);
    }
    ~AlwaysChecking()
    {
        if (!active)
            return;
        confined.reset();
        --alwaysChecking;
    }
    AlwaysChecking(const AlwaysChecking&) = delete;
    AlwaysChecking& operator=(const AlwaysChecking&) = delete;

private:
    const bool active;
    std::unique_ptr<PathConfinement::Scope> confined;
};

// The file search of the guarded callbacks: what the host's search (or
// osgDB's own) finds, opened and checked, and handed out as the descriptor.
class GuardedFind : public osgDB::FindFileCallback {
public:
    GuardedFind(osgDB::FindFileCallback* host, bool always, bool onRegistry)
        : host(host), always(always), onRegistry(onRegistry),
          confinedTo(always ? PathConfinement::folder() : QString())
    {
    }

    std::string findDataFile(const std::string& fileName, const osgDB::Options* options,
                             osgDB::CaseSensitivity caseSensitivity) override
    {
        if (!checking(always))
            return search(fileName, options, caseSensitivity);
        const AlwaysChecking scope(always, confinedTo);
        readerCheckpoint();
        if (osgDB::containsServerAddress(fileName))
            return std::string();
        // A name the search handed out already is the checked file.
        if (ReadSandbox::isHanded(fileName))
            return fileName;
        // Readers search beside a found file: in its real folder.
        const std::string name = ReadSandbox::original(fileName);
        const osg::ref_ptr<osgDB::Options> translated = ReadSandbox::withOriginalPaths(options);
        const std::string found = search(name, translated ? translated.get() : options, caseSensitivity);
        if (found.empty() || ReadSandbox::isHanded(found))
            return found;
        const std::string handed = ReadSandbox::handed(found);
        if (!handed.empty())
            return handed;
        ReadableFile file(QString::fromStdString(found));
        if (!acceptable(fileName, file))
            return std::string();
        const std::string link = ReadSandbox::hand(file, found);
        if (link.empty())
            return found;  // no sandbox (or no Level): the check by name stands
        handSideFiles(found, link);
        return link;
    }

    std::string findLibraryFile(const std::string& fileName, const osgDB::Options* options,
                                osgDB::CaseSensitivity caseSensitivity) override
    {
        if (host)
            return host->findLibraryFile(fileName, options, caseSensitivity);
        if (osgDB::FindFileCallback* registry = registryCallback())
            return registry->findLibraryFile(fileName, options, caseSensitivity);
        return osgDB::FindFileCallback::findLibraryFile(fileName, options, caseSensitivity);
    }

    osgDB::FindFileCallback* hostCallback() const { return host.get(); }

private:
    // The registry's own search callback, unless it is this class's (which
    // would only check again) or this is it.
    osgDB::FindFileCallback* registryCallback() const
    {
        if (onRegistry)
            return nullptr;
        osgDB::FindFileCallback* registry = osgDB::Registry::instance()->getFindFileCallback();
        if (auto* guarded = dynamic_cast<GuardedFind*>(registry))
            return guarded->hostCallback();
        return registry;
    }

    std::string search(const std::string& fileName, const osgDB::Options* options,
                       osgDB::CaseSensitivity caseSensitivity) const
    {
        if (host)
            return host->findDataFile(fileName, options, caseSensitivity);
        if (osgDB::FindFileCallback* registry = registryCallback())
            return registry->findDataFile(fileName, options, caseSensitivity);
        return osgDB::Registry::instance()->findDataFileImplementation(fileName, options, caseSensitivity);
    }

    // False, with the refusal recorded, when what was opened may not be read.
    static bool acceptable(const std::string& fileName, const ReadableFile& file)
    {
        switch (file.verdict()) {
        case ReadableFile::Verdict::Readable:
            return true;
        case ReadableFile::Verdict::Outside:
            ReadGuard::refuse(fileName, PathConfinement::refusal());
            return false;
        case ReadableFile::Verdict::NotRegular:
            ReadGuard::refuse(fileName, QStringLiteral("not a regular file"));
            return false;
        case ReadableFile::Verdict::Missing:
        case ReadableFile::Verdict::Unopenable:
            break;
        }
        return false;
    }

    // The side files the reader of `found` opens beside it, where they may be
    // read; the others it does not find.
    static void handSideFiles(const std::string& found, const std::string& link)
    {
        const std::string extension = osgDB::getLowerCaseFileExtension(found);
        for (const SideFiles& kind : sideFiles) {
            if (extension != kind.extension)
                continue;
            for (const char* side : kind.sides) {
                const std::string sideFound = osgDB::getNameLessExtension(found) + "." + side;
                ReadableFile file(QString::fromStdString(sideFound));
                if (file.verdict() == ReadableFile::Verdict::Missing)
                    continue;
                if (acceptable(sideFound, file))
                    ReadSandbox::handBeside(file, link, osgDB::getSimpleFileName(osgDB::getNameLessExtension(link)) +
                                                            "." + side);
            }
        }
    }

    const osg::ref_ptr<osgDB::FindFileCallback> host;
    const bool always;
    const bool onRegistry;
    const QString confinedTo;  // paged nodes: the folder of their load
};

using ReadResult = osgDB::ReaderWriter::ReadResult;

// One read of a guarded callback on this thread, for as long as it runs.
class ReadLevel {
public:
    ReadLevel() { ++readDepth; }
    ~ReadLevel() { --readDepth; }
    ReadLevel(const ReadLevel&) = delete;
    ReadLevel& operator=(const ReadLevel&) = delete;
    // The library's own read: the outermost on a thread holding a Scope.
    bool own() const { return readDepth == 1 && scopes > 0; }

private:
    // The files the read's searches hand out go when it returns.
    ReadSandbox::Level handed;
};

// The read callback of the guarded options and of the registry. Each kind of
// read is checked, then passed on with the same options, so that the reads the
// reader makes in turn come back here (or to the registry's, when a reader
// reads with options of its own or none).
class GuardedRead : public osgDB::ReadFileCallback {
public:
    GuardedRead(osgDB::ReadFileCallback* host, bool always, bool onRegistry)
        : host(host), always(always), onRegistry(onRegistry),
          confinedTo(always ? PathConfinement::folder() : QString())
    {
    }

    ReadResult openArchive(const std::string& fileName, osgDB::ReaderWriter::ArchiveStatus status,
                           unsigned int indexBlockSize, const osgDB::Options* options) override
    {
        if (checking(always)) {
            readerCheckpoint();
            return refused(fileName, QStringLiteral("an archive"));
        }
        return next()->openArchive(fileName, status, indexBlockSize, options);
    }

    ReadResult readScript(const std::string& fileName, const osgDB::Options* options) override
    {
        if (checking(always)) {
            readerCheckpoint();
            return refused(fileName, QStringLiteral("a script"));
        }
        return next()->readScript(fileName, options);
    }

    ReadResult readObject(const std::string& fileName, const osgDB::Options* options) override
    {
        return guarded(fileName, false, options, [&] { return next()->readObject(fileName, options); });
    }

    ReadResult readImage(const std::string& fileName, const osgDB::Options* options) override
    {
        return guarded(fileName, true, options, [&] { return next()->readImage(fileName, options); });
    }

    ReadResult readHeightField(const std::string& fileName, const osgDB::Options* options) override
    {
        return guarded(fileName, true, options, [&] { return next()->readHeightField(fileName, options); });
    }

    ReadResult readNode(const std::string& fileName, const osgDB::Options* options) override
    {
        return guarded(fileName, false, options, [&] { return next()->readNode(fileName, options); });
    }

    ReadResult readShader(const std::string& fileName, const osgDB::Options* options) override
    {
        return guarded(fileName, false, options, [&] { return next()->readShader(fileName, options); });
    }

    osgDB::ReadFileCallback* hostCallback() const { return host.get(); }

private:
    // Where a read goes on: the host's callback on the options (or on the
    // registry, for the registry's), else the registry's, else osgDB's own.
    osgDB::ReadFileCallback* next()
    {
        if (host)
            return host.get();
        if (!onRegistry) {
            osgDB::ReadFileCallback* registry = osgDB::Registry::instance()->getReadFileCallback();
            if (auto* guarded = dynamic_cast<GuardedRead*>(registry))
                registry = guarded->hostCallback();
            if (registry)
                return registry;
        }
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
    bool allowed(const std::string& fileName, bool image, const osgDB::Options* options, bool own,
                 qint64* claimed) const
    {
        const QString refusal = ReadGuard::refusalOf(fileName, own);
        if (!refusal.isEmpty()) {
            ReadGuard::refuse(fileName, refusal);
            return false;
        }
        // A name that exists as given is what a reader opens first (osgDB's
        // search starts there); any other name reaches a file only through the
        // search, which checks what it finds. A movie's pseudo-name names its
        // movie.
        const QString given = QString::fromStdString(fileNamedBy(fileName));
        if (!ReadSandbox::isHanded(fileName) && QFileInfo::exists(given)) {
            const ReadableFile::Verdict verdict = ReadableFile::check(given);
            if (verdict == ReadableFile::Verdict::Outside) {
                ReadGuard::refuse(fileName, PathConfinement::refusal());
                return false;
            }
            if (verdict == ReadableFile::Verdict::NotRegular) {
                ReadGuard::refuse(fileName, QStringLiteral("not a regular file"));
                return false;
            }
        }
        if (image && claimed) {
            // The search hands out the checked file, which the reader then
            // finds again and reads: the probe looks at what is read.
            *claimed = 0;
            const std::string found = osgDB::findDataFile(fileName, options);
            QFile device(QString::fromStdString(found));
            if (!found.empty() && device.open(QIODevice::ReadOnly)) {
                const QString why = ImageProbe::refusal(device, QString::fromStdString(fileName));
                if (!why.isEmpty()) {
                    ReadGuard::refuse(fileName, why.startsWith(QLatin1String("its header claims"))
                                                    ? QStringLiteral("the image claims more pixels than a texture can have")
                                                    : why);
                    return false;
                }
                ImageProbe::Claim claim;
                if (ImageProbe::claimOf(device, &claim, QString::fromStdString(fileName)))
                    *claimed = claim.bytes();
            }
            // The library's own read counts its picture itself.
            const QString over = own ? QString() : ScenePictures::admit(*claimed);
            if (!over.isEmpty()) {
                ReadGuard::refuse(fileName, over);
                return false;
            }
        }
        return true;
    }

    // A checked read: the name first, then the read within a level of its own
    // (the files its searches hand out live as long), with the readers'
    // exceptions caught (a reader that allocates what a header claims throws
    // std::bad_alloc; the reader that asked for this file sees a file that did
    // not load).
    template <class Read>
    ReadResult guarded(const std::string& fileName, bool image, const osgDB::Options* options,
                       const Read& read) const
    {
        if (!checking(always))
            return read();
        const AlwaysChecking scope(always, confinedTo);
        const ReadLevel level;
        readerCheckpoint();
        // A file that names itself (a proxy node loading its own file) would
        // be read within itself until memory or the stack runs out.
        if (readDepth > ReadGuard::maxNestedReads) {
            ReadGuard::refuse(fileName, QStringLiteral("reads are nested more than %1 deep (a file naming itself, "
                                                       "directly or through others)")
                                            .arg(ReadGuard::maxNestedReads));
            return ReadResult(ReadResult::FILE_NOT_HANDLED);
        }
        qint64 claimed = 0;
        const bool own = level.own();
        if (!allowed(fileName, image, options, own, &claimed))
            return ReadResult(ReadResult::FILE_NOT_HANDLED);
        try {
            ReadResult result = read();
            if (osg::Node* node = result.getNode())
                ReadSandbox::restorePaths(node);
            // A picture a reader reads counts for the scene, as the
            // library's own do.
            if (osg::Image* picture = result.getImage(); picture && !own) {
                const QString over = ScenePictures::keep(picture, claimed, -1);
                if (!over.isEmpty()) {
                    ReadGuard::refuse(fileName, over);
                    return ReadResult(ReadResult::FILE_NOT_HANDLED);
                }
            }
            return result;
        } catch (const std::bad_alloc&) {
            return ReadResult(ReadResult::INSUFFICIENT_MEMORY_TO_LOAD);
        } catch (const std::exception&) {
            return ReadResult(ReadResult::ERROR_IN_READING_FILE);
        }
    }

    const osg::ref_ptr<osgDB::ReadFileCallback> host;
    const bool always;
    const bool onRegistry;
    const QString confinedTo;  // paged nodes: the folder of their load
};

// The callbacks put on the registry and its options while any Scope lives.
struct Installed {
    std::mutex mutex;
    int users = 0;        // threads holding a Scope
    bool active = false;  // the callbacks are in place
    // Paged nodes were guarded: their reads, on the host's pager thread, need
    // the registry's callbacks for good.
    bool keep = false;
    // The registry's options, or options of the library's own when it has
    // none (the registry is then left without).
    osg::ref_ptr<osgDB::Options> options;
    bool madeOptions = false;
    osg::ref_ptr<osgDB::ReadFileCallback> hostRead;
    osg::ref_ptr<osgDB::FindFileCallback> hostFind;
    osg::ref_ptr<GuardedRead> read;
    osg::ref_ptr<GuardedFind> find;
    // The registry's own callbacks. Kept from one load to the next while the
    // host's stay the same: a thread of the host's may be inside one while
    // the last Scope ends.
    osg::ref_ptr<GuardedRead> registryRead;
    osg::ref_ptr<GuardedFind> registryFind;
};

Installed& installed()
{
    static Installed* state = new Installed;  // never destroyed: reader threads may outlive exit
    return *state;
}

void install(Installed& state)
{
    state.active = true;
    osgDB::Registry* registry = osgDB::Registry::instance();
    state.options = registry->getOptions();
    state.madeOptions = !state.options;
    if (state.madeOptions)
        state.options = new osgDB::Options;
    state.hostRead = state.options->getReadFileCallback();
    state.hostFind = state.options->getFindFileCallback();
    state.read = new GuardedRead(state.hostRead.get(), false, false);
    state.find = new GuardedFind(state.hostFind.get(), false, false);
    state.options->setReadFileCallback(state.read.get());
    state.options->setFindFileCallback(state.find.get());

    // Readers read with options of their own, or none (the normals
    // pseudo-loader, the LightWave scene reader, the logo reader): those reads
    // reach the registry's callbacks.
    osgDB::ReadFileCallback* hostRegistryRead = registry->getReadFileCallback();
    if (dynamic_cast<GuardedRead*>(hostRegistryRead) == nullptr) {
        if (!state.registryRead || state.registryRead->hostCallback() != hostRegistryRead)
            state.registryRead = new GuardedRead(hostRegistryRead, false, true);
        registry->setReadFileCallback(state.registryRead.get());
    }
    osgDB::FindFileCallback* hostRegistryFind = registry->getFindFileCallback();
    if (dynamic_cast<GuardedFind*>(hostRegistryFind) == nullptr) {
        if (!state.registryFind || state.registryFind->hostCallback() != hostRegistryFind)
            state.registryFind = new GuardedFind(hostRegistryFind, false, true);
        registry->setFindFileCallback(state.registryFind.get());
    }
}

void uninstall(Installed& state);

// A host may set callbacks of its own while the checks are in use (a reader
// thread given up still holds them): the next load puts the checks in front of
// them again.
void reinstall(Installed& state)
{
    osgDB::Registry* registry = osgDB::Registry::instance();
    if (registry->getOptions() != state.options.get() && !(state.madeOptions && !registry->getOptions())) {
        uninstall(state);
        install(state);
        return;
    }
    if (!dynamic_cast<GuardedRead*>(state.options->getReadFileCallback()) ||
        !dynamic_cast<GuardedFind*>(state.options->getFindFileCallback()) ||
        !dynamic_cast<GuardedRead*>(registry->getReadFileCallback()) ||
        !dynamic_cast<GuardedFind*>(registry->getFindFileCallback())) {
        uninstall(state);
        install(state);
    }
}

void uninstall(Installed& state)
{
    state.active = false;
    if (state.options->getReadFileCallback() == state.read.get())
        state.options->setReadFileCallback(state.hostRead.get());
    if (state.options->getFindFileCallback() == state.find.get())
        state.options->setFindFileCallback(state.hostFind.get());
    state.options = nullptr;
    state.hostRead = nullptr;
    state.hostFind = nullptr;
    state.read = nullptr;
    state.find = nullptr;
    osgDB::Registry* registry = osgDB::Registry::instance();
    if (state.registryRead && registry->getReadFileCallback() == state.registryRead.get())
        registry->setReadFileCallback(state.registryRead->hostCallback());
    if (state.registryFind && registry->getFindFileCallback() == state.registryFind.get())
        registry->setFindFileCallback(state.registryFind->hostCallback());
}

// The first Scope or always-checking read on this thread takes the checks
// into use; the last one of all threads puts the host's callbacks back.
void enterChecks()
{
    if (scopes + alwaysChecking > 0)
        return;
    Installed& state = installed();
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.users;
    if (!state.active)
        install(state);
    else
        reinstall(state);
}

// The host's callbacks are put back by the loading thread whose load ends last,
// never by a model reader thread: one given up ends at a moment the host cannot
// know, and may not write the registry's callbacks then (the host may be
// setting its own). Left in place, they pass every read of other threads
// through, and the next load puts them back.
void leaveChecks()
{
    if (scopes + alwaysChecking > 0)
        return;
    Installed& state = installed();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (--state.users == 0 && !state.keep && !onReaderThread())
        uninstall(state);
}

}  // namespace

ReadGuard::Scope::Scope()
{
    enterChecks();
    ++scopes;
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
    --scopes;
    leaveChecks();
}

osg::ref_ptr<osg::Image> ReadGuard::readImage(const QString& path, QString* problem)
{
    QString why;
    osg::ref_ptr<osg::Image> image;
    // A movie's pseudo-name names the movie file, which its reader opens.
    const std::string name = path.toStdString();
    const std::string named = fileNamedBy(name);
    const bool movie = named != name;
    ReadableFile file(QString::fromStdString(named));
    switch (file.verdict()) {
    case ReadableFile::Verdict::Readable:
    case ReadableFile::Verdict::Missing:  // perhaps a pseudo-name: osgDB decides
        break;
    case ReadableFile::Verdict::Outside:
    case ReadableFile::Verdict::NotRegular:
    case ReadableFile::Verdict::Unopenable:
        why = ReadableFile::reason(file.verdict());
        break;
    }
    // What the picture claims, before anything decodes it: within the bounds
    // of a picture, and of what the scene's pictures have left. A still read
    // from this very file before is the picture again.
    qint64 claimed = 0;
    if (why.isEmpty() && file.isOpen() && !movie) {
        QFile device;
        if (device.open(file.descriptor(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
            why = ImageProbe::refusal(device, path);
            ImageProbe::Claim claim;
            if (ImageProbe::claimOf(device, &claim, path))
                claimed = claim.bytes();
        }
        if (why.isEmpty()) {
            if (osg::ref_ptr<osg::Image> known = ScenePictures::shared(file.descriptor())) {
                if (problem)
                    *problem = QString();
                return known;
            }
        }
    }
    if (why.isEmpty())
        why = refusalOf(name, true);
    if (why.isEmpty())
        why = ScenePictures::admit(claimed);
    if (!why.isEmpty()) {
        if (problem)
            *problem = why;
        return nullptr;
    }
    const Scope scope;
    // The file's identity outlives the descriptor handed to the reader.
    const int identity = file.isOpen() ? ::dup(file.descriptor()) : -1;
    // The reader's search finds this very file (the one probed) under the
    // name handed out here.
    ReadSandbox::hand(file, named);
    QStringList before = takeRefusals();
    try {
        // The reader's own words, where it refused the file for a reason of
        // its own (the movie reader's bound on open movies). osgDB's word that
        // no reader takes the file is not one: the findings say that better,
        // with the formats that do load.
        osgDB::ReaderWriter::ReadResult result = osgDB::Registry::instance()->readImage(name, scope.options());
        image = result.getImage();
        if (!image && result.status() == osgDB::ReaderWriter::ReadResult::ERROR_IN_READING_FILE &&
            !result.message().empty() && result.message().rfind("Could not find plugin", 0) != 0)
            why = QString::fromStdString(result.message());
    } catch (const std::bad_alloc&) {
        why = QStringLiteral("reading it needs more memory than there is");
    } catch (const std::exception& e) {
        why = QStringLiteral("its reader failed (%1)").arg(QString::fromLocal8Bit(e.what()));
    }
    // What the checks refused of the file itself is why it did not load.
    const QString own = QStringLiteral("\"%1\" is not read: ").arg(path);
    for (const QString& refusal : takeRefusals()) {
        if (!image && why.isEmpty() && refusal.startsWith(own))
            why = refusal.mid(own.size());
    }
    refusals = before;
    if (image) {
        const QString over = ScenePictures::keep(image.get(), claimed, identity);
        if (!over.isEmpty()) {
            image = nullptr;
            why = over;
        }
    }
    if (identity >= 0)
        ::close(identity);
    if (problem)
        *problem = image ? QString() : why;
    return image;
}

QString ReadGuard::refusalOf(const std::string& fileName, bool ownRead)
{
    if (osgDB::containsServerAddress(fileName))
        return QStringLiteral("a server address");
    if (const char* why = readerRefusal(fileName, ownRead))
        return QStringLiteral("its reader (\"%1\") is not used: %2")
            .arg(QString::fromStdString(osgDB::getLowerCaseFileExtension(fileName)), QLatin1String(why));
    return QString();
}

bool ReadGuard::isRefusedReader(const std::string& fileName)
{
    return readerRefusal(fileName, true) != nullptr;
}

void ReadGuard::setReaderThreads(const ReaderThreads* threads)
{
    readerThreads.store(threads, std::memory_order_release);
}

osgDB::ReadFileCallback* ReadGuard::hostRegistryReadCallback()
{
    Installed& state = installed();
    std::lock_guard<std::mutex> lock(state.mutex);
    osgDB::ReadFileCallback* callback = osgDB::Registry::instance()->getReadFileCallback();
    if (auto* guarded = dynamic_cast<GuardedRead*>(callback))
        callback = guarded->hostCallback();
    return callback;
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
            {
                Installed& state = installed();
                std::lock_guard<std::mutex> lock(state.mutex);
                state.keep = true;
            }
            const osgDB::Options* own = dynamic_cast<const osgDB::Options*>(paged.getDatabaseOptions());
            osg::ref_ptr<osgDB::Options> options =
                own ? static_cast<osgDB::Options*>(own->clone(osg::CopyOp::SHALLOW_COPY)) : new osgDB::Options;
            osgDB::ReadFileCallback* read = options->getReadFileCallback();
            osgDB::FindFileCallback* find = options->getFindFileCallback();
            if (auto* guarded = dynamic_cast<GuardedRead*>(read))
                read = guarded->hostCallback();
            if (auto* guarded = dynamic_cast<GuardedFind*>(find))
                find = guarded->hostCallback();
            options->setReadFileCallback(new GuardedRead(read, true, false));
            options->setFindFileCallback(new GuardedFind(find, true, false));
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
    addRefusals({QStringLiteral("\"%1\" is not read: %2").arg(QString::fromStdString(fileName), reason)});
}

void ReadGuard::addRefusals(const QStringList& entries)
{
    for (const QString& entry : entries) {
        if (refusals.size() < 100 && !refusals.contains(entry))
            refusals.append(entry);
    }
}

void ReadGuard::containReaders(bool contained)
{
    readersContained = contained;
}
