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
        /// The last stretch of sound handed to the consumer: [chunkStart, chunkEnd)
        /// in movie time, taken at chunkWall, to be heard chunkDelay later (the
        /// sink's getDelay() asked as the stretch was taken: what its output
        /// holds ahead of it). The position heard is estimated from it.
        double chunkStart = 0.0;
        double chunkEnd = 0.0;
        double chunkDelay = 0.0;
        Clock::time_point chunkWall;
        /// Sound was taken since the last reset: the anchor below is real.
        bool anchored = false;
        /// The position heard at heardWall. Each stretch taken says that what
        /// is heard at that moment is at least chunkStart - chunkDelay (a
        /// sink's report of what its output holds lags behind the device, so
        /// it can only be too large); the anchor is the highest of these
        /// bounds, carried forward with the wall clock.
        double heardAt = 0.0;
        Clock::time_point heardWall;
        /// The consumer's last read, with sound or without, and how long the
        /// bytes it took play.
        Clock::time_point pullWall;
        double pullSeconds = 0.0;
        /// Seconds between the consumer's reads, smoothed.
        double pullInterval = 0.0;
        /// No more sound to come in this run: the clock falls back to the wall.
        bool finished = false;
        /// The sink was asked to play and is not playing() (its output could
        /// not start): it does not lead the clock, so the picture does not
        /// wait for sound that will never be heard.
        bool sinkSilent = false;
        size_t outPhase = 0;  // bytes handed out, modulo frameBytes
    };

    /// How long a sink may go without pulling before the picture stops waiting
    /// for it (a sink whose device never started must not freeze the movie).
    static constexpr double sinkStallLimit = 1.0;
    /// The clock follows its source (the sound heard, or the wall) by running
    /// up to this much faster or slower than the wall, so that the jitter of
    /// the sink's reports neither holds nor skips pictures...
    static constexpr double slewRate = 0.2;
    /// ...unless it is off by more than this: then it jumps (forward only; a
    /// clock ahead of its source waits for it).
    static constexpr double slewLimit = 0.1;
    /// An anchor carried forward is trusted a little less every second, so
    /// that later reports replace it and the anchor follows a device clock
    /// that runs slightly off the wall's...
    static constexpr double anchorDecay = 0.02;
    /// ...and a report this far below it means the sound itself was held up
    /// (the output starved or stalled): the anchor starts again from there.
    static constexpr double anchorBreak = 0.05;
    /// The position heard runs on from the anchor until the bytes of the
    /// consumer's last read have played and this long beyond, plus three of
    /// its usual intervals between reads (at most 0.1 s each), so that a read
    /// that comes late (a busy machine) does not hold the picture; a consumer
    /// silent for longer is taken to have stopped, and what it holds queued to
    /// be held up with it.
    static constexpr double lateReadAllowance = 0.04;

    std::mutex mutex;
    std::condition_variable wake;    // the decoder thread sleeps on it
    std::condition_variable served;  // callers waiting for the decoder sleep on it

    bool playing = false;
    bool closed = false;  // the movie is gone: consumers get silence
    std::vector<AudioChannel> audio;

    /// Movie time on the playback time line, which keeps growing across loops.
    /// Never goes back while playing, except through resetLocked().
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
    /// Where the clock's source stands at `now`; `running` is false while it
    /// holds (no sound taken yet, or all that was taken has been heard).
    double sourceLocked(Clock::time_point now, bool& running) const;

    double frozen = 0.0;
    double lastClock = 0.0;
    Clock::time_point lastWall;
    double wallBaseTime = 0.0;
    Clock::time_point wallBase;
};
