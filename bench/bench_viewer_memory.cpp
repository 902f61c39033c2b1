// A measurement, not a Google Benchmark: the peak memory (VmHWM, the largest
// resident set) of veltrane-view showing a static scene (the showroom without
// what moves or sounds, see staticscene.h) and the showroom itself, each
// against osgviewer showing the same graph written as .osgt. Each runs alone
// in an 800x600 window on the current X display (scripts/bench.sh starts a
// private Xvfb), in turn, for SECONDS, several times.
//
//   bench_viewer_memory [SECONDS [REPETITIONS]]     (default 6 s, 3 repetitions)
//
// The graph is the one the library builds from the showroom, written with its
// images as file names, so that osgviewer reads them as the library did: the
// movie through the project's movie reader (OSG_LIBRARY_PATH names the build's
// plug-in folder), which opens it as the library's video texture does. The
// system has no movie reader of its own, so osgviewer is also run without the
// project's: the screen then shows no picture and FFmpeg is never loaded.
// Exits 1 when a program did not run; a missed target is printed, as the other
// benchmarks print theirs.

#include "benchsupport.h"
#include "staticscene.h"
#include "veltrane.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <osg/Group>
#include <osgDB/Options>
#include <osgDB/WriteFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using benchsupport::median;

namespace {

constexpr double target = 1.2;

// The largest resident set of process `pid` so far, in kB; -1 when it is gone.
long peakKb(qint64 pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

struct Run {
    bool ran = false;
    double peakMb = 0.0;
};

// Runs `program` for `seconds`, reading its peak every 50 ms; the program is
// told to end afterwards (a viewer that ends by itself is waited for). A run
// counts when the program was still there at the end of the time.
Run measure(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
            double seconds)
{
    Run run;
    benchsupport::MeasuredProcess process(program, arguments, environment, true);
    if (!process.ok())
        return run;
    const qint64 pid = process.pid();
    long peak = 0;
    QElapsedTimer clock;
    clock.start();
    bool alive = true;
    while (clock.elapsed() < qint64(seconds * 1000)) {
        const long now = peakKb(pid);
        if (now < 0 || !process.running()) {
            alive = false;
            break;
        }
        peak = std::max(peak, now);
        QThread::msleep(50);
    }
    process.end();
    run.ran = alive && peak > 0;
    run.peakMb = double(peak) / 1024.0;
    return run;
}

std::string spread(const std::vector<double>& values, const char* format)
{
    if (values.empty())
        return "-";
    char text[64];
    std::snprintf(text, sizeof text, format, *std::min_element(values.begin(), values.end()));
    std::string out = text;
    std::snprintf(text, sizeof text, format, *std::max_element(values.begin(), values.end()));
    return out + " to " + text;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::max(3.0, std::atof(argv[1])) : 6.0;
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const QString viewer = QStringLiteral(VELTRANE_BENCH_VIEWER);
    const QString showroom = QStringLiteral(VELTRANE_BENCH_SHOWROOM_DIR) + QStringLiteral("/scene.xml");
    const QString plugins = QStringLiteral(VELTRANE_BENCH_PLUGIN_DIR);
    const QString osgviewer = QStandardPaths::findExecutable(QStringLiteral("osgviewer"));
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "needs an X display (scripts/bench.sh starts one)\n");
        return 1;
    }
    if (osgviewer.isEmpty() || !QFileInfo::exists(viewer) || !QFileInfo::exists(showroom)) {
        std::fprintf(stderr, "needs osgviewer, %s and %s\n", qPrintable(viewer), qPrintable(showroom));
        return 1;
    }

    QTemporaryDir dir;
    const QString graph = dir.filePath(QStringLiteral("showroom.osgt"));
    {
        std::unique_ptr<IOSGScene> scene(Veltrane::Create(showroom));
        osg::ref_ptr<osgDB::Options> options = new osgDB::Options("WriteImageHint=UseExternal");
        if (!scene || scene->getRootGroup()->getNumChildren() == 0 ||
            !osgDB::writeNodeFile(*scene->getRootGroup(), graph.toStdString(), options.get())) {
            std::fprintf(stderr, "the showroom did not load or could not be written\n");
            return 1;
        }
    }

