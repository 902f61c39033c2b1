#pragma once

// Shared pieces of the benchmarks: a reporter that keeps every result for the
// ratio tables printed after the run, the table printer, the fixture model, a
// memory probe that runs a job in a forked child, and for the measurements of
// other programs a process that ends with them and the median of repeated runs.

#include <benchmark/benchmark.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Node>
#include <osg/ref_ptr>
#include <osgDB/WriteFile>

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

namespace benchsupport {

/// Seconds per iteration of every benchmark that ran, by the name it was
/// registered with (without argument or option suffixes). A benchmark run with
/// repetitions is represented by its median; its fastest and slowest
/// repetitions are kept too where it computes the "min" and "max" statistics
/// (see withSpread()).
class Results {
public:
    bool has(const std::string& name) const { return seconds.count(name) != 0; }
    double operator[](const std::string& name) const
    {
        const auto it = seconds.find(name);
        return it == seconds.end() ? 0.0 : it->second;
    }
    void set(const std::string& name, double s) { seconds[name] = s; }
    /// The fastest and the slowest repetition; both 0 when not computed.
    double min(const std::string& name) const { return lookup(lows, name); }
    double max(const std::string& name) const { return lookup(highs, name); }
    void setMin(const std::string& name, double s) { lows[name] = s; }
    void setMax(const std::string& name, double s) { highs[name] = s; }

private:
    static double lookup(const std::map<std::string, double>& from, const std::string& name)
    {
        const auto it = from.find(name);
        return it == from.end() ? 0.0 : it->second;
    }
    std::map<std::string, double> seconds;
    std::map<std::string, double> lows;
    std::map<std::string, double> highs;
};

/// Adds the "min" and "max" statistics to a benchmark with repetitions, so
/// that Results can give the spread beside the median.
inline benchmark::internal::Benchmark* withSpread(benchmark::internal::Benchmark* b)
{
    return b
        ->ComputeStatistics(
            "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
        ->ComputeStatistics(
            "max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

/// The median of `values` (0 for none).
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

/// The console reporter, keeping what it prints.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    explicit CollectingReporter(Results& results)
        : benchmark::ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular), results(results)
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const double s = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            if (run.run_type == Run::RT_Iteration && run.repetitions <= 1)
                results.set(run.run_name.function_name, s);
            else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                results.set(run.run_name.function_name, s);
            else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min")
                results.setMin(run.run_name.function_name, s);
            else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "max")
                results.setMax(run.run_name.function_name, s);
        }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    Results& results;
};

/// Runs the registered benchmarks (after benchmark::Initialize) and returns
/// their results.
inline Results runAll()
{
    Results results;
    CollectingReporter reporter(results);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    return results;
}

/// A plain-text table: a title, a header row and rows of cells.
class Table {
public:
    Table(std::string title, std::vector<std::string> header) : title(std::move(title)), header(std::move(header)) {}
    void row(std::vector<std::string> cells) { rows.push_back(std::move(cells)); }
    void note(std::string text) { notes.push_back(std::move(text)); }

    void print() const
    {
        std::vector<size_t> width(header.size(), 0);
        auto widen = [&width](const std::vector<std::string>& cells) {
            for (size_t i = 0; i < cells.size() && i < width.size(); ++i)
                width[i] = std::max(width[i], cells[i].size());
        };
        widen(header);
        for (const auto& r : rows)
            widen(r);
        auto line = [&width](const std::vector<std::string>& cells) {
            std::string out;
            for (size_t i = 0; i < width.size(); ++i) {
                const std::string cell = i < cells.size() ? cells[i] : std::string();
                out += i == 0 ? cell + std::string(width[i] - cell.size(), ' ')
                              : "  " + std::string(width[i] - cell.size(), ' ') + cell;
            }
            std::printf("%s\n", out.c_str());
        };
        std::printf("\n== %s\n", title.c_str());
        line(header);
        for (const auto& r : rows)
            line(r);
        for (const auto& n : notes)
            std::printf("   %s\n", n.c_str());
        std::fflush(stdout);
    }

private:
    std::string title;
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> notes;
};

