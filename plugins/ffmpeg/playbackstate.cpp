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
        if (audio[i].sink.valid() && !audio[i].finished && !audio[i].sinkSilent)
            return int(i);
    }
    return -1;
}

double PlaybackState::sourceLocked(Clock::time_point now, bool& running) const
{
    const int leader = leaderLocked();
    if (leader < 0) {
        running = true;
        return wallBaseTime + seconds(now - wallBase);
    }
    // The picture follows the sound heard: the last stretch taken began at
    // chunkStart and is heard chunkDelay after it was taken, and the sound
    // before it plays on without a gap. What was taken is heard up to its end
    // and no further, so a consumer that starves holds the picture back. A
    // sink that stops pulling altogether releases it after sinkStallLimit.
    const AudioChannel& c = audio[size_t(leader)];
    const double elapsed = std::max(0.0, seconds(now - c.chunkWall));
    const Clock::time_point until =
        std::min(now, c.pullWall + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(c.pullSeconds + lateReadAllowance +
                                                                     3.0 * c.pullInterval)));
    const double heard = c.anchored ? c.heardAt + std::max(0.0, seconds(until - c.heardWall)) : c.chunkStart;
    const double released = c.chunkStart + elapsed - sinkStallLimit;
    running = (c.anchored && heard < c.chunkEnd && until == now) || released > c.chunkEnd;
    return std::max(std::min(heard, c.chunkEnd), released);
}

double PlaybackState::clockLocked(Clock::time_point now)
{
    if (!playing)
        return frozen;
    bool running = false;
    const double source = sourceLocked(now, running);
    const double dt = std::max(0.0, seconds(now - lastWall));
    lastWall = now;
    double t = source;
    if (running) {
        const double predicted = lastClock + dt;
        const double error = source - predicted;
        if (std::abs(error) <= slewLimit)
            t = predicted + std::clamp(error, -slewRate * dt, slewRate * dt);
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
    lastWall = now;
    wallBaseTime = time;
    wallBase = now;
    for (AudioChannel& c : audio) {
        c.chunkStart = time;
        c.chunkEnd = time;
        c.chunkDelay = 0.0;
        c.chunkWall = now;
        c.pullWall = now;
        c.pullSeconds = 0.0;
        c.anchored = false;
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
            const double interval = std::min(0.1, std::max(0.0, seconds(now - c.pullWall)));
            c.pullInterval += (interval - c.pullInterval) / 8.0;
            c.pullWall = now;
            c.pullSeconds = double(size) / c.bytesPerSecond;
            // Silence handed out while starving leaves the anchor where it was:
            // the sound taken before is still heard as it was taken.
            if (hadSound) {
                c.chunkStart = start;
                c.chunkEnd = c.ring.cursorTime();
                c.chunkWall = now;
                // Asked now, as the stretch is taken: a sink reports what its
                // output holds ahead of the stretch at this very moment. A
                // trivial getter in every sink we know, so it is asked under
                // the lock.
                c.chunkDelay = c.sink.valid() ? std::max(0.0, c.sink->getDelay()) : 0.0;
                const double bound = start - c.chunkDelay;
                bool moved = !c.anchored;
                if (c.anchored) {
                    const double carried =
                        c.heardAt + std::max(0.0, seconds(now - c.heardWall)) * (1.0 - anchorDecay);
                    moved = bound >= carried || carried - bound > anchorBreak;
                }
                if (moved) {
                    c.heardAt = bound;
                    c.heardWall = now;
                }
                c.anchored = true;
            }
            wake.notify_one();
        }
        if (c.frameBytes > 0)
            c.outPhase = (c.outPhase + size) % c.frameBytes;
    }
    std::memset(out + pos, 0, size - pos);
}
