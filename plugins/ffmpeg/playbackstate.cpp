#include "playbackstate.h"

#include <algorithm>
#include <cstring>

namespace {

double seconds(PlaybackState::Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int PlaybackState::leaderLocked() const
{
    for (size_t i = 0; i < audio.size(); ++i) {
        if (audio[i].sink.valid() && !audio[i].finished)
            return int(i);
    }
    return -1;
}

double PlaybackState::clockLocked(Clock::time_point now)
{
    if (!playing)
        return frozen;
    double t;
    const int leader = leaderLocked();
    if (leader >= 0) {
        // The picture follows the sound that was handed out: the start of the
        // last chunk, advanced with the wall clock over that chunk's length
        // only, so that a consumer that starves holds the picture back. A sink
        // that stops pulling altogether releases it after sinkStallLimit.
        const AudioChannel& c = audio[size_t(leader)];
        const double elapsed = std::max(0.0, seconds(now - c.chunkWall));
        const double chunk = c.chunkEnd - c.chunkStart;
        t = c.chunkStart + std::max(std::min(elapsed, chunk), elapsed - sinkStallLimit) -
            c.sinkDelay;
    } else {
        t = wallBaseTime + seconds(now - wallBase);
    }
    lastClock = std::max(lastClock, t);
    return lastClock;
}

void PlaybackState::freezeLocked(Clock::time_point now)
{
    frozen = clockLocked(now);
    playing = false;
}

void PlaybackState::startLocked(Clock::time_point now)
{
    playing = false;
    resetLocked(frozen, now);
    playing = true;
}

void PlaybackState::resetLocked(double time, Clock::time_point now)
{
    frozen = time;
    lastClock = time;
    wallBaseTime = time;
    wallBase = now;
    for (AudioChannel& c : audio) {
        c.chunkStart = time + c.sinkDelay;
        c.chunkEnd = c.chunkStart;
        c.chunkWall = now;
    }
}

void PlaybackState::reanchorLocked(double t, Clock::time_point now)
{
    const bool wasPlaying = playing;
    playing = false;
    resetLocked(t, now);
    playing = wasPlaying;
}

void PlaybackState::consume(size_t index, void* buffer, size_t size)
{
    uint8_t* out = static_cast<uint8_t*>(buffer);
    std::lock_guard<std::mutex> lock(mutex);
    size_t pos = 0;
    if (index < audio.size()) {
        AudioChannel& c = audio[index];
        if (playing && !closed && c.frameBytes > 0) {
            const Clock::time_point now = Clock::now();
            const double start = c.ring.cursorTime();
            const bool hadSound = !c.ring.empty();
            while (pos < size && !c.ring.empty()) {
                // After a stretch of silence the output may stand inside a sample
                // frame; pad to the frame the ring's data starts on, or every
                // sample after it would come out shifted by a byte or more.
                const size_t want = c.ring.readPhase(c.frameBytes);
                const size_t have = (c.outPhase + pos) % c.frameBytes;
                const size_t pad = (want + c.frameBytes - have) % c.frameBytes;
                if (pad > 0) {
                    const size_t n = std::min(pad, size - pos);
                    std::memset(out + pos, 0, n);
                    pos += n;
                    continue;
                }
                pos += c.ring.pop(out + pos, size - pos);
            }
            if (hadSound) {
                c.chunkStart = start;
                c.chunkEnd = c.ring.cursorTime();
            } else {
                // Starving: the played position stays at the end of the sound
                // that was handed out.
                c.chunkStart = std::max(c.chunkStart, c.chunkEnd);
                c.chunkEnd = c.chunkStart;
            }
            c.chunkWall = now;
            wake.notify_one();
        }
        if (c.frameBytes > 0)
            c.outPhase = (c.outPhase + size) % c.frameBytes;
    }
    std::memset(out + pos, 0, size - pos);
}
