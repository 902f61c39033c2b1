#include "ffmpegimagestream.h"

#include "ffmpegaudiostream.h"
#include "playbackstate.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include <osg/GL>
#include <osg/Notify>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#if defined(__SANITIZE_THREAD__)
#define VELTRANE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELTRANE_TSAN 1
#endif
#endif

#if defined(VELTRANE_TSAN)
extern "C" void AnnotateBenignRaceSized(const char* file, int line, const volatile void* address,
                                        long size, const char* description);
#endif

namespace {

using Clock = std::chrono::steady_clock;

// The movies open in the process (FFmpegImageStream::openLimit()).
std::atomic<int> openMovies{0};

// Compressed packets waiting for their decoder, per track. A file whose tracks
// are interleaved so badly that one queue overruns this gets that track
// decoded anyway, dropping its oldest output, rather than stalling.
constexpr size_t packetBytesLimit = size_t(16) << 20;
constexpr size_t packetCountLimit = 1024;
// Pictures shown by the decoder thread stop once update() has been called
// within this time: the update traversal has taken over.
constexpr double updateHandover = 0.5;
// The largest lead update() gives a picture: half of an update interval, which
// counts up to this.
constexpr double maxUpdateLead = 0.02;
// How long rewind()/seek() wait for their first picture, and open() for the
// movie's first one.
constexpr auto serveWait = std::chrono::seconds(2);
constexpr auto openWait = std::chrono::seconds(20);

struct PacketQueue {
    std::deque<AVPacket*> packets;
    size_t bytes = 0;

    PacketQueue() = default;
    PacketQueue(const PacketQueue&) = delete;
    PacketQueue(PacketQueue&& other) noexcept : packets(std::move(other.packets)), bytes(other.bytes)
    {
        other.packets.clear();
        other.bytes = 0;
    }
    PacketQueue& operator=(const PacketQueue&) = delete;
    ~PacketQueue() { clear(); }
    bool empty() const { return packets.empty(); }
    bool full() const { return bytes >= packetBytesLimit || packets.size() >= packetCountLimit; }
    void push(AVPacket* packet)
    {
        bytes += size_t(std::max(0, packet->size));
        packets.push_back(packet);
    }
    AVPacket* take()
    {
        AVPacket* packet = packets.front();
        packets.pop_front();
        bytes -= size_t(std::max(0, packet->size));
        return packet;
    }
    void clear()
    {
        for (AVPacket* packet : packets)
            av_packet_free(&packet);
        packets.clear();
        bytes = 0;
    }
};

struct Track {
    PacketQueue packets;
    bool drained = false;  // the end of the input was sent to the decoder
    bool done = false;     // the decoder has nothing more for this run
    bool starved = false;  // the decoder needs a packet that is not read yet

    void reset()
    {
        packets.clear();
        drained = done = starved = false;
    }
};

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

}  // namespace

struct FFmpegImageStream::Decoding {
    Track video;
    std::vector<Track> audio;
    bool demuxDone = false;
    double runStart = 0.0;  // time line offset of this run
    double runEnd = 0.0;    // end of the latest picture or sound of this run, movie time
    double dropBefore = 0.0;
    AVPacket* packet = nullptr;
    std::vector<uint8_t> sound;
    struct AppliedSink {
        osg::ref_ptr<osg::AudioSink> sink;
        bool started = false;
        bool playing = false;
    };
    std::vector<AppliedSink> sinks;

    ~Decoding() { av_packet_free(&packet); }

