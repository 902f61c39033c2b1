// A measurement, not a Google Benchmark: the processor time that veltrane-view
// takes to show a static scene at 60 frames a second, against osgviewer showing
// the same graph written as .osgt. Each runs alone in an 800x600 window on the
// current X display (scripts/bench.sh starts a private Xvfb), in turn, several
// times; a run counts only when its window shows the scene.
//
//   bench_viewer [SECONDS [REPETITIONS]]      (default 8 s, 7 repetitions)
//
// The static scene is the showroom without what moves or sounds (see
// staticscene.h). Processor time is the process's user and system time from
// /proc/<pid>/stat, all threads together, over SECONDS after two seconds of
// warming up (steady), and from the start to the end of those SECONDS (the
// whole run, start-up included); frames are counted by a preloaded
// glXSwapBuffers (bench_swapcount).

#include "benchsupport.h"
#include "staticscene.h"
#include "veltrane.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <osg/Group>
#include <osg/Image>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using benchsupport::median;

namespace {

struct Run {
    double cpu = 0.0;    // percent of one core, after the warm-up
    double whole = 0.0;  // percent of one core from the start, start-up included
    double fps = 0.0;
    bool drew = false;
};

double processSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1.0;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which may hold spaces, in brackets:
    // utime and stime are the 14th and 15th of the line.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1.0;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / sysconf(_SC_CLK_TCK);
}

int distinctColours(const QString& picture)
{
    osg::ref_ptr<osg::Image> image = osgDB::readImageFile(picture.toStdString());
    if (!image.valid())
        return 0;
    std::set<unsigned> colours;
    for (int t = 0; t < image->t(); t += 2) {
        for (int s = 0; s < image->s(); s += 2) {
            const unsigned char* p = image->data(s, t);
            colours.insert(unsigned(p[0]) << 16 | unsigned(p[1]) << 8 | p[2]);
        }
    }
    return int(colours.size());
}

