// How closely a playing movie's picture keeps to its sound, over a minute of
// playback through the whole library: the project's reader, a video texture on
// an image surface drawn by a viewer into a pbuffer, and the movie's QtAudioSink
// playing into PulseAudio.
//
// The movie is generated: every picture shows its own number in twelve black or
// white blocks, and the sound is a 440 Hz tone with a 50 ms burst of 1 kHz at the
// start of every second. For every second k the program finds
//   - when the burst was handed to the audio output (read by the sink's device
//     from the audio stream, seen through a transparent tap),
//   - when it was heard: reached the sound server's null sink, whose monitor is
//     recorded with parec; that is the sound handed out less the output's delay,
//   - when picture 25k was first drawn (read back from the pbuffer),
// and reports the drift of the picture against the sound heard (the figure that
// matters) and against the sound handed out, with the output delay between them.
//
// The movie is started as a host's user starts it: a key press on the viewer's
// event queue, which a key trigger and a script turn into the texture's play().
// From that key press the program also measures the first start: when the
// first sound was heard, when the first moving picture (picture 1, due 40 ms
// into the movie) was drawn, and the skew between the picture's start and the
// sound's.
//
// The machine may be loaded while the movie plays (--load): "burn" runs one
// busy process per core, each also sweeping a buffer larger than a core's cache
// (as a compiler keeps its caches busy), "build" builds this project's own
// sources in a scratch tree with as many jobs as there are cores, over and
// over, for the length of the measurement. The load starts before the scene
// loads and ends after the recording; its processes are the measurement's own
// children and run at the same priority.
//
// Needs an X server with GLX (DISPLAY) and a PulseAudio server whose default
// sink is a null sink named by VELTRANE_TEST_PULSE_SINK, as scripts/services.sh
// starts them. Usage: bench_movie_sync [seconds] [--load=none|burn|build]
// (default 60 s, no load). Exits 1 when the largest drift against the sound
// heard exceeds 100 ms.

#include "osgscene.h"
#include "qtaudiosink.h"
#include "veltrane.h"
#include "videotexture.h"

#include "moviesupport.h"
#include "pulsecapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <osg/AudioStream>
#include <osg/ImageStream>
#include <osg/observer_ptr>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace moviesupport;
using testsupport::PulseCapture;

namespace {


/// Passes everything through to the movie's audio stream and keeps a copy of
/// the first channel of what was read, with the wall time of every read.
class Tap : public osg::AudioStream {
public:
    Tap(osg::AudioStream* stream, const QElapsedTimer& clock) : stream(stream), clock(clock) {}

    const char* className() const override { return "Tap"; }
    osg::Object* cloneType() const override { return nullptr; }
    osg::Object* clone(const osg::CopyOp&) const override { return nullptr; }

    void setAudioSink(osg::AudioSink* audioSink) override
    {
        sink = audioSink;
        stream->setAudioSink(audioSink);
    }
    void consumeAudioBuffer(void* const buffer, const size_t size) override
    {
        // What the sink says, for this read, about how long until it is heard.
        const double delay = sink.valid() ? sink->getDelay() * 1000.0 : -1.0;
        stream->consumeAudioBuffer(buffer, size);
        const double now = clock.nsecsElapsed() / 1e6;
        const int channels = std::max(1, stream->audioNbChannels());
        const auto* samples = static_cast<const int16_t*>(buffer);
        const size_t frames = size / (2 * size_t(channels));
        std::lock_guard<std::mutex> lock(mutex);
        reads.push_back({now, first.size(), delay});
        for (size_t i = 0; i < frames; ++i)
            first.push_back(samples[i * size_t(channels)]);
    }
    int audioFrequency() const override { return stream->audioFrequency(); }
    int audioNbChannels() const override { return stream->audioNbChannels(); }
    SampleFormat audioSampleFormat() const override { return stream->audioSampleFormat(); }

    /// The delay (ms) the sink reported for the read that handed out sample
    /// `index`, or -1.
    double reportedDelayAt(double index) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = std::upper_bound(reads.begin(), reads.end(), index,
                                   [](double i, const Read& r) { return i < double(r.firstSample); });
        return it == reads.begin() ? -1.0 : std::prev(it)->reportedDelay;
    }
    /// Wall time (ms) at which sample `index` was handed out: the output plays a
    /// read from the moment it takes it, one sample after another.
    double handedAt(double index) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = std::upper_bound(reads.begin(), reads.end(), index,
                                   [](double i, const Read& r) { return i < double(r.firstSample); });
        if (it == reads.begin())
            return -1;
        --it;
        return it->at + (index - double(it->firstSample)) * 1000.0 / countingRate;
    }
    /// The largest and the mean time between two reads, in ms.
    std::pair<double, double> readGaps() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        double largest = 0.0;
        for (size_t i = 1; i < reads.size(); ++i)
            largest = std::max(largest, reads[i].at - reads[i - 1].at);
        const double mean = reads.size() > 1 ? (reads.back().at - reads.front().at) / double(reads.size() - 1) : 0.0;
        return {largest, mean};
    }
    std::vector<int16_t> samples() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return first;
    }

