#pragma once

#include "audioring.h"

#include <osg/AudioStream>
#include <osg/ref_ptr>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

/// What a movie's decoder thread, its image stream and its audio streams share:
/// one lock, the sound rings, the sinks and the playback clock. Held through
/// std::shared_ptr by the image stream and by every audio stream, so an audio
/// stream that outlives its movie still has something (silent) to read.
///
/// Every member is guarded by `mutex` unless said otherwise.
class PlaybackState {
public:
    using Clock = std::chrono::steady_clock;

    /// One sound track as its consumer sees it.
    struct AudioChannel {
        AudioRing ring;
        int rate = 0;
        int channels = 0;
        size_t frameBytes = 0;  // one sample for every channel, s16
        double bytesPerSecond = 0.0;
        /// Not owned by the channel alone: set by the audio stream, which owns
        /// its sink through this reference.
        osg::ref_ptr<osg::AudioSink> sink;
        double sinkDelay = 0.0;  // the sink's getDelay(), read by the decoder thread
        /// The last stretch of sound handed to the consumer: [chunkStart, chunkEnd)
        /// in movie time, at chunkWall. The played position is estimated from it.
        double chunkStart = 0.0;
        double chunkEnd = 0.0;
        Clock::time_point chunkWall;
        /// No more sound to come in this run: the clock falls back to the wall.
        bool finished = false;
        size_t outPhase = 0;  // bytes handed out, modulo frameBytes
    };

    /// How long a sink may go without pulling before the picture stops waiting
    /// for it (a sink whose device never started must not freeze the movie).
    static constexpr double sinkStallLimit = 1.0;

    std::mutex mutex;
    std::condition_variable wake;    // the decoder thread sleeps on it
    std::condition_variable served;  // callers waiting for the decoder sleep on it

    bool playing = false;
    bool closed = false;  // the movie is gone: consumers get silence
    std::vector<AudioChannel> audio;

    /// Movie time on the playback time line, which keeps growing across loops.
    double clockLocked(Clock::time_point now);
    /// Stops the clock where it is.
    void freezeLocked(Clock::time_point now);
    /// Lets the clock run from where it stands.
    void startLocked(Clock::time_point now);
    /// Puts the clock at `time` (a seek), keeping it running or stopped.
    void resetLocked(double time, Clock::time_point now);
    /// After anything that changes which clock leads (a sink set or gone, a
    /// track finished): the clock goes on from `time`, the reading of
    /// clockLocked() taken just before the change.
    void reanchorLocked(double time, Clock::time_point now);
    /// The sound track whose consumption leads the clock, or -1 for the wall.
    int leaderLocked() const;

    /// Fills all `size` bytes of `buffer` from track `index`: sound while playing
    /// and decoded, silence otherwise. Takes the lock.
    void consume(size_t index, void* buffer, size_t size);

private:
    double frozen = 0.0;
    double lastClock = 0.0;
    double wallBaseTime = 0.0;
    Clock::time_point wallBase;
};
