// The movie reader's cost: decoding and converting one 640x480 picture, and the
// share of a core the reader takes while a movie plays in real time.
#include "ffmpegimagestream.h"
#include "moviefile.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <benchmark/benchmark.h>

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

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

}  // namespace

BENCHMARK_MAIN();
