/*
 * Opens FFmpeg's shared libraries at run time and hands out tables of their functions. Each table
 * is filled under one mutex and then published through an atomic pointer, so that later calls need
 * no lock. After a failure log() tries again at the next call, while format() keeps its first
 * answer.
 */
#include "platform/ffmpeglibraries.h"

#include <atomic>
#include <mutex>

#include <dlfcn.h>

namespace {

// AV_STRINGIFY expands the version macro before quoting it, so the name ends in the number and not
// in the macro's name.
#define VELTRANE_SONAME(name, major) "lib" name ".so." AV_STRINGIFY(major)

template <class Function>
bool resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// Stops at the first missing function; the caller then does not publish the partly filled table.
bool resolveLog(void* library, FFmpegLibraries::Log& log)
{
    return resolve(library, "av_log_set_callback", log.setCallback) &&
           resolve(library, "av_log_default_callback", log.defaultCallback) &&
           resolve(library, "av_log_get_level", log.getLevel) &&
           resolve(library, "av_log_format_line2", log.formatLine2);
}

bool resolveFormat(void* utility, void* format, FFmpegLibraries::Format& functions)
{
    return resolve(utility, "av_dict_set", functions.dictSet) &&
           resolve(utility, "av_dict_set_int", functions.dictSetInt) &&
           resolve(utility, "av_dict_free", functions.dictFree) &&
           resolve(format, "avformat_open_input", functions.openInput) &&
           resolve(format, "avformat_find_stream_info", functions.findStreamInfo) &&
           resolve(format, "avformat_close_input", functions.closeInput);
}

const char* const utilityName = VELTRANE_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR);
const char* const formatName = VELTRANE_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR);

std::mutex opening;
// Set once, under `opening`, and never changed; read without the lock once set.
std::atomic<const FFmpegLibraries::Log*> logFunctions{nullptr};
std::atomic<const FFmpegLibraries::Format*> formatFunctions{nullptr};
// Read and written only under `opening`, so it needs no atomic.
bool formatTried = false;

}  // namespace

// A library already in the process is found without loading it
// (RTLD_NOLOAD), which is cheap enough for every load to ask.
const FFmpegLibraries::Log* FFmpegLibraries::log(bool open)
{
    if (const Log* known = logFunctions.load(std::memory_order_acquire))
        return known;
    const std::lock_guard<std::mutex> lock(opening);
    // Another thread may have published the table while this one waited; the mutex already orders
    // the two, so relaxed is enough.
    if (const Log* known = logFunctions.load(std::memory_order_relaxed))
        return known;
    // A null result is not remembered: the library may be absent for log(false) now and be loaded
    // later. The handle is never closed, which keeps the function addresses valid.
    void* library = dlopen(utilityName, RTLD_NOW | (open ? 0 : RTLD_NOLOAD));
    if (!library)
        return nullptr;
    static Log functions;
    if (!resolveLog(library, functions))
        return nullptr;
    logFunctions.store(&functions, std::memory_order_release);
    return &functions;
}

const FFmpegLibraries::Format* FFmpegLibraries::format()
{
    if (const Format* known = formatFunctions.load(std::memory_order_acquire))
        return known;
    const std::lock_guard<std::mutex> lock(opening);
    if (formatTried)
        return formatFunctions.load(std::memory_order_relaxed);
    // Set before the attempt, so that a failed one is not repeated.
    formatTried = true;
    void* utility = dlopen(utilityName, RTLD_NOW);
    void* format = utility ? dlopen(formatName, RTLD_NOW) : nullptr;
    static Format functions;
    if (!format || !resolveFormat(utility, format, functions))
        return nullptr;
    formatFunctions.store(&functions, std::memory_order_release);
    return &functions;
}
