#include "reading/readsandbox.h"

#include "reading/readablefile.h"

#include <QDir>
#include <QFile>

#include <osg/PagedLOD>
#include <osgDB/FileNameUtils>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// One found file handed out: its folder in the sandbox, the links in it (the
// file under its own name, then its side files) and the descriptors they lead to.
struct Entry {
    std::string found;
    std::string folder;
    std::vector<std::string> links;
    std::vector<int> descriptors;
    int level = 0;
};

struct ThreadState {
    int level = 0;
    std::deque<Entry> live;
    // Every sandbox folder made on this thread since its outermost Level began,
    // with the folder it stands for; kept after its entry went, for the names
    // readers derived from it meanwhile.
    std::unordered_map<std::string, std::string> folders;
};

// Per thread: a reader opens what the checks' search handed to it on its own
// thread, and no other thread's reader may reach it.
thread_local ThreadState state;

// The sandbox itself, shared by all threads: made with the first entry, removed
// with the last.
struct Shared {
    std::mutex mutex;
    std::string root;
    bool kept = false;  // the root was given (useRoot) and stays
    long entries = 0;
    unsigned long long serial = 0;
};

Shared& shared()
{
    static Shared* instance = new Shared;  // never destroyed: reader threads may outlive exit
    return *instance;
}

// A new, empty folder in the sandbox (made if need be); empty on failure.
std::string makeFolder()
{
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.root.empty()) {
        QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/veltrane-reads-XXXXXX"));
        if (!::mkdtemp(pattern.data()))
            return std::string();
        s.root = pattern.toStdString();
    }
    const std::string folder = s.root + "/" + std::to_string(++s.serial);
    if (::mkdir(folder.c_str(), 0700) != 0) {
        if (s.entries == 0 && !s.kept) {
            ::rmdir(s.root.c_str());
            s.root.clear();
        }
        return std::string();
    }
    ++s.entries;
    return folder;
}

void takeBack(Entry& entry)
{
    for (const std::string& link : entry.links)
        ::unlink(link.c_str());
    for (int fd : entry.descriptors)
        ::close(fd);
    ::rmdir(entry.folder.c_str());
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (--s.entries == 0 && !s.root.empty() && !s.kept) {
        ::rmdir(s.root.c_str());
        s.root.clear();
    }
}

std::string linkTo(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

Entry* entryFor(const std::string& found)
{
    for (Entry& entry : state.live) {
        if (entry.found == found)
            return &entry;
    }
    return nullptr;
}

Entry* entryNamed(const std::string& name)
{
    for (Entry& entry : state.live) {
        if (!entry.links.empty() && entry.links.front() == name)
            return &entry;
    }
    return nullptr;
}

std::string absolute(const std::string& path)
{
    if (osgDB::isAbsolutePath(path))
        return path;
    return QFile::encodeName(QDir::currentPath()).toStdString() + "/" + path;
}

// The sandbox folder of this thread that `name` lies in, and the folder it
// stands for; false when it lies in none.
bool sandboxFolderOf(const std::string& name, std::string* folder, std::string* standsFor)
{
    if (state.folders.empty())
        return false;
    std::string candidate = name;
    for (;;) {
        const std::string::size_type slash = candidate.find_last_of('/');
        if (slash == std::string::npos || slash == 0)
            return false;
        candidate.erase(slash);
        const auto known = state.folders.find(candidate);
        if (known != state.folders.end()) {
            *folder = known->first;
            *standsFor = known->second;
            return true;
        }
    }
}

}  // namespace

void ReadSandbox::useRoot(const std::string& folder)
{
    Shared& s = shared();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.root = folder;
    s.kept = true;
}

ReadSandbox::Level::Level()
{
    ++state.level;
}

ReadSandbox::Level::~Level()
{
    // Newest first, those of this level and of any deeper one left over.
    while (!state.live.empty() && state.live.back().level >= state.level) {
        takeBack(state.live.back());
        state.live.pop_back();
    }
    if (--state.level == 0) {
        while (!state.live.empty()) {
            takeBack(state.live.back());
            state.live.pop_back();
        }
        state.folders.clear();
    }
}

std::string ReadSandbox::hand(ReadableFile& file, const std::string& found)
{
    if (state.level == 0 || !file.isOpen())
        return std::string();
    if (Entry* known = entryFor(found))
        return known->links.front();
    if (int(state.live.size()) >= maxHanded) {
        takeBack(state.live.front());
        state.live.pop_front();
    }
    Entry entry;
    entry.found = found;
    entry.level = state.level;
    entry.folder = makeFolder();
    if (entry.folder.empty())
        return std::string();
    const std::string link = entry.folder + "/" + osgDB::getSimpleFileName(found);
    if (::symlink(linkTo(file.descriptor()).c_str(), link.c_str()) != 0) {
        takeBack(entry);
        return std::string();
    }
    entry.links.push_back(link);
    entry.descriptors.push_back(file.release());
    state.folders[entry.folder] = osgDB::getFilePath(absolute(found));
    state.live.push_back(std::move(entry));
    return link;
}

bool ReadSandbox::handBeside(ReadableFile& file, const std::string& handed, const std::string& name)
{
    Entry* entry = entryNamed(handed);
    if (!entry || !file.isOpen())
        return false;
    const std::string link = entry->folder + "/" + name;
    if (::symlink(linkTo(file.descriptor()).c_str(), link.c_str()) != 0)
        return false;
    entry->links.push_back(link);
    entry->descriptors.push_back(file.release());
    return true;
}

std::string ReadSandbox::handed(const std::string& found)
{
    const Entry* entry = entryFor(found);
    return entry ? entry->links.front() : std::string();
}

bool ReadSandbox::isHanded(const std::string& name)
{
    for (const Entry& entry : state.live) {
        if (std::find(entry.links.begin(), entry.links.end(), name) != entry.links.end())
            return true;
    }
    return false;
}

std::string ReadSandbox::original(const std::string& name)
{
    std::string folder, standsFor;
    if (!sandboxFolderOf(name + "/", &folder, &standsFor))
        return name;
    return standsFor + name.substr(folder.size());
}

osg::ref_ptr<osgDB::Options> ReadSandbox::withOriginalPaths(const osgDB::Options* options)
{
    if (!options || state.folders.empty())
        return nullptr;
    const osgDB::FilePathList& paths = options->getDatabasePathList();
    const bool any = std::any_of(paths.begin(), paths.end(),
                                 [](const std::string& path) { return original(path) != path; });
    if (!any)
        return nullptr;
    osg::ref_ptr<osgDB::Options> copy = options->cloneOptions();
    for (std::string& path : copy->getDatabasePathList())
        path = original(path);
    return copy;
}

void ReadSandbox::restorePaths(osg::Node* node)
{
    if (!node || state.folders.empty())
        return;
    // Each node once: a graph may share nodes so that its paths multiply.
    std::unordered_set<osg::Node*> seen{node};
    std::vector<osg::Node*> pending{node};
    while (!pending.empty()) {
        osg::Node* current = pending.back();
        pending.pop_back();
        if (auto* paged = dynamic_cast<osg::PagedLOD*>(current)) {
            std::string path = paged->getDatabasePath();
            while (!path.empty() && path.back() == '/')
                path.pop_back();
            const std::string restored = original(path);
            if (restored != path)
                paged->setDatabasePath(restored);
        }
        osg::Group* group = current->asGroup();
        if (!group)
            continue;
        for (unsigned int i = 0; i < group->getNumChildren(); ++i) {
            osg::Node* child = group->getChild(i);
            if (child && seen.insert(child).second)
                pending.push_back(child);
        }
    }
}