private:
    struct Read {
        double at;
        size_t firstSample;
        double reportedDelay;
    };
    osg::ref_ptr<osg::AudioStream> stream;
    osg::observer_ptr<osg::AudioSink> sink;
    const QElapsedTimer& clock;
    mutable std::mutex mutex;
    std::vector<Read> reads;
    std::vector<int16_t> first;
};

struct Stats {
    int count = 0;
    double maxAbs = 0.0, meanAbs = 0.0, mean = 0.0;
};

Stats statsOf(const std::vector<double>& values)
{
    Stats s;
    for (double v : values) {
        s.maxAbs = std::max(s.maxAbs, std::abs(v));
        s.meanAbs += std::abs(v);
        s.mean += v;
    }
    s.count = int(values.size());
    if (s.count > 0) {
        s.meanAbs /= s.count;
        s.mean /= s.count;
    }
    return s;
}

/// Load on the machine: processes of its own, each the leader of a process
/// group, all ended (with everything they started) when it goes.
class Load {
public:
    /// "none", "burn" or "build"; false for anything else, or when the load
    /// could not be started.
    bool start(const std::string& kind, const QString& scratch)
    {
        this->kind = kind;
        if (kind == "none")
            return true;
        const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
        if (kind == "burn") {
            for (long i = 0; i < cores; ++i) {
                if (!spawn([] { burn(); }))
                    return false;
            }
            return true;
        }
        if (kind == "build") {
            const std::string tree = QDir(scratch).filePath(QStringLiteral("load-build")).toStdString();
            const std::string jobs = std::to_string(cores);
            // Configured once; then built from clean, again and again.
            const std::string script = "cmake -S '" VELTRANE_SOURCE_DIR "' -B '" + tree +
                                       "' -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRANE_BUILD_TESTS=ON "
                                       ">/dev/null 2>&1 || exit 1; while :; do cmake --build '" +
                                       tree + "' --clean-first -j" + jobs + " >/dev/null 2>&1; done";
            return spawn(
                [script] { execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr)); });
        }
        return false;
    }
    const std::string& name() const { return kind; }
    ~Load()
    {
        for (pid_t pid : children)
            kill(-pid, SIGKILL);
        for (pid_t pid : children)
            waitpid(pid, nullptr, 0);
    }

private:
    template <class Body>
    bool spawn(Body body)
    {
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            setpgid(0, 0);
            body();
            _exit(0);
        }
        setpgid(pid, pid);
        children.push_back(pid);
        return true;
    }
    // Arithmetic and a sweep over 16 MB, for ever.
    [[noreturn]] static void burn()
    {
        std::vector<uint64_t> memory((size_t(16) << 20) / sizeof(uint64_t), 1);
        uint64_t x = 88172645463325252ull;
        for (size_t i = 0;; i = (i + 4099) % memory.size()) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            memory[i] += x;
            if (memory[i] == 0)
                std::printf(" ");
        }
    }
    std::string kind = "none";
    std::vector<pid_t> children;
};