Run measure(const QString& program, const QStringList& arguments, double seconds, const QString& work)
{
    Run run;
    const QString counterFile = work + QStringLiteral("/swaps");
    {
        QFile counter(counterFile);
        counter.open(QIODevice::WriteOnly | QIODevice::Truncate);
        counter.write(QByteArray(8, '\0'));
    }
    const int fd = open(QFile::encodeName(counterFile).constData(), O_RDONLY);
    void* mapped = mmap(nullptr, 8, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED)
        return run;
    const volatile std::uint64_t* swaps = static_cast<const volatile std::uint64_t*>(mapped);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VELTRANE_BENCH_SWAPCOUNT));
    environment.insert(QStringLiteral("VELTRANE_BENCH_SWAPS"), counterFile);
    QElapsedTimer sinceStart;
    sinceStart.start();
    benchsupport::MeasuredProcess process(program, arguments, environment);
    if (process.ok()) {
        QThread::msleep(2000);
        const double cpu0 = processSeconds(process.pid());
        const std::uint64_t frames0 = *swaps;
        QElapsedTimer clock;
        clock.start();
        QThread::msleep(static_cast<unsigned long>(seconds * 1000));
        const double cpu1 = processSeconds(process.pid());
        const std::uint64_t frames1 = *swaps;
        const double wall = clock.nsecsElapsed() * 1e-9;
        run.cpu = 100.0 * (cpu1 - cpu0) / wall;
        run.whole = 100.0 * cpu1 / (sinceStart.nsecsElapsed() * 1e-9);
        run.fps = double(frames1 - frames0) / wall;

        // What the window shows (at 0,0 on a display without a window manager).
        const QString grab = work + QStringLiteral("/grab.png");
        QFile::remove(grab);
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                      QStringLiteral("x11grab"), QStringLiteral("-video_size"), QStringLiteral("800x600"),
                      QStringLiteral("-i"), qEnvironmentVariable("DISPLAY"), QStringLiteral("-frames:v"),
                      QStringLiteral("1"), grab});
        ffmpeg.waitForFinished(30000);
        // The background, the pointer and little else when nothing is drawn;
        // the showroom's textures give hundreds.
        run.drew = distinctColours(grab) > 100;
        process.end();
    }
    munmap(mapped, 8);
    return run;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 8.0;
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 7;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_viewer: needs an X display (DISPLAY)\n");
        return 1;
    }
    const QString osgviewer = QStandardPaths::findExecutable(QStringLiteral("osgviewer"));
    if (osgviewer.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        std::fprintf(stderr, "bench_viewer: needs osgviewer (Debian's openscenegraph) and ffmpeg\n");
        return 1;
    }
    const QString showroom = QStringLiteral(VELTRANE_BENCH_SHOWROOM_DIR);
    QTemporaryDir work;
    const QString sceneDir = work.filePath(QStringLiteral("showroom"));
    if (!QFileInfo::exists(showroom + QStringLiteral("/scene.xml")) ||
        !staticscene::copyFolder(showroom, sceneDir)) {
        std::fprintf(stderr, "bench_viewer: no showroom at %s\n", qPrintable(showroom));
        return 1;
    }

    const QString scene = sceneDir + QStringLiteral("/static.xml");
    {
        QFile in(sceneDir + QStringLiteral("/scene.xml"));
        in.open(QIODevice::ReadOnly);
        QFile out(scene);
        out.open(QIODevice::WriteOnly);
        out.write(staticscene::fromShowroom(in.readAll()));
    }
    const QString graph = sceneDir + QStringLiteral("/static.osgt");
    {
        std::unique_ptr<IOSGScene> loaded(Veltrane::Create(scene));
        if (!osgDB::writeNodeFile(*loaded->getRootGroup(), graph.toStdString())) {
            std::fprintf(stderr, "bench_viewer: could not write %s\n", qPrintable(graph));
            return 1;
        }
    }

    const QStringList window = {QStringLiteral("--window"), QStringLiteral("0"), QStringLiteral("0"),
                                QStringLiteral("800"), QStringLiteral("600")};
    struct Program {
        const char* name;
        QString path;
        QStringList arguments;
        std::vector<Run> runs;
    } programs[] = {
        {"veltrane-view", QStringLiteral(VELTRANE_BENCH_VIEWER), window + QStringList{scene}, {}},
        {"osgviewer", osgviewer, QStringList{QStringLiteral("--run-max-frame-rate"), QStringLiteral("60")} + window + QStringList{graph}, {}},
        // For comparison: the viewer drawing on its main thread, as it did
        // before it took osgViewer's choice of threads.
        {"veltrane-view --threading single", QStringLiteral(VELTRANE_BENCH_VIEWER),
         QStringList{QStringLiteral("--threading"), QStringLiteral("single")} + window + QStringList{scene}, {}},
    };
    constexpr int count = int(sizeof programs / sizeof programs[0]);
    std::printf("viewer: %d runs of %.0f s each, static showroom, 800x600 window\n", repetitions, seconds);
    std::vector<double> ratios, wholeRatios;
    for (int r = 0; r < repetitions; ++r) {
        Run pair[count];
        // The order changes every repetition, so that none always runs after
        // another.
        for (int k = 0; k < count; ++k) {
            const int p = (r + k) % count;
            // osgviewer now and then shows nothing at all (with its draw
            // thread, on Mesa); such a run costs less and is taken again.
            for (int attempt = 0; attempt < 4; ++attempt) {
                pair[p] = measure(programs[p].path, programs[p].arguments, seconds, work.path());
                std::printf("  %-32s run %d: %5.1f %% of a core, %5.1f frames/s%s\n", programs[p].name, r + 1,
                            pair[p].cpu, pair[p].fps, pair[p].drew ? "" : " (showed nothing; again)");
                std::fflush(stdout);
                if (pair[p].drew)
                    break;
            }
            if (pair[p].drew)
                programs[p].runs.push_back(pair[p]);
        }
        if (pair[0].drew && pair[1].drew && pair[1].cpu > 0.0) {
            ratios.push_back(pair[0].cpu / pair[1].cpu);
            wholeRatios.push_back(pair[0].whole / pair[1].whole);
        }
    }

    std::printf(
        "\n| program | steady CPU, %% of a core: median | min | max | whole run with start-up: median | "
        "min | max | frames/s median |\n|---|---|---|---|---|---|---|---|\n");
    double medians[count] = {}, wholeMedians[count] = {};
    for (int p = 0; p < count; ++p) {
        std::vector<double> cpu, whole, fps;
        for (const Run& run : programs[p].runs) {
            cpu.push_back(run.cpu);
            whole.push_back(run.whole);
            fps.push_back(run.fps);
        }
        medians[p] = median(cpu);
        wholeMedians[p] = median(whole);
        auto low = [](const std::vector<double>& v) {
            return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
        };
        auto high = [](const std::vector<double>& v) {
            return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
        };
        std::printf("| %s | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f |\n", programs[p].name, medians[p],
                    low(cpu), high(cpu), wholeMedians[p], low(whole), high(whole), median(fps));
    }
    if (ratios.size() < 3) {
        std::printf("\nfewer than three pairs of runs that showed the scene: no ratio\n");
        return 1;
    }
    std::printf("\nveltrane-view / osgviewer: %.2fx (ratio of the medians); pairs %.2fx to %.2fx, median %.2fx; "
                "target at most 1.0x\n",
                medians[0] / medians[1], *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), median(ratios));
    std::printf(
        "whole run with start-up (%.0f s): veltrane-view / osgviewer %.2fx (ratio of the medians); pairs "
        "%.2fx to %.2fx, median %.2fx; target at most 1.0x\n",
        seconds + 2.0, wholeMedians[0] / wholeMedians[1],
        *std::min_element(wholeRatios.begin(), wholeRatios.end()),
        *std::max_element(wholeRatios.begin(), wholeRatios.end()), median(wholeRatios));
    std::printf("veltrane-view --threading single / osgviewer: %.2fx (ratio of the medians)\n",
                medians[2] / medians[1]);
    return 0;
}
