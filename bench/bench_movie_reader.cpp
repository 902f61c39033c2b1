// The movie reader's cost: decoding and converting one 640x480 picture, the
// share of a core the reader takes while a movie plays in real time, and
// decoding a whole 720p H.264 movie side by side with `ffmpeg -i F -f null -`
// on the same file (its default threads, and one thread).
//
// Prints the benchmark results, then the ratio table of the 720p decode.
#include "benchsupport.h"

#include "ffmpegimagestream.h"
#include "moviefile.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

using namespace benchsupport;

namespace {

// A 640x480 movie at 25 fps with sound, made once per run.
const std::string& moviePath()
{
    static QTemporaryDir dir;
    static std::string path;
    if (path.empty()) {
        const QString file = dir.path() + "/bench.avi";
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                "testsrc=size=640x480:rate=25", "-f", "lavfi", "-i",
                                "sine=frequency=440:sample_rate=44100", "-t", "4", "-ac", "2",
                                "-c:v", "mpeg4", "-q:v", "4", "-c:a", "libmp3lame", file});
        if (ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0)
            path = file.toStdString();
    }
    return path;
}

double processSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One iteration: the next picture read, decoded and converted to RGB, as the
// reader's thread does it; the movie starts over at its end.
void BM_DecodePicture640x480(benchmark::State& state)
{
    MovieFile file;
    if (moviePath().empty() || !file.open(moviePath())) {
        state.SkipWithError("no movie");
        return;
    }
    AVPacket* packet = av_packet_alloc();
    std::vector<uint8_t> pixels;
    bool ended = false;
    for (auto _ : state) {
        for (;;) {
            MovieFile::Picture picture;
            const MovieFile::Decoded result = file.receiveVideo(picture);
            if (result == MovieFile::Decoded::Frame) {
                pixels.resize(size_t(file.stride()) * size_t(file.height()) + 64);
                file.convertPicture(pixels.data());
                benchmark::DoNotOptimize(pixels.data());
                break;
            }
            if (result == MovieFile::Decoded::Finished || ended) {
                file.seek(0.0);
                ended = false;
                continue;
            }
            const MovieFile::Routed routed = file.readPacket(packet);
            if (routed.kind == MovieFile::Routed::Video)
                file.sendVideo(packet);
            else if (routed.kind == MovieFile::Routed::End) {
                file.sendVideo(nullptr);
                ended = true;
            }
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    state.counters["pictures/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodePicture640x480)->Unit(benchmark::kMillisecond);

// The movie plays (looping, wall clock, sound decoded too) for three seconds;
// "cpu" is the process's CPU time over the wall time, 1.0 being one core.
void BM_PlayRealTime640x480(benchmark::State& state)
{
    for (auto _ : state) {
        osg::ref_ptr<FFmpegImageStream> stream = new FFmpegImageStream;
        if (moviePath().empty() || !stream->open(moviePath())) {
            state.SkipWithError("no movie");
            return;
        }
        stream->setLoopingMode(osg::ImageStream::LOOPING);
        const auto wallStart = std::chrono::steady_clock::now();
        const double cpuStart = processSeconds();
        stream->play();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double cpu = processSeconds() - cpuStart;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        stream->pause();
        state.SetIterationTime(wall);
        state.counters["cpu"] = cpu / wall;
        state.counters["movie_s"] = stream->getCurrentTime();
    }
}
BENCHMARK(BM_PlayRealTime640x480)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Ten seconds of 1280x720 H.264 at 30 pictures a second (300 pictures, about
// 6 Mbit/s: a moving test pattern with a little noise, so that every picture
// carries detail), no sound; made once per run with ffmpeg's lavfi sources.
constexpr int pictures720p = 300;

const std::string& movie720pPath()
{
    static QTemporaryDir dir;
    static std::string path;
    if (path.empty()) {
        const QString file = dir.path() + "/bench720p.mp4";
        const ProcessRun made = runProcess(
            "ffmpeg", {"-nostdin", "-loglevel", "error", "-y",
                       "-f",       "lavfi",     "-i",    "testsrc2=size=1280x720:rate=30,noise=alls=4:allf=t",
                       "-t",       "10",        "-c:v",  "libx264",
                       "-preset",  "fast",      "-b:v",  "6M",
                       "-pix_fmt", "yuv420p",   "-an",   file});
        if (made.ok)
            path = file.toStdString();
    }
    return path;
}

// The reader's decode of the whole movie: open, then every packet read and
// decoded to a picture, with (`convert`) or without the conversion to RGB
// that the reader's thread makes of each picture it shows.
void decodeMovie(benchmark::State& state, bool convert)
{
    if (movie720pPath().empty()) {
        state.SkipWithError("no 720p movie (ffmpeg with libx264 is needed)");
        return;
    }
    AVPacket* packet = av_packet_alloc();
    std::vector<uint8_t> pixels;
    int decoded = 0;
    for (auto _ : state) {
        MovieFile file;
        if (!file.open(movie720pPath())) {
            state.SkipWithError("the movie did not open");
            break;
        }
        decoded = 0;
        bool drained = false;
        for (;;) {
            MovieFile::Picture picture;
            const MovieFile::Decoded result = file.receiveVideo(picture);
            if (result == MovieFile::Decoded::Finished)
                break;
            if (result == MovieFile::Decoded::Frame) {
                ++decoded;
                if (convert) {
                    pixels.resize(size_t(file.stride()) * size_t(file.height()));
                    file.convertPicture(pixels.data());
                    benchmark::DoNotOptimize(pixels.data());
                }
                continue;
            }
            if (drained)
                break;
            const MovieFile::Routed routed = file.readPacket(packet);
            if (routed.kind == MovieFile::Routed::Video) {
                file.sendVideo(packet);
            } else if (routed.kind == MovieFile::Routed::End) {
                file.sendVideo(nullptr);
                drained = true;
            }
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    state.counters["pictures"] = decoded;
    if (decoded != pictures720p)
        state.SkipWithError("not every picture was decoded");
}

void BM_Decode720p_reader(benchmark::State& state)
{
    decodeMovie(state, false);
}

void BM_Decode720p_reader_rgb(benchmark::State& state)
{
    decodeMovie(state, true);
}

// `ffmpeg -benchmark [-threads 1] -i F -f null -`: the time is ffmpeg's own
// "rtime", its decode loop from the decoders' start to the end (the start-up of
// the process and the opening of the file left out, which only favours it).
void ffmpegNull(benchmark::State& state, bool oneThread)
{
    if (movie720pPath().empty()) {
        state.SkipWithError("no 720p movie (ffmpeg with libx264 is needed)");
        return;
    }
    QStringList arguments{"-nostdin", "-hide_banner", "-benchmark"};
    if (oneThread)
        arguments << "-threads"
                  << "1";
    arguments << "-i" << QString::fromStdString(movie720pPath()) << "-f"
              << "null"
              << "-";
    const QRegularExpression rtime(QStringLiteral("rtime=([0-9.]+)s"));
    for (auto _ : state) {
        const ProcessRun run = runProcess("ffmpeg", arguments);
        const QRegularExpressionMatch match = rtime.match(QString::fromLocal8Bit(run.err));
        if (!run.ok || !match.hasMatch()) {
            state.SkipWithError("ffmpeg failed or printed no rtime");
            break;
        }
        state.SetIterationTime(match.captured(1).toDouble());
    }
}

void BM_Decode720p_ffmpeg(benchmark::State& state)
{
    ffmpegNull(state, false);
}

void BM_Decode720p_ffmpeg_1thread(benchmark::State& state)
{
    ffmpegNull(state, true);
}

// Interleaved repetitions of each (see --benchmark_enable_random_interleaving)
// keep a change of the machine's load from favouring one side.
void registerDecode720p()
{
    for (auto* b : {benchmark::RegisterBenchmark("BM_Decode720p_reader", BM_Decode720p_reader),
                    benchmark::RegisterBenchmark("BM_Decode720p_reader_rgb", BM_Decode720p_reader_rgb)})
        withSpread(
            b->Unit(benchmark::kMillisecond)->MinTime(2.0)->Repetitions(5)->ReportAggregatesOnly(true));
    for (auto* b :
         {benchmark::RegisterBenchmark("BM_Decode720p_ffmpeg", BM_Decode720p_ffmpeg),
          benchmark::RegisterBenchmark("BM_Decode720p_ffmpeg_1thread", BM_Decode720p_ffmpeg_1thread)})
        withSpread(b->Unit(benchmark::kMillisecond)
                       ->UseManualTime()
                       ->Iterations(3)
                       ->Repetitions(5)
                       ->ReportAggregatesOnly(true));
}

std::string range(const Results& r, const std::string& name)
{
    return duration(r.min(name)) + " to " + duration(r.max(name));
}

void printDecode720p(const Results& r)
{
    const std::string reader = "BM_Decode720p_reader", rgb = "BM_Decode720p_reader_rgb",
                      ffmpeg = "BM_Decode720p_ffmpeg", single = "BM_Decode720p_ffmpeg_1thread";
    Table table("720p H.264, 300 pictures: the reader's decode against ffmpeg -i F -f null -",
                {"decode", "median", "fastest to slowest", "per picture", "vs ffmpeg", "target"});
    const auto row = [&](const char* label, const std::string& name, bool checked) {
        const double t = r[name];
        table.row({label, duration(t), range(r, name), duration(t / pictures720p), ratio(t, r[ffmpeg]),
                   checked ? "<= 1.2x: " + verdict(t > 0 && r[ffmpeg] > 0, t <= 1.2 * r[ffmpeg]) : ""});
    };
    row("reader", reader, true);
    row("reader + RGB", rgb, false);
    row("ffmpeg (default threads)", ffmpeg, false);
    row("ffmpeg -threads 1", single, false);
    table.note(
        "reader: MovieFile::open and every picture decoded; + RGB: each converted as the reader shows it.");
    table.note(
        "ffmpeg: its own rtime (-benchmark), which leaves out its start-up and the opening of the file.");
    table.note("Ratios are of the medians; the spread is over the repetitions of each.");
    table.print();
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv);
    printMachine();
    registerDecode720p();
    const Results results = runAll();
    printDecode720p(results);
    return 0;
}