    enum class Pumped { Frame, Done, Starved };
    /// The one decode loop of every track: takes the decoder's next output,
    /// feeding it the track's packets (and the end of the input once the file
    /// is read) until it has a frame (`receive` said so), is done, or needs a
    /// packet that is not read yet. Runs without the lock: the decoder and
    /// the track's packets are the decoder thread's own.
    template <class Receive, class Send>
    Pumped pump(Track& track, Receive receive, Send send)
    {
        for (;;) {
            const MovieFile::Decoded result = receive();
            if (result == MovieFile::Decoded::Frame)
                return Pumped::Frame;
            if (result == MovieFile::Decoded::Finished)
                return Pumped::Done;
            if (!track.packets.empty()) {
                AVPacket* packet = track.packets.take();
                send(packet);
                av_packet_free(&packet);
            } else if (demuxDone && !track.drained) {
                send(nullptr);
                track.drained = true;
            } else if (demuxDone) {
                return Pumped::Done;
            } else {
                return Pumped::Starved;
            }
        }
    }

    void startRun()
    {
        demuxDone = false;
        video.reset();
        for (Track& t : audio)
            t.reset();
        runEnd = 0.0;
    }
    bool inputDone(bool hasVideo) const
    {
        if (!demuxDone || (hasVideo && !video.done))
            return false;
        for (const Track& t : audio) {
            if (!t.done)
                return false;
        }
        return true;
    }
};

FFmpegImageStream::FFmpegImageStream() : state(std::make_shared<PlaybackState>()), sound(*state)
{
#if defined(VELTRANE_TSAN)
    // getStatus() is osg::ImageStream's plain read of _status, which the decoder
    // thread sets (under the lock) at the end of the movie. A word-sized store
    // read by another thread: tell the race detector it is meant.
    AnnotateBenignRaceSized(__FILE__, __LINE__, &_status, long(sizeof(_status)),
                            "osg::ImageStream::getStatus() reads without a lock");
#endif
    setOrigin(osg::Image::TOP_LEFT);
}

FFmpegImageStream::~FFmpegImageStream()
{
    // The picture buffers go with `pictures`, once the thread has ended.
    quit(true);
}

osg::Object* FFmpegImageStream::cloneType() const
{
    return new osg::Image;
}

osg::Object* FFmpegImageStream::clone(const osg::CopyOp& copyop) const
{
    return new osg::Image(*this, copyop);
}

int FFmpegImageStream::openLimit()
{
    const char* setting = std::getenv("VELTRANE_MOVIES");
    const long limit = setting ? std::strtol(setting, nullptr, 10) : 0;
    return limit >= 1 && limit <= 1000000 ? int(limit) : 64;
}

bool FFmpegImageStream::open(const std::string& path)
{
    if (worker.joinable() || countedOpen)
        return false;
    // Counted until quit(), which the destructor calls whatever open() did.
    const int limit = openLimit();
    if (openMovies.fetch_add(1) >= limit) {
        openMovies.fetch_sub(1);
        refused = std::to_string(limit) + " movies are open already (VELTRANE_MOVIES)";
        OSG_WARN << "osgdb_ffmpeg: " << path << ": refused, " << refused << std::endl;
        return false;
    }
    countedOpen = true;
    if (!file.open(path))
        return false;
    length = std::max(0.0, file.length());
    frameRate = file.frameRate();
    hasVideo = file.hasVideo();

    decoding = std::make_unique<Decoding>();
    decoding->packet = av_packet_alloc();
    if (!decoding->packet)
        return false;
    const int tracks = file.audioTracks();
    decoding->audio.resize(size_t(tracks));
    decoding->sinks.resize(size_t(tracks));
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->audio.resize(size_t(tracks));
        for (int i = 0; i < tracks; ++i) {
            PlaybackState::AudioChannel& c = state->audio[size_t(i)];
            c.rate = file.audioRate(i);
            c.channels = file.audioChannels(i);
            c.frameBytes = size_t(c.channels) * 2;
            c.bytesPerSecond = double(c.rate) * double(c.frameBytes);
        }
        sound.startLocked();
        looping = getLoopingMode() == LOOPING;
        runStarts.assign(1, 0.0);
        state->resetLocked(0.0, Clock::now());
        showNext = hasVideo;
        awaitingFirst = hasVideo;
        seekSerial = 1;
        if (!hasVideo)
            servedSerial = 1;
    }
    for (int i = 0; i < tracks; ++i)
        _audioStreams.push_back(new FFmpegAudioStream(state, size_t(i)));

    if (!hasVideo) {
        // One black pixel: consumers that size or scale by the picture keep
        // sane numbers, and the sound plays all the same.
        allocateImage(1, 1, 1, GL_RGB, GL_UNSIGNED_BYTE);
        std::memset(data(), 0, 3);
        setInternalTextureFormat(GL_RGB);
    }

    try {
        worker = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // Out of threads (hundreds of movies at once): no movie, not an abort.
        OSG_WARN << "osgdb_ffmpeg: " << path << ": no thread could be started to decode the movie" << std::endl;
        return false;
    }

    std::unique_lock<std::mutex> lock(state->mutex);
    state->served.wait_for(lock, openWait, [this] { return servedSerial >= 1; });
    if (hasVideo && !pictures.shownLocked()) {
        lock.unlock();
        quit(true);
        return false;
    }
    setStatusLocked(PAUSED);
    return true;
}

