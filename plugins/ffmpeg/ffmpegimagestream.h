#pragma once

#include "moviefile.h"
#include "picturequeue.h"
#include "soundfeed.h"

#include <osg/ImageStream>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class PlaybackState;

/// A movie as an osg::ImageStream, decoded on a thread of its own.
///
/// After open() the image shows the first picture (RGB, or RGBA when the movie
/// has alpha; rows top-down as decoded, origin TOP_LEFT; s() and t() the picture
/// size) and the stream is PAUSED. A movie without a picture but with sound
/// shows one black pixel and plays its sound.
///
/// Playing: pictures are put into the image when they are due by the decoder
/// thread, or, once the image is being updated by an update traversal (it asks
/// for one, see requiresUpdateCall()), by update(), so that a renderer never sees
/// the image change under it. Each picture is converted once, straight into one
/// of the stream's own buffers, which the image then points at.
///
/// The clock: while a sink is set on an audio stream (the first such one leads),
/// pictures follow the sound that stream has handed out, less the sink's delay;
/// otherwise they follow the wall clock.
///
/// At the end without looping the stream stops on the last picture, status
/// PAUSED, getCurrentTime() at the end; play() then starts again from the
/// beginning. rewind() keeps playing or paused as it was, and returns once the
/// first picture is shown (at most a couple of seconds). Releasing the stream
/// ends its thread, also while it plays.
///
/// Inside, one decoder thread runs one pump loop (run()): it serves seeks,
/// tells the sinks to play or pause, shows due pictures while no update
/// traversal does, and then does the one piece of work most wanted: decode a
/// picture into the PictureQueue, decode sound into the SoundFeed, or read a
/// packet from the file. Locks: there is one, PlaybackState::mutex, shared
/// with the audio streams and their consumers. The decoder thread holds it
/// except while it decodes, converts, reads the file or calls a sink (a sink
/// may wait for a thread that reads sound under the same lock); every public
/// operation takes it for its whole length, and seek() and open() wait on its
/// condition variables.
class FFmpegImageStream : public osg::ImageStream {
public:
    FFmpegImageStream();

    /// Opens the movie at `path` and shows its first picture. False when the
    /// file is no movie that can be shown (see MovieFile::open) or no picture
    /// can be decoded from it, or when openLimit() movies are open in the
    /// process already (then refusal() says so).
    bool open(const std::string& path);

    /// The movies the process may hold open at once: VELTRANE_MOVIES (1 or
    /// more), otherwise 64. Each holds a decoder thread, FFmpeg's threads and
    /// its picture buffers until it goes: 300 movies reserved 14.5 GB of
    /// address space and 368 threads, and a host under a 12 GB limit crashed.
    static int openLimit();

    /// Why the last open() refused the movie before reading it; empty
    /// otherwise.
    const std::string& refusal() const { return refused; }

    const char* libraryName() const override { return "osgFFmpeg"; }
    const char* className() const override { return "FFmpegImageStream"; }
    /// A copy is a still: the current picture as a plain osg::Image.
    osg::Object* cloneType() const override;
    osg::Object* clone(const osg::CopyOp& copyop) const override;

    void play() override;
    void pause() override;
    void rewind() override;
    /// Goes to `time` seconds (clamped to the movie); like rewind() otherwise.
    void seek(double time) override;
    /// Ends the decoder thread; the stream then stays as it is.
    void quit(bool waitForThreadToExit = true) override;

    double getLength() const override { return length; }
    double getFrameRate() const override { return frameRate; }
    double getCurrentTime() const override;

    bool requiresUpdateCall() const override { return true; }
    void update(osg::NodeVisitor* visitor) override;

protected:
    ~FFmpegImageStream() override;
    void applyLoopingMode() override;

private:
    using Clock = std::chrono::steady_clock;
    struct Decoding;
    enum class Work { None, Video, Audio, Demux };

    void run();
    bool syncSinks(std::unique_lock<std::mutex>& lock);
    void seekLocked(std::unique_lock<std::mutex>& lock);
    bool finishRunLocked(std::unique_lock<std::mutex>& lock, Clock::time_point now);
    Work chooseWorkLocked(Clock::time_point now, int& track, bool& overflow);
    void decodeVideo(std::unique_lock<std::mutex>& lock, bool overflow);
    void decodeAudio(std::unique_lock<std::mutex>& lock, int track, bool overflow);
    void demux(std::unique_lock<std::mutex>& lock);
    void presentLocked(Clock::time_point now, double lead);
    void showLocked();
    void serveLocked();
    bool updateDrivenLocked(Clock::time_point now) const;
    void setStatusLocked(StreamStatus status);
    void requestSeekLocked(double time);
    void waitServed(std::unique_lock<std::mutex>& lock, uint64_t serial);
    Clock::duration idleTimeLocked(Clock::time_point now);

    // Fixed once open() returned (the picture size once the first picture is
    // shown, by the decoder thread before it shows it).
    std::shared_ptr<PlaybackState> state;
    double length = 0.0;
    double frameRate = 0.0;
    bool hasVideo = false;
    int pictureWidth = 0;
    int pictureHeight = 0;
    std::thread worker;
    bool countedOpen = false;  // counts among the movies open (openLimit())
    std::string refused;

    // The decoder thread's own (the opening thread's before it starts), used
    // without the lock.
    MovieFile file;
    std::unique_ptr<Decoding> decoding;

    // Guarded by state->mutex, each with its own rule for the rare exception
    // (see the classes).
    PictureQueue pictures;  // the image points into its shown buffer
    SoundFeed sound;

    // Guarded by state->mutex.
    bool quitting = false;
    bool looping = false;
    bool ended = false;
    bool showNext = false;      // show the next picture whatever the clock says
    bool awaitingFirst = false; // a seek waits for its first picture
    bool seekPending = false;
    double seekTarget = 0.0;
    uint64_t seekSerial = 0;
    uint64_t servedSerial = 0;
    bool updateSeen = false;
    Clock::time_point lastUpdate;
    double updateInterval = 0.0;   // seconds between update() calls, smoothed
    std::vector<double> runStarts; // time line offsets of the runs through the movie
};
