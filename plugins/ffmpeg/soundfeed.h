#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

class PlaybackState;

/// The decoded sound of a movie on its way to the consumers: each track's
/// ring in the shared PlaybackState, and what did not fit into it yet.
///
/// Lock rule: every member function is called with the movie's lock
/// (PlaybackState::mutex) held; the feed reads and writes the rings, which
/// the consumers read under the same lock. The decoder thread is its only
/// caller, except for clearLocked() in a seek, which it also runs.
class SoundFeed {
public:
    /// Seconds of sound kept decoded ahead, per track: the rings' size.
    static constexpr double ringSeconds = 1.0;

    /// The feed of `state`'s tracks; `state` is not owned and outlives it.
    explicit SoundFeed(PlaybackState& state);

    /// Sizes the rings of all of state's tracks and the feed for them.
    void startLocked();

    /// Appends `size` bytes of track `track` whose first byte plays at `time`
    /// (on the playback time line). What does not fit waits in the feed,
    /// unless `mayDrop`: then the oldest sound in the ring makes room.
    void pushLocked(int track, const uint8_t* bytes, size_t size, double time, bool mayDrop);
    /// Whether sound of `track` waits for room in its ring.
    bool pendingLocked(int track) const { return !pending[size_t(track)].empty(); }
    /// Moves waiting sound of `track` into its ring as far as it fits; true
    /// when anything moved.
    bool flushLocked(int track, bool mayDrop);

    /// Drops sound that no consumer took while it was due from the tracks
    /// that do not lead the clock, so that a late consumer hears the present.
    void trimLocked(std::chrono::steady_clock::time_point now);

    /// Empties the rings and the feed (a seek).
    void clearLocked();

private:
    PlaybackState& state;
    std::vector<std::vector<uint8_t>> pending;  // per track: decoded, not in the ring yet
    std::vector<double> pendingTime;
};