void FFmpegImageStream::setStatusLocked(StreamStatus status)
{
    _status = status;
}

void FFmpegImageStream::play()
{
    std::lock_guard<std::mutex> lock(state->mutex);
    if (quitting || _status == INVALID)
        return;
    if (ended)
        requestSeekLocked(0.0);
    if (!state->playing)
        state->startLocked(Clock::now());
    setStatusLocked(PLAYING);
    state->wake.notify_all();
}

void FFmpegImageStream::pause()
{
    std::lock_guard<std::mutex> lock(state->mutex);
    if (quitting || _status == INVALID)
        return;
    if (state->playing)
        state->freezeLocked(Clock::now());
    setStatusLocked(PAUSED);
    state->wake.notify_all();
}

void FFmpegImageStream::rewind()
{
    seek(0.0);
}

void FFmpegImageStream::seek(double time)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    if (quitting || _status == INVALID)
        return;
    if (!std::isfinite(time))
        time = 0.0;
    time = std::max(0.0, length > 0.0 ? std::min(time, length) : time);
    requestSeekLocked(time);
    waitServed(lock, seekSerial);
}

void FFmpegImageStream::requestSeekLocked(double time)
{
    seekPending = true;
    seekTarget = time;
    ++seekSerial;
    state->wake.notify_all();
}

void FFmpegImageStream::waitServed(std::unique_lock<std::mutex>& lock, uint64_t serial)
{
    state->served.wait_for(lock, serveWait,
                           [&] { return servedSerial >= serial || quitting; });
}

void FFmpegImageStream::quit(bool)
{
    // Always waits: the thread works on this object.
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        quitting = true;
        state->wake.notify_all();
        state->served.notify_all();
    }
    if (worker.joinable())
        worker.join();
    if (countedOpen) {
        countedOpen = false;
        openMovies.fetch_sub(1);
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    state->playing = false;
    state->closed = true;
    for (PlaybackState::AudioChannel& c : state->audio)
        c.ring.clear();
}

double FFmpegImageStream::getCurrentTime() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    const double t = state->clockLocked(Clock::now());
    double start = 0.0;
    for (double s : runStarts) {
        if (s <= t)
            start = std::max(start, s);
    }
    double position = t - start;
    if (length > 0.0)
        position = std::min(position, length);
    return std::max(0.0, position);
}

void FFmpegImageStream::applyLoopingMode()
{
    std::lock_guard<std::mutex> lock(state->mutex);
    looping = getLoopingMode() == LOOPING;
    state->wake.notify_all();
}

