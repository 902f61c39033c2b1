// Create-render-delete cycles of the showroom in one long-running host: each
// cycle loads the scene with Veltrane::Create, draws it in the host's pbuffer
// for a few frames with the movie, the windmill and the bell started from their
// keys, and deletes it (tests/support/showroomcycles.h). A thousand cycles in a
// row; the resident memory (VmRSS) and the heap in use (mallinfo2) after cycle
// 10, 100 and 1000 and their growth per cycle from cycle 100 on are reported as
// counters. A scene that leaves something behind shows as a steady growth.
//
// Needs X and the private sound server (scripts/bench.sh starts both) and the
// showroom's generated files: those of this tree when it builds the tools,
// otherwise those of the default test tree (<source>/build); --scene=PATH or
// VELTRANE_SHOWROOM names another scene.xml. --cycles=N runs another number of
// cycles, --keys=KEYS presses other keys (default "mpb").

#include "benchsupport.h"
#include "showroomcycles.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace benchsupport;

namespace {

QString scenePath = QStringLiteral(VELTRANE_BENCH_SHOWROOM);
int cycles = 1000;
std::string keys = "mpb";

void showroomCycles(benchmark::State& state)
{
    if (!QFileInfo::exists(scenePath)) {
        state.SkipWithError(("no showroom at " + scenePath.toStdString()).c_str());
        return;
    }
    std::unique_ptr<moviesupport::Host> host = showroomcycles::makeHost();
    if (!host->ready()) {
        state.SkipWithError("no pbuffer context (is DISPLAY set?)");
        return;
    }
    const int marks[] = {10, 100, cycles};
    double rss[3] = {0, 0, 0};
    double heap[3] = {0, 0, 0};
    int cycle = 0;
    int faults = 0;
    for (auto _ : state) {
        const showroomcycles::Cycle c = showroomcycles::run(*host, scenePath, keys.c_str());
        if (!c.loaded || !c.movie || c.frames < 3 || !c.graphFreed)
            ++faults;
        ++cycle;
        for (int i = 0; i < 3; ++i) {
            if (cycle == marks[i]) {
                rss[i] = double(detail::statusKb("VmRSS:")) * 1024.0;
                heap[i] = detail::heapInUse();
            }
        }
    }
    const double mb = 1024.0 * 1024.0;
    state.counters["rss_10_MB"] = rss[0] / mb;
    state.counters["rss_100_MB"] = rss[1] / mb;
    state.counters["rss_last_MB"] = rss[2] / mb;
    state.counters["heap_10_MB"] = heap[0] / mb;
    state.counters["heap_100_MB"] = heap[1] / mb;
    state.counters["heap_last_MB"] = heap[2] / mb;
    if (cycles > 100) {
        state.counters["rss_growth_KB_per_cycle"] = (rss[2] - rss[1]) / 1024.0 / (cycles - 100);
        state.counters["heap_growth_KB_per_cycle"] = (heap[2] - heap[1]) / 1024.0 / (cycles - 100);
    }
    state.counters["faulty_cycles"] = faults;
}

}  // namespace

int main(int argc, char** argv)
{
    if (const char* env = std::getenv("VELTRANE_SHOWROOM"))
        scenePath = QString::fromLocal8Bit(env);
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.compare(0, 8, "--scene=") == 0)
            scenePath = QString::fromStdString(arg.substr(8));
        else if (arg.compare(0, 7, "--keys=") == 0)
            keys = arg.substr(7);
        else if (arg.compare(0, 9, "--cycles=") == 0)
            cycles = std::max(1, std::atoi(arg.c_str() + 9));
        else
            args.push_back(argv[i]);
    }
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    QCoreApplication app(count, args.data());
    printMachine();
    std::printf("scene: %s, %d cycles\n", scenePath.toLocal8Bit().constData(), cycles);

    benchmark::RegisterBenchmark("lifetime/showroom_cycles", showroomCycles)
        ->Iterations(cycles)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    runAll();
    return 0;
}
