#include "platform/pluginpath.h"

#include <osg/Version>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/Registry>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#ifndef VELTRANE_INSTALL_LIBDIR
#define VELTRANE_INSTALL_LIBDIR "lib"
#endif
// The readers' folder of an install: <libdir>/veltrane for the Qt 5 build,
// <libdir>/veltrane-qt6 for the Qt 6 one, so that both builds install side by side.
#ifndef VELTRANE_NAME
#define VELTRANE_NAME "veltrane"
#endif

namespace {

std::string canonical(const std::string& path)
{
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::string();
    std::string result(resolved);
    free(resolved);
    return result;
}

// The folder of the shared library or executable that holds this code. For an
// address in the main program dladdr names it as it was started (argv[0]),
// which may be relative or bare; /proc/self/exe is the reliable answer then.
std::string ownFolder()
{
    Dl_info info{};
    std::string file;
    if (dladdr(reinterpret_cast<void*>(&PluginPath::install), &info) != 0 && info.dli_fname &&
        std::string(info.dli_fname).find('/') != std::string::npos)
        file = canonical(info.dli_fname);
    if (file.empty()) {
        char buffer[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
        if (n > 0)
            file.assign(buffer, size_t(n));
    }
    return osgDB::getFilePath(file);
}

// The folders where the library's readers and helpers may lie, in the order
// they are looked at; empty when the library cannot tell where it is.
std::vector<std::string> candidateFolders()
{
    const std::string folder = ownFolder();
    if (folder.empty())
        return {};
    return {
        folder + "/../plugins",
        folder + "/" VELTRANE_NAME,
        folder + "/../lib/" VELTRANE_NAME,
        folder + "/../" VELTRANE_INSTALL_LIBDIR "/" VELTRANE_NAME,
        // The helper programs' own folder.
        folder,
    };
}

}  // namespace

std::string PluginPath::helper(const std::string& name)
{
    // Found once for the process; looked for again while it is missing.
    static std::mutex mutex;
    static std::map<std::string, std::string> found;
    std::lock_guard<std::mutex> lock(mutex);
    const auto known = found.find(name);
    if (known != found.end())
        return known->second;
    for (const std::string& candidate : candidateFolders()) {
        const std::string path = canonical(candidate + "/" + name);
        if (!path.empty() && ::access(path.c_str(), X_OK) == 0)
            return found[name] = path;
    }
    return std::string();
}

void PluginPath::install()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string plugins = std::string("osgPlugins-") + osgGetVersion() + "/";
        // A folder counts when it holds either of the library's readers.
        auto holdsReader = [&plugins](const std::string& path) {
            return osgDB::fileExists(path + "/" + plugins + "osgdb_ffmpeg.so") ||
                   osgDB::fileExists(path + "/" + plugins + "osgdb_gltf.so");
        };
        std::vector<std::string> found;
        for (const std::string& candidate : candidateFolders()) {
            const std::string path = canonical(candidate);
            if (!path.empty() && holdsReader(path) &&
                std::find(found.begin(), found.end(), path) == found.end())
                found.push_back(path);
        }
        if (found.empty())
            return;
        osgDB::FilePathList& list = osgDB::Registry::instance()->getLibraryFilePathList();
        for (const std::string& path : found)
            list.erase(std::remove(list.begin(), list.end(), path), list.end());
        list.insert(list.begin(), found.begin(), found.end());
    });
}