void FFmpegImageStream::update(osg::NodeVisitor*)
{
    std::lock_guard<std::mutex> lock(state->mutex);
    const Clock::time_point now = Clock::now();
    // A picture put into the image now is seen from the next draw until the
    // update after this one: choose the one due half an update interval from
    // now, so that it is early by half an interval as often as late.
    if (updateSeen) {
        const double interval = std::clamp(seconds(now - lastUpdate), 0.0, maxUpdateLead * 2);
        updateInterval += (interval - updateInterval) * 0.125;
    }
    updateSeen = true;
    lastUpdate = now;
    presentLocked(now, updateInterval / 2);
    state->wake.notify_all();
}

bool FFmpegImageStream::updateDrivenLocked(Clock::time_point now) const
{
    return updateSeen && seconds(now - lastUpdate) < updateHandover;
}

void FFmpegImageStream::serveLocked()
{
    if (!awaitingFirst)
        return;
    awaitingFirst = false;
    servedSerial = seekSerial;
    state->served.notify_all();
}

void FFmpegImageStream::showLocked()
{
    const PictureQueue::Picture picture = pictures.showFrontLocked();
    setImage(pictureWidth, pictureHeight, 1, file.hasAlpha() ? GL_RGBA : GL_RGB,
             file.hasAlpha() ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, picture.pixels,
             osg::Image::NO_DELETE, 4);
    serveLocked();
}

void FFmpegImageStream::presentLocked(Clock::time_point now, double lead)
{
    if (pictures.emptyLocked())
        return;
    if (showNext) {
        showNext = false;
        showLocked();
        return;
    }
    if (!state->playing)
        return;
    const double t = state->clockLocked(now) + lead;
    // Late pictures are skipped: only the latest one that is due is shown.
    pictures.dropLateLocked(t);
    if (pictures.frontLocked().time <= t)
        showLocked();
}

void FFmpegImageStream::run()
{
    std::unique_lock<std::mutex> lock(state->mutex);
    while (!quitting) {
        if (seekPending) {
            seekLocked(lock);
            continue;
        }
        if (syncSinks(lock))
            continue;
        const Clock::time_point now = Clock::now();
        if (!updateDrivenLocked(now))
            presentLocked(now, 0.0);
        sound.trimLocked(now);
        if (finishRunLocked(lock, now))
            continue;
        int track = -1;
        bool overflow = false;
        switch (chooseWorkLocked(now, track, overflow)) {
        case Work::Video:
            decodeVideo(lock, overflow);
            break;
        case Work::Audio:
            decodeAudio(lock, track, overflow);
            break;
        case Work::Demux:
            demux(lock);
            break;
        case Work::None:
            state->wake.wait_for(lock, idleTimeLocked(now));
            break;
        }
    }
    // The sinks end with the movie; called here, on the thread that has been
    // calling them all along.
    std::vector<osg::ref_ptr<osg::AudioSink>> started;
    for (Decoding::AppliedSink& applied : decoding->sinks) {
        if (applied.sink.valid() && applied.started)
            started.push_back(applied.sink);
        applied = Decoding::AppliedSink{};
    }
    lock.unlock();
    for (const auto& sink : started)
        sink->stop();
}

Clock::duration FFmpegImageStream::idleTimeLocked(Clock::time_point now)
{
    if (!state->playing)
        return std::chrono::milliseconds(200);
    double wait = 0.02;
    if (!pictures.emptyLocked())
        wait = std::clamp(pictures.frontLocked().time - state->clockLocked(now), 0.001, 0.02);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
}

