#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

/// The decoded pictures of one movie: a fixed set of picture buffers, each
/// either shown (the image points at it), queued (decoded, waiting for its
/// time, in time order) or spare (free to decode into).
///
/// Lock rule: allocate() and the destructor are called by the decoder thread
/// alone, before any buffer is handed out and after the decoder thread has
/// ended; every other member function is called with the movie's lock
/// (PlaybackState::mutex) held, by whichever thread holds it. Converting a
/// picture into a buffer taken with takeSpareLocked() happens without the
/// lock: a buffer taken is the taker's alone until it is queued or returned.
class PictureQueue {
public:
    struct Picture {
        uint8_t* pixels;
        double time;  // on the playback time line
    };

    PictureQueue() = default;
    PictureQueue(const PictureQueue&) = delete;
    PictureQueue& operator=(const PictureQueue&) = delete;
    /// Frees the buffers; the image may still point into one, and must not
    /// be read from then on (osg::Image does not free NO_DELETE data).
    ~PictureQueue();

    /// Makes the buffers for pictures of `frameBytes` each: as many as fit
    /// in 64 MB, never fewer than three (one shown, one queued, one being
    /// decoded into) nor more than eight. False when memory runs out.
    bool allocate(size_t frameBytes);

    /// Puts the buffers made by allocate() into service.
    void startLocked();
    /// Whether startLocked() ran: the first picture has sized the buffers.
    bool sizedLocked() const { return limit > 0; }
    /// How many pictures may wait: all buffers but the shown one and the one
    /// being decoded into.
    size_t limitLocked() const { return limit; }
    bool fullLocked() const { return limit > 0 && queued.size() >= limit; }

    bool emptyLocked() const { return queued.empty(); }
    size_t sizeLocked() const { return queued.size(); }
    /// The first queued picture; the queue must not be empty.
    const Picture& frontLocked() const { return queued.front(); }

    /// A buffer to decode into, or null. With the queue full, or when
    /// `dropOldest` says so, the oldest queued picture gives up its buffer.
    uint8_t* takeSpareLocked(bool dropOldest);
    /// Gives back a buffer taken and not used.
    void returnSpareLocked(uint8_t* buffer);
    /// Queues a decoded picture (in time order: after every queued one).
    void pushLocked(uint8_t* buffer, double time);

    /// Takes the first queued picture off the queue to be shown; the buffer
    /// shown before goes back to the spares.
    Picture showFrontLocked();
    /// Drops the queued pictures that a later one due by `time` has made
    /// late: the first picture left is the latest one due, if any is due.
    void dropLateLocked(double time);
    /// The buffer the image points at, or null before the first picture.
    const uint8_t* shownLocked() const { return shown; }

    /// Drops every queued picture (a seek); the shown one stays.
    void clearLocked();

private:
    std::vector<uint8_t*> buffers;  // owned, av_malloc'ed
    size_t limit = 0;
    std::deque<Picture> queued;
    std::deque<uint8_t*> spare;
    uint8_t* shown = nullptr;
};
