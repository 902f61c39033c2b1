/*
 * Moves decoded sound into the rings that PlaybackState::consume() pops from. startLocked() has to
 * run first, as it sizes both the rings and the per-track remainders. A push stores what fits and
 * keeps the rest with its start time, and a flush sends that rest through the same push again.
 * Trimming and clearing take sound out of the rings without any consumer.
 */
#include "soundfeed.h"

#include "playbackstate.h"

#include <algorithm>

SoundFeed::SoundFeed(PlaybackState& playback) : state(playback) {}

void SoundFeed::startLocked()
{
    pending.assign(state.audio.size(), {});
    pendingTime.assign(state.audio.size(), 0.0);
    for (PlaybackState::AudioChannel& c : state.audio) {
        const size_t frames = std::max<size_t>(1024, size_t(c.rate * ringSeconds));
        c.ring.reset(frames * c.frameBytes, c.bytesPerSecond);
    }
}

void SoundFeed::pushLocked(int index, const uint8_t* bytes, size_t size, double time, bool mayDrop)
{
    PlaybackState::AudioChannel& c = state.audio[size_t(index)];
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
    // Only whole sample frames go in: with 4-byte frames and 10 bytes free, 8 are stored. The rest
    // replaces whatever was waiting, so waiting sound must be flushed before new sound is pushed.
    const size_t fit = std::min(size, ring.space() / c.frameBytes * c.frameBytes);
    ring.push(bytes, fit, time);
    std::vector<uint8_t>& rest = pending[size_t(index)];
    rest.assign(bytes + fit, bytes + size);
    pendingTime[size_t(index)] = time + double(fit) / c.bytesPerSecond;
}

bool SoundFeed::flushLocked(int index, bool mayDrop)
{
    std::vector<uint8_t> rest;
    // Swapped out first, because pushLocked() overwrites the pending vector from the bytes it was
    // given.
    rest.swap(pending[size_t(index)]);
    const size_t before = rest.size();
    pushLocked(index, rest.data(), rest.size(), pendingTime[size_t(index)], mayDrop);
    return pending[size_t(index)].size() < before;
}

void SoundFeed::trimLocked(std::chrono::steady_clock::time_point now)
{
    if (!state.playing)
        return;
    const int leader = state.leaderLocked();
    const double t = state.clockLocked(now);
    for (size_t i = 0; i < state.audio.size(); ++i) {
        if (int(i) == leader)
            continue;
        PlaybackState::AudioChannel& c = state.audio[i];
        // A quarter second of lateness is tolerated: clock 10.0 and cursor 9.5 drop 0.25 s, or
        // 12000 frames at 48000 Hz. The leader is skipped above because the clock follows its
        // sound.
        const double late = t - 0.25 - c.ring.cursorTime();
        if (late > 0.0 && !c.ring.empty()) {
            const size_t bytes = size_t(late * c.rate) * c.frameBytes;
            c.ring.drop(std::min(bytes, c.ring.size()));
        }
    }
}

void SoundFeed::clearLocked()
{
    for (std::vector<uint8_t>& rest : pending)
        rest.clear();
    for (PlaybackState::AudioChannel& c : state.audio) {
        c.ring.clear();
        c.finished = false;
    }
}