bool FFmpegImageStream::syncSinks(std::unique_lock<std::mutex>& lock)
{
    struct Call {
        osg::ref_ptr<osg::AudioSink> sink;
        enum { Play, Pause, Stop } what;
        size_t track;
        bool refused;
    };
    std::vector<Call> calls;
    const bool wanted = state->playing;
    for (size_t i = 0; i < decoding->sinks.size(); ++i) {
        Decoding::AppliedSink& applied = decoding->sinks[i];
        PlaybackState::AudioChannel& channel = state->audio[i];
        if (applied.sink != channel.sink) {
            if (applied.sink.valid() && applied.started)
                calls.push_back({applied.sink, Call::Stop, i, false});
            applied = Decoding::AppliedSink{};
            applied.sink = channel.sink;
            channel.sinkSilent = false;
        }
        if (!applied.sink.valid())
            continue;
        if (wanted && !applied.playing) {
            calls.push_back({applied.sink, Call::Play, i, false});
            applied.started = true;
            applied.playing = true;
        } else if (!wanted && applied.playing) {
            calls.push_back({applied.sink, Call::Pause, i, false});
            applied.playing = false;
        }
    }
    if (calls.empty())
        return false;
    // A sink may start or wait for an audio thread that reads from us: no lock.
    lock.unlock();
    for (Call& call : calls) {
        if (call.what == Call::Play) {
            call.sink->play();
            call.refused = !call.sink->playing();
        } else if (call.what == Call::Pause) {
            call.sink->pause();
        } else {
            call.sink->stop();
        }
    }
    lock.lock();
    for (const Call& call : calls) {
        PlaybackState::AudioChannel& channel = state->audio[call.track];
        if (call.what != Call::Play || channel.sink != call.sink || channel.sinkSilent == call.refused)
            continue;
        // Whichever clock led so far, the picture goes on from where it stands.
        const Clock::time_point now = Clock::now();
        const double t = state->clockLocked(now);
        channel.sinkSilent = call.refused;
        state->reanchorLocked(t, now);
    }
    return true;
}

void FFmpegImageStream::seekLocked(std::unique_lock<std::mutex>& lock)
{
    const double target = seekTarget;
    seekPending = false;
    awaitingFirst = true;
    pictures.clearLocked();
    sound.clearLocked();
    runStarts.assign(1, 0.0);
    ended = false;
    showNext = true;
    state->resetLocked(target, Clock::now());
    state->wake.notify_all();
    lock.unlock();

    file.seek(target);
    decoding->startRun();
    decoding->runStart = 0.0;
    decoding->dropBefore = target;

    lock.lock();
    if (!hasVideo)
        serveLocked();
}

bool FFmpegImageStream::finishRunLocked(std::unique_lock<std::mutex>& lock, Clock::time_point now)
{
    Decoding& d = *decoding;
    // A track whose sound has all been handed out no longer leads the clock.
    for (size_t i = 0; i < d.audio.size(); ++i) {
        PlaybackState::AudioChannel& c = state->audio[i];
        if (d.audio[i].done && !sound.pendingLocked(int(i)) && c.ring.empty() && !c.finished) {
            const double time = state->clockLocked(now);
            c.finished = true;
            state->reanchorLocked(time, now);
        }
    }
    if (!d.inputDone(hasVideo))
        return false;
    serveLocked();
    if (looping && !ended && d.runEnd > 0.01) {
        // Start the next run now, while the end of this one is still playing,
        // so that the loop has no gap.
        const double nextStart = d.runStart + d.runEnd;
        lock.unlock();
        const bool moved = file.seek(0.0);
        d.startRun();
        d.runStart = nextStart;
        d.dropBefore = 0.0;
        lock.lock();
        if (moved) {
            runStarts.push_back(nextStart);
            // Older runs are over for good once a later one has begun playing.
            const Clock::time_point later = Clock::now();
            const double t = state->clockLocked(later);
            while (runStarts.size() > 2 && runStarts[1] <= t)
                runStarts.erase(runStarts.begin());
            for (PlaybackState::AudioChannel& c : state->audio)
                c.finished = false;
            state->reanchorLocked(t, later);
            return true;
        }
        // A file that cannot go back to its start plays once.
        d.demuxDone = true;
        d.video.done = true;
        for (Track& t : d.audio)
            t.done = true;
        looping = false;
    }
    if (ended || !state->playing || !pictures.emptyLocked())
        return false;
    // Sound still being handed out leads to the end; then the wall clock runs
    // out the last picture.
    if (state->leaderLocked() >= 0)
        return false;
    const double end = d.runStart + d.runEnd;
    if (state->clockLocked(now) + 1e-3 < end)
        return false;
    ended = true;
    state->playing = false;
    state->resetLocked(std::max(end, d.runStart), now);
    setStatusLocked(PAUSED);
    state->wake.notify_all();
    return true;
}

