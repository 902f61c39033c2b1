// Preloaded into a viewer process by bench_viewer: counts the frames that the
// process shows (its glXSwapBuffers calls) in a file that the benchmark maps,
// so that the frame rate of any viewer, osgviewer too, can be read while it
// runs. The file is named by VELTRANE_BENCH_SWAPS; without it nothing is
// counted.

#include <GL/glx.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

std::atomic<std::uint64_t>* counter()
{
    static std::atomic<std::uint64_t>* mapped = [] {
        const char* file = std::getenv("VELTRANE_BENCH_SWAPS");
        if (!file)
            return static_cast<std::atomic<std::uint64_t>*>(nullptr);
        const int fd = open(file, O_RDWR);
        if (fd < 0)
            return static_cast<std::atomic<std::uint64_t>*>(nullptr);
        void* memory = mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        return memory == MAP_FAILED ? nullptr : static_cast<std::atomic<std::uint64_t>*>(memory);
    }();
    return mapped;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void glXSwapBuffers(Display* display, GLXDrawable drawable)
{
    using Swap = void (*)(Display*, GLXDrawable);
    static const Swap next = reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "glXSwapBuffers"));
    if (std::atomic<std::uint64_t>* count = counter())
        count->fetch_add(1, std::memory_order_relaxed);
    if (next)
        next(display, drawable);
}