bool writeDocument(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 60;
    std::string loadKind = "none";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.compare(0, 7, "--load=") == 0)
            loadKind = arg.substr(7);
        else
            seconds = std::max(3, std::atoi(argv[i]));
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") || PulseCapture::sink().isEmpty()) {
        std::fprintf(stderr, "needs DISPLAY and the private PulseAudio server (scripts/services.sh)\n");
        return 2;
    }

    QTemporaryDir dir;
    const QString movie = dir.filePath(QStringLiteral("count.avi"));
    QString errors;
    const bool made = writeCountingMovie(movie, seconds, &errors);
    if (!made) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", qPrintable(errors));
        return 2;
    }
    Load load;
    if (!load.start(loadKind, dir.path())) {
        std::fprintf(stderr, "the load \"%s\" could not be started (none, burn or build)\n",
                     loadKind.c_str());
        return 2;
    }
    const QString document = dir.filePath(QStringLiteral("scene.xml"));
    writeDocument(dir.filePath(QStringLiteral("keys.js")), "screen.key.keyDown.connect(screen.clip.play);\n");
    writeDocument(document,
                  "<?xml version=\"1.0\"?>\n<OSGStructure>"
                  "<OSGStructure.Scripts><Script Path=\"keys.js\"/></OSGStructure.Scripts>"
                  "<ImageSurface Name=\"screen\">"
                  "<ImageSurface.SetTriggers><KeyTrigger Name=\"key\" Key=\"KEY_P\"/></ImageSurface.SetTriggers>"
                  "<ImageSurface.Textures>"
                  "<VideoTexture Name=\"clip\" Path=\"count.avi\"/>"
                  "</ImageSurface.Textures></ImageSurface></OSGStructure>\n");

    std::unique_ptr<IOSGScene> scene(Veltrane::Create(document));
    auto* clip = static_cast<OSGScene*>(scene.get())->findChild<VideoTexture*>(QStringLiteral("clip"));
    osg::ImageStream* stream = streamOf(clip);
    if (!stream || stream->getAudioStreams().empty()) {
        std::fprintf(stderr, "the movie did not open with sound\n");
        return 2;
    }

    QElapsedTimer clock;
    clock.start();
    // The texture gave the audio stream its sink; an equal one reading through
    // the tap takes its place before anything has played.
    osg::AudioStream* audio = stream->getAudioStreams().front().get();
    osg::ref_ptr<Tap> tap = new Tap(audio, clock);
    tap->setAudioSink(new QtAudioSink(tap.get()));

    PulseCapture capture(clock);
    if (!capture.start()) {
        std::fprintf(stderr, "cannot record the null sink's monitor\n");
        return 2;
    }

    // The view shows exactly the surface, the unit quad x in [-0.5, 0.5], z in [0, 1].
    Host host(scene->getRootGroup(), 128, 128, -0.5, 0.5, 0.0, 1.0);
    if (!host.ready()) {
        std::fprintf(stderr, "no pbuffer context\n");
        return 2;
    }
    // The first time each picture number was drawn, and every frame.
    std::map<int, double> drawn;
    struct Frame {
        double at;
        int number;
    };
    std::vector<Frame> frames;
    host.afterFrame = [&] {
        const int number = countShown(host);
        const double at = clock.nsecsElapsed() / 1e6;
        drawn.emplace(number, at);
        frames.push_back({at, number});
    };
    host.startDrawing(10);
    host.waitFrames(10);

    // The key reaches the trigger in the next frame's event traversal; that
    // wait is part of what a user sees, so the clock starts at the press.
    const double playAt = clock.nsecsElapsed() / 1e6;
    host.events()->keyPress('p');
    host.events()->keyRelease('p');
    const qint64 endAt = qint64(playAt) + seconds * 1000 + 500;
    while (clock.elapsed() < endAt)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    capture.stop();
    host.stopDrawing();

    // Heard: bursts in the recording, on the clock through the recording's
    // start. Handed out: bursts in what the output read.
    const auto recorded = capture.window(qint64(playAt), endAt);
    const std::map<int, double> heard = numberedBursts(burstOnsets(recorded));
    const std::map<int, double> handed = numberedBursts(burstOnsets(tap->samples()));

    // A picture can be drawn only as late as the host draws its next frame: a
    // second whose picture came in a frame drawn more than this long after the
    // one before is one where the host (its draw starved of processor time on a
    // loaded machine) held the picture up; the drift is given without those
    // seconds as well, which is the movie's clock alone.
    constexpr double hostLateMs = 25.0;
    auto frameGapBefore = [&frames](double at) {
        for (size_t i = 1; i < frames.size(); ++i) {
            if (frames[i].at == at)
                return frames[i].at - frames[i - 1].at;
        }
        return 0.0;
    };
    std::vector<double> againstHeard, againstHanded, outputDelay, reportedDelay, hostOnTime;
    int hostLateSeconds = 0;
    std::printf("second  heard(ms)  handed(ms)  drawn(ms)  picture-heard  picture-handed  frame gap(ms)\n");
    for (int k = 1; k < seconds; ++k) {
        const auto h = heard.find(k);
        const auto o = handed.find(k);
        const auto d = drawn.find(k * countingFps);
        if (h == heard.end() || o == handed.end() || d == drawn.end())
            continue;
        const double heardAt = double(qint64(playAt)) + h->second * 1000.0 / countingRate;
        const double handedAt = tap->handedAt(o->second);
        againstHeard.push_back(d->second - heardAt);
        againstHanded.push_back(d->second - handedAt);
        outputDelay.push_back(heardAt - handedAt);
        reportedDelay.push_back(tap->reportedDelayAt(o->second));
        const double gap = frameGapBefore(d->second);
        if (gap > hostLateMs)
            ++hostLateSeconds;
        else
            hostOnTime.push_back(d->second - heardAt);
        std::printf("%6d  %9.1f  %10.1f  %9.1f  %13.1f  %14.1f  %13.1f%s\n", k, heardAt, handedAt, d->second,
                    d->second - heardAt, d->second - handedAt, gap, gap > hostLateMs ? "  host late" : "");
    }
    // A picture never drawn was skipped either by the host, which drew no
    // frame while it was due (two frames in a row more than a picture apart,
    // the one before showing an earlier picture, the one after a later), or
    // by the movie's clock, which went past it between two frames.
    int missing = 0, missedByHost = 0;
    for (int n = 0; n < seconds * countingFps; ++n) {
        if (drawn.count(n))
            continue;
        ++missing;
        for (size_t i = 1; i < frames.size(); ++i) {
            if (frames[i - 1].number < n && frames[i].number > n) {
                missedByHost += frames[i].at - frames[i - 1].at > 1000.0 / countingFps;
                break;
            }
        }
    }
    double largestFrameGap = 0.0;
    for (size_t i = 1; i < frames.size(); ++i)
        largestFrameGap = std::max(largestFrameGap, frames[i].at - frames[i - 1].at);

    // The first start: the first sound heard is the first sample of the
    // recording above a tenth of the tone's amplitude; the first moving picture
    // is the first one drawn after picture 0 (picture 1 unless it was
    // skipped), due n pictures (n times 40 ms) after the sound starts.
    double firstHeard = -1;
    for (size_t i = 0; i < recorded.size(); ++i) {
        if (std::abs(int(recorded[i])) > burstAmplitude / 10) {
            firstHeard = double(qint64(playAt)) + double(i) * 1000.0 / countingRate;
            break;
        }
    }
    const Frame* firstMoving = nullptr;
    for (const Frame& frame : frames) {
        if (frame.number >= 1 && frame.number < countingFps * seconds) {
            firstMoving = &frame;
            break;
        }
    }

    const Stats a = statsOf(againstHeard), b = statsOf(againstHanded), delay = statsOf(outputDelay),
                reported = statsOf(reportedDelay), onTime = statsOf(hostOnTime);
    double loads[3] = {0, 0, 0};
    const int loadsRead = getloadavg(loads, 3);
    std::printf(
        "\nmovie sync over %d s, load: %s (load average over the last minute %.1f), %d of %d seconds "
        "measured, %d of %d pictures never drawn\n",
        seconds, load.name().c_str(), loadsRead > 0 ? loads[0] : -1.0, a.count, seconds - 1, missing,
        seconds * countingFps);
    std::printf("pictures never drawn while the host drew no frame: %d; largest gap between frames %.1f ms\n",
                missedByHost, largestFrameGap);
    std::printf("picture against the sound heard:       max |drift| %.1f ms, mean |drift| %.1f ms, mean %+.1f ms\n",
                a.maxAbs, a.meanAbs, a.mean);
    std::printf(
        "the same where the host drew on time:  max |drift| %.1f ms, mean |drift| %.1f ms, mean %+.1f ms "
        "(%d seconds left out: the frame that drew the picture came more than %.0f ms after the one "
        "before)\n",
        onTime.maxAbs, onTime.meanAbs, onTime.mean, hostLateSeconds, hostLateMs);
    std::printf("picture against the sound handed out:  max |drift| %.1f ms, mean |drift| %.1f ms, mean %+.1f ms\n",
                b.maxAbs, b.meanAbs, b.mean);
    std::printf("output delay (handed out to heard):    mean %.1f ms, largest %.1f ms\n", delay.mean, delay.maxAbs);
    std::printf("the sink's own report of that delay:   mean %.1f ms, largest %.1f ms\n", reported.mean,
                reported.maxAbs);
    std::printf("(positive: the picture comes after the sound)\n");
    const auto gaps = tap->readGaps();
    std::printf("reads by the output: every %.1f ms on average, largest gap %.1f ms\n", gaps.second, gaps.first);
    if (firstHeard >= 0 && firstMoving) {
        const double due = firstMoving->number * 1000.0 / countingFps;
        std::printf("first start: key to first sound heard %.1f ms, key to first moving picture %.1f ms "
                    "(picture %d)\n",
                    firstHeard - playAt, firstMoving->at - playAt, firstMoving->number);
        std::printf("first start: picture start against sound start %+.1f ms "
                    "(the picture drawn less %.0f ms, against the first sound heard)\n",
                    firstMoving->at - due - firstHeard, due);
    } else {
        std::printf("first start: not seen (%s)\n", firstHeard < 0 ? "no sound heard" : "no moving picture");
    }
    const bool met = a.count >= (seconds - 1) * 9 / 10 && a.maxAbs <= 100.0;
    std::printf("target: within 100 ms: %s\n", met ? "met" : "missed");

    scene.reset();
    return met ? 0 : 1;
}
