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
#include <cmath>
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

// Compressed packets waiting for their decoder, per track. A file whose tracks
// are interleaved so badly that one queue overruns this gets that track
// decoded anyway, dropping its oldest output, rather than stalling.
constexpr size_t packetBytesLimit = size_t(16) << 20;
constexpr size_t packetCountLimit = 1024;
// Memory for decoded pictures; never fewer than three buffers (one shown, one
// queued, one being decoded into) nor more than eight.
constexpr size_t pictureMemory = size_t(64) << 20;
// Seconds of sound kept decoded ahead, per track.
constexpr double ringSeconds = 1.0;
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

FFmpegImageStream::FFmpegImageStream() : state(std::make_shared<PlaybackState>())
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
    quit(true);
    // The image may still point into a buffer; nothing reads it from here on,
    // and osg::Image does not free NO_DELETE data.
    for (uint8_t* buffer : buffers)
        av_free(buffer);
}

osg::Object* FFmpegImageStream::cloneType() const
{
    return new osg::Image;
}

osg::Object* FFmpegImageStream::clone(const osg::CopyOp& copyop) const
{
    return new osg::Image(*this, copyop);
}

bool FFmpegImageStream::open(const std::string& path)
{
    if (worker.joinable() || !file.open(path))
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
    pending.resize(size_t(tracks));
    pendingTime.assign(size_t(tracks), 0.0);
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->audio.resize(size_t(tracks));
        for (int i = 0; i < tracks; ++i) {
            PlaybackState::AudioChannel& c = state->audio[size_t(i)];
            c.rate = file.audioRate(i);
            c.channels = file.audioChannels(i);
            c.frameBytes = size_t(c.channels) * 2;
            c.bytesPerSecond = double(c.rate) * double(c.frameBytes);
            const size_t frames = std::max<size_t>(1024, size_t(c.rate * ringSeconds));
            c.ring.reset(frames * c.frameBytes, c.bytesPerSecond);
        }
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
    if (hasVideo && !shown) {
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
    const Frame frame = frames.front();
    frames.pop_front();
    setImage(pictureWidth, pictureHeight, 1, file.hasAlpha() ? GL_RGBA : GL_RGB,
             file.hasAlpha() ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, frame.pixels,
             osg::Image::NO_DELETE, 4);
    if (shown)
        spare.push_back(shown);
    shown = frame.pixels;
    serveLocked();
}

void FFmpegImageStream::presentLocked(Clock::time_point now, double lead)
{
    if (frames.empty())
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
    while (frames.size() > 1 && frames[1].time <= t) {
        spare.push_back(frames.front().pixels);
        frames.pop_front();
    }
    if (frames.front().time <= t)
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
        trimSoundLocked(now);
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
    if (!frames.empty())
        wait = std::clamp(frames.front().time - state->clockLocked(now), 0.001, 0.02);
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
    for (const Frame& frame : frames)
        spare.push_back(frame.pixels);
    frames.clear();
    for (size_t i = 0; i < pending.size(); ++i)
        pending[i].clear();
    for (PlaybackState::AudioChannel& c : state->audio) {
        c.ring.clear();
        c.finished = false;
    }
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
        if (d.audio[i].done && pending[i].empty() && c.ring.empty() && !c.finished) {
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
    if (ended || !state->playing || !frames.empty())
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

    const bool videoWants = hasVideo && !d.video.done && frames.size() < queueLimit;
    const bool videoCanDecode =
        !d.video.packets.empty() || !d.video.starved || d.demuxDone;
    if (hasVideo && !d.video.done && queueLimit == 0 && videoCanDecode)
        return Work::Video;  // the first picture sizes the buffers
    if (videoWants && videoCanDecode)
        return Work::Video;

    std::vector<bool> wants(d.audio.size(), false);
    for (size_t i = 0; i < d.audio.size(); ++i) {
        if (d.audio[i].done && pending[i].empty())
            continue;
        const AudioRing& ring = state->audio[i].ring;
        if (playing && int(i) != leader) {
            // Nobody paces this track: keep it decoded about the clock.
            const double t = state->clockLocked(now);
            wants[i] = ring.empty() || ring.endTime() < t + ringSeconds / 2;
        } else {
            wants[i] = ring.space() >= ring.capacity() / 4;
        }
        if (!wants[i])
            continue;
        if (!pending[i].empty()) {
            if (flushPendingLocked(int(i), playing && int(i) != leader))
                return chooseWorkLocked(now, track, overflow);
            continue;
        }
        const Track& t = d.audio[i];
        if (!t.packets.empty() || !t.starved || d.demuxDone) {
            track = int(i);
            return Work::Audio;
        }
    }

    bool starving = hasVideo && !d.video.done && (queueLimit == 0 || frames.size() < queueLimit);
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

bool FFmpegImageStream::allocateBuffers()
{
    pictureWidth = file.width();
    pictureHeight = file.height();
    frameBytes = size_t(file.stride()) * size_t(pictureHeight);
    const size_t count = std::clamp<size_t>(pictureMemory / std::max<size_t>(frameBytes, 1), 3, 8);
    std::vector<uint8_t*> made;
    for (size_t i = 0; i < count; ++i) {
        // A little slack: some converters write a few bytes past the end.
        auto* buffer = static_cast<uint8_t*>(av_mallocz(frameBytes + 64));
        if (!buffer) {
            for (uint8_t* b : made)
                av_free(b);
            return false;
        }
        made.push_back(buffer);
    }
    buffers = made;
    return true;
}

void FFmpegImageStream::decodeVideo(std::unique_lock<std::mutex>& lock, bool overflow)
{
    Decoding& d = *decoding;
    lock.unlock();
    MovieFile::Picture picture;
    bool got = false;
    bool done = false;
    bool starved = false;
    for (;;) {
        const MovieFile::Decoded result = file.receiveVideo(picture);
        if (result == MovieFile::Decoded::Frame) {
            if (picture.time + picture.duration <= d.dropBefore + 1e-6)
                continue;
            got = true;
            break;
        }
        if (result == MovieFile::Decoded::Finished) {
            done = true;
            break;
        }
        if (!d.video.packets.empty()) {
            AVPacket* packet = d.video.packets.take();
            file.sendVideo(packet);
            av_packet_free(&packet);
        } else if (d.demuxDone && !d.video.drained) {
            file.sendVideo(nullptr);
            d.video.drained = true;
        } else if (d.demuxDone) {
            done = true;
            break;
        } else {
            starved = true;
            break;
        }
    }

    bool sized = queueLimit > 0;
    if (got && !sized) {
        sized = allocateBuffers();
        lock.lock();
        if (sized) {
            for (uint8_t* buffer : buffers)
                spare.push_back(buffer);
            queueLimit = buffers.size() - 2;
        }
        lock.unlock();
        if (!sized)
            done = true;
    }

    uint8_t* buffer = nullptr;
    if (got && sized) {
        lock.lock();
        if (spare.empty() && !frames.empty() && (overflow || frames.size() >= queueLimit)) {
            spare.push_back(frames.front().pixels);
            frames.pop_front();
        }
        if (!spare.empty()) {
            buffer = spare.front();
            spare.pop_front();
        }
        lock.unlock();
        if (buffer && !file.convertPicture(buffer)) {
            lock.lock();
            spare.push_front(buffer);
            lock.unlock();
            buffer = nullptr;
        }
        if (buffer)
            d.runEnd = std::max(d.runEnd, picture.time + picture.duration);
    }

    lock.lock();
    d.video.done = done;
    d.video.starved = starved;
    if (buffer) {
        frames.push_back({buffer, d.runStart + picture.time});
        if (awaitingFirst && updateDrivenLocked(Clock::now()))
            serveLocked();
    }
    if (done && awaitingFirst && frames.empty())
        serveLocked();
}

void FFmpegImageStream::decodeAudio(std::unique_lock<std::mutex>& lock, int index, bool overflow)
{
    Decoding& d = *decoding;
    Track& track = d.audio[size_t(index)];
    const size_t sampleBytes = size_t(file.audioChannels(index)) * 2;
    const double rate = file.audioRate(index);
    lock.unlock();
    double time = 0.0;
    bool got = false;
    bool done = false;
    bool starved = false;
    size_t skip = 0;
    for (;;) {
        const MovieFile::Decoded result = file.receiveAudio(index, d.sound, time);
        if (result == MovieFile::Decoded::Frame) {
            const double duration = double(d.sound.size() / sampleBytes) / rate;
            if (time + duration <= d.dropBefore)
                continue;
            if (time < d.dropBefore) {
                skip = size_t((d.dropBefore - time) * rate) * sampleBytes;
                skip = std::min(skip, d.sound.size());
                time += double(skip / sampleBytes) / rate;
            }
            d.runEnd =
                std::max(d.runEnd, time + double((d.sound.size() - skip) / sampleBytes) / rate);
            got = true;
            break;
        }
        if (result == MovieFile::Decoded::Finished) {
            done = true;
            break;
        }
        if (!track.packets.empty()) {
            AVPacket* packet = track.packets.take();
            file.sendAudio(index, packet);
            av_packet_free(&packet);
        } else if (d.demuxDone && !track.drained) {
            file.sendAudio(index, nullptr);
            track.drained = true;
        } else if (d.demuxDone) {
            done = true;
            break;
        } else {
            starved = true;
            break;
        }
    }
    lock.lock();
    track.done = done;
    track.starved = starved;
    if (got) {
        const bool mayDrop = overflow || (state->playing && state->leaderLocked() != index);
        pushSoundLocked(index, d.sound.data() + skip, d.sound.size() - skip, d.runStart + time,
                        mayDrop);
        PlaybackState::AudioChannel& c = state->audio[size_t(index)];
        if (c.finished) {
            const Clock::time_point now = Clock::now();
            const double t = state->clockLocked(now);
            c.finished = false;
            state->reanchorLocked(t, now);
        }
    }
}

void FFmpegImageStream::pushSoundLocked(int index, const uint8_t* bytes, size_t size, double time,
                                        bool mayDrop)
{
    PlaybackState::AudioChannel& c = state->audio[size_t(index)];
    AudioRing& ring = c.ring;
    // A hole in the sound (a track that starts late, a loop whose sound is
    // shorter than its picture) becomes silence, so that the clock that follows
    // the sound does not jump over it.
    if (!ring.empty()) {
        const double gap = time - ring.endTime();
        if (gap > 0.005 && gap < ringSeconds) {
            static const uint8_t zeros[4096] = {};
            size_t fill = size_t(gap * c.rate) * c.frameBytes;
            fill = std::min(fill, ring.space() / c.frameBytes * c.frameBytes);
            double at = ring.endTime();
            while (fill > 0) {
                const size_t n = std::min(fill, sizeof(zeros) / c.frameBytes * c.frameBytes);
                ring.push(zeros, n, at);
                at += double(n) / c.bytesPerSecond;
                fill -= n;
            }
        }
    }
    if (mayDrop && size > ring.space())
        ring.drop(std::min(ring.size(), size - ring.space()));
    const size_t fit = std::min(size, ring.space() / c.frameBytes * c.frameBytes);
    ring.push(bytes, fit, time);
    std::vector<uint8_t>& rest = pending[size_t(index)];
    rest.assign(bytes + fit, bytes + size);
    pendingTime[size_t(index)] = time + double(fit) / c.bytesPerSecond;
}

bool FFmpegImageStream::flushPendingLocked(int index, bool mayDrop)
{
    std::vector<uint8_t> rest;
    rest.swap(pending[size_t(index)]);
    const size_t before = rest.size();
    pushSoundLocked(index, rest.data(), rest.size(), pendingTime[size_t(index)], mayDrop);
    return pending[size_t(index)].size() < before;
}

void FFmpegImageStream::trimSoundLocked(Clock::time_point now)
{
    if (!state->playing)
        return;
    const int leader = state->leaderLocked();
    const double t = state->clockLocked(now);
    for (size_t i = 0; i < state->audio.size(); ++i) {
        if (int(i) == leader)
            continue;
        // Sound that nobody took while it was due is dropped, so that a late
        // consumer hears the present.
        PlaybackState::AudioChannel& c = state->audio[i];
        const double late = t - 0.25 - c.ring.cursorTime();
        if (late > 0.0 && !c.ring.empty()) {
            const size_t bytes = size_t(late * c.rate) * c.frameBytes;
            c.ring.drop(std::min(bytes, c.ring.size()));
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