inline std::string fmt(const char* format, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

/// "1.23x", or "-" when either side did not run.
inline std::string ratio(double a, double b)
{
    return a > 0 && b > 0 ? fmt("%.2fx", a / b) : std::string("-");
}

/// A duration in the unit that keeps it readable.
inline std::string duration(double seconds)
{
    if (seconds <= 0)
        return "-";
    if (seconds >= 1.0)
        return fmt("%.2f s", seconds);
    if (seconds >= 1e-3)
        return fmt("%.2f ms", seconds * 1e3);
    if (seconds >= 1e-6)
        return fmt("%.2f us", seconds * 1e6);
    return fmt("%.1f ns", seconds * 1e9);
}

/// "ok" or "MISSED", for a target check.
inline std::string verdict(bool known, bool met)
{
    return !known ? "-" : met ? "ok" : "MISSED";
}

/// The fixture model: one geode with one named triangle mesh (a small box).
inline osg::ref_ptr<osg::Geode> makeModel()
{
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    const float c[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                           {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const int faces[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                              {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    for (const auto& f : faces)
        for (int k = 0; k < 3; ++k)
            vertices->push_back(osg::Vec3(c[f[k]][0], c[f[k]][1], c[f[k]][2]));
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setName("body");
    geometry->setVertexArray(vertices);
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, GLsizei(vertices->size())));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry);
    return geode;
}

/// Writes the fixture model with osgDB; false when no writer took it.
inline bool writeModel(const QString& path)
{
    return osgDB::writeNodeFile(*makeModel(), path.toStdString());
}

/// What a program run by runProcess() did.
struct ProcessRun {
    bool ok = false;  // started, ended by itself within the time and exited 0
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    double wallSeconds = 0.0;
};

/// Runs `program` with `arguments` to its end (killed after `timeoutMs`) and
/// returns what it printed and how long it took, start-up included.
inline ProcessRun runProcess(const QString& program, const QStringList& arguments, int timeoutMs = 600000)
{
    ProcessRun run;
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForStarted(30000))
        return run;
    process.closeWriteChannel();
    const bool ended = process.waitForFinished(timeoutMs);
    run.wallSeconds = double(clock.nsecsElapsed()) * 1e-9;
    if (!ended) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    run.ok = process.exitStatus() == QProcess::NormalExit && run.exitCode == 0;
    return run;
}

/// What a job cost in memory, measured in a forked child.
struct Memory {
    bool ok = false;
    double peakRss = 0;   // bytes: VmHWM at the end minus VmRSS at the start
    double retained = 0;  // bytes: heap in use while the job's result lives, minus before
    double rssRetained = 0;  // bytes: VmRSS while the job's result lives, minus before
};

namespace detail {
inline long statusKb(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(status, line)) {
        if (line.compare(0, n, key) == 0)
            return std::strtol(line.c_str() + n + 1, nullptr, 10);
    }
    return -1;
}

inline double heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks) + double(info.hblkhd);
}
}  // namespace detail

/// Runs `warmUp` and then `job` in a forked child and returns the peak RSS
/// growth and the heap retained during `job`. `job` returns an object that holds
/// its result alive until it has been measured; `warmUp` touches the code and
/// plug-ins the job uses, so that their pages do not count against it.
///
/// The peak comes from the kernel's high-water mark, reset by writing 5 to
/// /proc/self/clear_refs just before the job: it is what the operating system
/// had to provide, transient buffers included. The retained figure comes from
/// mallinfo2 and counts what the result keeps; the resident growth with the
/// result alive also counts memory outside malloc (a script engine's heap) and
/// freed memory that malloc keeps.
inline Memory measureInChild(const std::function<void()>& warmUp,
                             const std::function<std::shared_ptr<void>()>& job)
{
    Memory result;
    int fds[2];
    if (pipe(fds) != 0)
        return result;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return result;
    }
    if (pid == 0) {
        close(fds[0]);
        warmUp();
        malloc_trim(0);
        Memory m;
        {
            std::ofstream clear("/proc/self/clear_refs");
            clear << "5";
        }
        const long rssBefore = detail::statusKb("VmRSS:");
        const double heapBefore = detail::heapInUse();
        std::shared_ptr<void> held = job();
        const double heapAfter = detail::heapInUse();
        const long peak = detail::statusKb("VmHWM:");
        const long rssAfter = detail::statusKb("VmRSS:");
        m.ok = rssBefore >= 0 && peak >= 0 && rssAfter >= 0;
        m.peakRss = double(peak - rssBefore) * 1024.0;
        m.retained = heapAfter - heapBefore;
        m.rssRetained = double(rssAfter - rssBefore) * 1024.0;
        const ssize_t written = write(fds[1], &m, sizeof m);
        _exit(written == ssize_t(sizeof m) ? 0 : 1);
    }
    close(fds[1]);
    Memory m;
    if (read(fds[0], &m, sizeof m) == ssize_t(sizeof m))
        result = m;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        result.ok = false;
    return result;
}

/// A program measured while it runs: started with `environment`, its standard
/// output discarded and its standard error too unless `showErrors`; told to end
/// (SIGTERM, then SIGKILL if it lingers) when the measurement is over or the
/// object goes.
class MeasuredProcess {
public:
    MeasuredProcess(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                    bool showErrors = false)
    {
        process.setProcessEnvironment(environment);
        process.setStandardOutputFile(QProcess::nullDevice());
        if (showErrors)
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        else
            process.setStandardErrorFile(QProcess::nullDevice());
        process.start(program, arguments);
        started = process.waitForStarted(10000);
    }
    ~MeasuredProcess() { end(); }
    MeasuredProcess(const MeasuredProcess&) = delete;
    MeasuredProcess& operator=(const MeasuredProcess&) = delete;

    /// False when the program could not be started.
    bool ok() const { return started; }
    qint64 pid() const { return process.processId(); }
    bool running() const { return process.state() == QProcess::Running; }

    void end()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

private:
    QProcess process;
    bool started = false;
};

/// Machine facts for the head of a report.
inline void printMachine()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, model = "unknown";
    while (std::getline(cpuinfo, line)) {
        if (line.compare(0, 10, "model name") == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    std::printf("machine: %ld cores online, CPU %s\n", sysconf(_SC_NPROCESSORS_ONLN), model.c_str());
}

}  // namespace benchsupport