FFmpegImageStream::Work FFmpegImageStream::chooseWorkLocked(Clock::time_point now, int& track,
                                                           bool& overflow)
{
    Decoding& d = *decoding;
    const bool playing = state->playing;
    const int leader = state->leaderLocked();

    const bool videoWants = hasVideo && !d.video.done && pictures.sizedLocked() && !pictures.fullLocked();
    const bool videoCanDecode =
        !d.video.packets.empty() || !d.video.starved || d.demuxDone;
    if (hasVideo && !d.video.done && !pictures.sizedLocked() && videoCanDecode)
        return Work::Video;  // the first picture sizes the buffers
    if (videoWants && videoCanDecode)
        return Work::Video;

    std::vector<bool> wants(d.audio.size(), false);
    for (size_t i = 0; i < d.audio.size(); ++i) {
        if (d.audio[i].done && !sound.pendingLocked(int(i)))
            continue;
        const AudioRing& ring = state->audio[i].ring;
        if (playing && int(i) != leader) {
            // Nobody paces this track: keep it decoded about the clock.
            const double t = state->clockLocked(now);
            wants[i] = ring.empty() || ring.endTime() < t + SoundFeed::ringSeconds / 2;
        } else {
            wants[i] = ring.space() >= ring.capacity() / 4;
        }
        if (!wants[i])
            continue;
        if (sound.pendingLocked(int(i))) {
            if (sound.flushLocked(int(i), playing && int(i) != leader))
                return chooseWorkLocked(now, track, overflow);
            continue;
        }
        const Track& t = d.audio[i];
        if (!t.packets.empty() || !t.starved || d.demuxDone) {
            track = int(i);
            return Work::Audio;
        }
    }

    bool starving = hasVideo && !d.video.done && !pictures.fullLocked();
    for (bool w : wants)
        starving = starving || w;
    if (!d.demuxDone && starving) {
        bool roomy = !d.video.packets.full();
        for (const Track& t : d.audio)
            roomy = roomy && !t.packets.full();
        if (roomy)
            return Work::Demux;
        // Some queue is full while another track starves: decode the full one
        // anyway and drop its oldest output.
        overflow = true;
        if (d.video.packets.full())
            return Work::Video;
        for (size_t i = 0; i < d.audio.size(); ++i) {
            if (d.audio[i].packets.full()) {
                track = int(i);
                return Work::Audio;
            }
        }
    }
    return Work::None;
}