    // The static scene, beside a copy of the showroom's files, and its graph.
    const QString staticDir = dir.filePath(QStringLiteral("static"));
    const QString staticScene = staticDir + QStringLiteral("/static.xml");
    const QString staticGraph = staticDir + QStringLiteral("/static.osgt");
    {
        QFile in(showroom);
        QFile out(staticScene);
        if (!staticscene::copyFolder(QFileInfo(showroom).absolutePath(), staticDir) ||
            !in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly) ||
            out.write(staticscene::fromShowroom(in.readAll())) <= 0) {
            std::fprintf(stderr, "the static scene could not be written\n");
            return 1;
        }
        out.close();
        std::unique_ptr<IOSGScene> scene(Veltrane::Create(staticScene));
        osg::ref_ptr<osgDB::Options> options = new osgDB::Options("WriteImageHint=UseExternal");
        if (!scene || scene->getRootGroup()->getNumChildren() == 0 ||
            !osgDB::writeNodeFile(*scene->getRootGroup(), staticGraph.toStdString(), options.get())) {
            std::fprintf(stderr, "the static scene did not load or could not be written\n");
            return 1;
        }
    }

    const QProcessEnvironment plain = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment withReader = plain;
    withReader.insert(QStringLiteral("OSG_LIBRARY_PATH"), plugins);
    const QStringList window{QStringLiteral("--window"), QStringLiteral("0"), QStringLiteral("0"),
                             QStringLiteral("800"), QStringLiteral("600"), graph};
    const QStringList view{QStringLiteral("--size"), QStringLiteral("800x600"), QStringLiteral("--duration"),
                           QString::number(seconds + 2.0), showroom};

    std::printf("peak memory (VmHWM) over %.0f s in an 800x600 window, %d repetitions\n", seconds, repetitions);
    int failed = 0;
    {
        std::printf("\nstatic scene (no movie, no sound, no script)\n%-4s %16s %16s %10s\n", "run",
                    "veltrane-view", "osgviewer", "ratio");
        const QStringList staticWindow{QStringLiteral("--window"), QStringLiteral("0"),   QStringLiteral("0"),
                                       QStringLiteral("800"),      QStringLiteral("600"), staticGraph};
        const QStringList staticView{QStringLiteral("--size"), QStringLiteral("800x600"),
                                     QStringLiteral("--duration"), QString::number(seconds + 2.0),
                                     staticScene};
        std::vector<double> ours, theirs, ratios;
        for (int r = 0; r < repetitions; ++r) {
            const Run v = measure(viewer, staticView, plain, seconds);
            const Run o = measure(osgviewer, staticWindow, plain, seconds);
            if (!v.ran || !o.ran) {
                ++failed;
                std::printf("%-4d %13.1f MB %13.1f MB   (a program did not run to the end)\n", r + 1,
                            v.peakMb, o.peakMb);
                continue;
            }
            ours.push_back(v.peakMb);
            theirs.push_back(o.peakMb);
            ratios.push_back(v.peakMb / o.peakMb);
            std::printf("%-4d %13.1f MB %13.1f MB %9.2fx\n", r + 1, v.peakMb, o.peakMb, ratios.back());
        }
        if (!ours.empty()) {
            std::printf("median %11.1f MB %13.1f MB %9.2fx\n", median(ours), median(theirs), median(ratios));
            std::printf("spread: veltrane-view %s MB, osgviewer %s MB, ratio %s\n",
                        spread(ours, "%.1f").c_str(), spread(theirs, "%.1f").c_str(),
                        spread(ratios, "%.2fx").c_str());
            std::printf("target: at most %.1fx osgviewer's peak on the same static graph: %s\n", target,
                        median(ratios) <= target ? "ok" : "MISSED");
        }
    }
    std::printf("\nshowroom (its movie through the project's movie reader in both)\n");
    std::printf("%-4s %16s %26s %30s %10s %12s\n", "run", "veltrane-view", "osgviewer, movie reader",
                "osgviewer, no movie reader", "ratio", "ratio, none");
    std::vector<double> ours, same, none, ratios, ratiosNone;
    for (int r = 0; r < repetitions; ++r) {
        const Run v = measure(viewer, view, plain, seconds);
        const Run o = measure(osgviewer, window, withReader, seconds);
        const Run n = measure(osgviewer, window, plain, seconds);
        if (!v.ran || !o.ran || !n.ran) {
            ++failed;
            std::printf("%-4d %13.1f MB %23.1f MB %27.1f MB   (a program did not run to the end)\n", r + 1,
                        v.peakMb, o.peakMb, n.peakMb);
            continue;
        }
        ours.push_back(v.peakMb);
        same.push_back(o.peakMb);
        none.push_back(n.peakMb);
        ratios.push_back(v.peakMb / o.peakMb);
        ratiosNone.push_back(v.peakMb / n.peakMb);
        std::printf("%-4d %13.1f MB %23.1f MB %27.1f MB %9.2fx %11.2fx\n", r + 1, v.peakMb, o.peakMb, n.peakMb,
                    ratios.back(), ratiosNone.back());
    }
    if (ours.empty()) {
        std::printf("no run counted\n");
        return 1;
    }
    std::printf("median %11.1f MB %23.1f MB %27.1f MB %9.2fx %11.2fx\n", median(ours), median(same), median(none),
                median(ratios), median(ratiosNone));
    std::printf("spread: veltrane-view %s MB, ratio %s (against osgviewer without a movie reader %s)\n",
                spread(ours, "%.1f").c_str(), spread(ratios, "%.2fx").c_str(), spread(ratiosNone, "%.2fx").c_str());
    const bool met = median(ratios) <= target;
    std::printf("target: at most %.1fx osgviewer's peak on the same graph: %s\n", target, met ? "ok" : "MISSED");
    return failed == 0 ? 0 : 1;
}