void FFmpegImageStream::decodeVideo(std::unique_lock<std::mutex>& lock, bool overflow)
{
    Decoding& d = *decoding;
    lock.unlock();
    // Decoding, sizing and converting: without the lock.
    MovieFile::Picture picture;
    const Decoding::Pumped pumped = d.pump(
        d.video,
        [&] {
            for (;;) {
                const MovieFile::Decoded result = file.receiveVideo(picture);
                // Pictures before a seek's target are decoded only to get there.
                if (result != MovieFile::Decoded::Frame || picture.time + picture.duration > d.dropBefore + 1e-6)
                    return result;
            }
        },
        [&](const AVPacket* packet) { file.sendVideo(packet); });
    const bool got = pumped == Decoding::Pumped::Frame;
    bool done = pumped == Decoding::Pumped::Done;

    lock.lock();
    bool sized = pictures.sizedLocked();
    lock.unlock();
    if (got && !sized) {
        // The first picture sizes the buffers.
        pictureWidth = file.width();
        pictureHeight = file.height();
        sized = pictures.allocate(size_t(file.stride()) * size_t(pictureHeight));
        lock.lock();
        if (sized)
            pictures.startLocked();
        lock.unlock();
        if (!sized)
            done = true;
    }

    uint8_t* buffer = nullptr;
    if (got && sized) {
        lock.lock();
        buffer = pictures.takeSpareLocked(overflow);
        lock.unlock();
        if (buffer && !file.convertPicture(buffer)) {
            lock.lock();
            pictures.returnSpareLocked(buffer);
            lock.unlock();
            buffer = nullptr;
        }
        if (buffer)
            d.runEnd = std::max(d.runEnd, picture.time + picture.duration);
    }

    lock.lock();
    d.video.done = done;
    d.video.starved = pumped == Decoding::Pumped::Starved;
    if (buffer) {
        pictures.pushLocked(buffer, d.runStart + picture.time);
        if (awaitingFirst && updateDrivenLocked(Clock::now()))
            serveLocked();
    }
    if (done && awaitingFirst && pictures.emptyLocked())
        serveLocked();
}

void FFmpegImageStream::decodeAudio(std::unique_lock<std::mutex>& lock, int index, bool overflow)
{
    Decoding& d = *decoding;
    Track& track = d.audio[size_t(index)];
    const size_t sampleBytes = size_t(file.audioChannels(index)) * 2;
    const double rate = file.audioRate(index);
    lock.unlock();
    // Decoding and converting: without the lock.
    double time = 0.0;
    size_t skip = 0;
    const Decoding::Pumped pumped = d.pump(
        track,
        [&] {
            for (;;) {
                const MovieFile::Decoded result = file.receiveAudio(index, d.sound, time);
                if (result != MovieFile::Decoded::Frame)
                    return result;
                // Sound before a seek's target is dropped, to the sample.
                const double duration = double(d.sound.size() / sampleBytes) / rate;
                if (time + duration <= d.dropBefore)
                    continue;
                if (time < d.dropBefore) {
                    skip = size_t((d.dropBefore - time) * rate) * sampleBytes;
                    skip = std::min(skip, d.sound.size());
                    time += double(skip / sampleBytes) / rate;
                }
                d.runEnd = std::max(d.runEnd, time + double((d.sound.size() - skip) / sampleBytes) / rate);
                return result;
            }
        },
        [&](const AVPacket* packet) { file.sendAudio(index, packet); });

    lock.lock();
    track.done = pumped == Decoding::Pumped::Done;
    track.starved = pumped == Decoding::Pumped::Starved;
    if (pumped == Decoding::Pumped::Frame) {
        const bool mayDrop = overflow || (state->playing && state->leaderLocked() != index);
        sound.pushLocked(index, d.sound.data() + skip, d.sound.size() - skip, d.runStart + time, mayDrop);
        PlaybackState::AudioChannel& c = state->audio[size_t(index)];
        if (c.finished) {
            const Clock::time_point now = Clock::now();
            const double t = state->clockLocked(now);
            c.finished = false;
            state->reanchorLocked(t, now);
        }
    }
}

void FFmpegImageStream::demux(std::unique_lock<std::mutex>& lock)
{
    Decoding& d = *decoding;
    lock.unlock();
    const MovieFile::Routed routed = file.readPacket(d.packet);
    if (routed.kind == MovieFile::Routed::End) {
        d.demuxDone = true;
    } else {
        AVPacket* packet = av_packet_alloc();
        if (packet) {
            av_packet_move_ref(packet, d.packet);
            if (routed.kind == MovieFile::Routed::Video) {
                d.video.packets.push(packet);
                d.video.starved = false;
            } else {
                Track& t = d.audio[size_t(routed.track)];
                t.packets.push(packet);
                t.starved = false;
            }
        } else {
            av_packet_unref(d.packet);
        }
    }
    lock.lock();
}
