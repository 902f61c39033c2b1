#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

/// A bounded FIFO of decoded sound bytes that knows the movie time of every byte.
/// Data is pushed in pieces, each with the time of its first byte; reading takes
/// bytes from the front. Not thread-safe: its owner locks.
class AudioRing {
public:
    /// Empties the ring and sizes it for `capacity` bytes of sound that plays at
    /// `bytesPerSecond`.
    void reset(size_t capacity, double bytesPerSecond);

    /// Drops everything; the read position starts again on a sample frame.
    void clear();

    size_t size() const { return count; }
    size_t space() const { return data.size() - count; }
    bool empty() const { return count == 0; }
    size_t capacity() const { return data.size(); }

    /// Appends `n` bytes (at most space()) whose first byte plays at `time`.
    void push(const uint8_t* bytes, size_t n, double time);

    /// Drops the `n` oldest bytes (at most size()).
    void drop(size_t n);

    /// Copies up to `n` bytes from the front into `out`; returns the number copied.
    size_t pop(uint8_t* out, size_t n);

    /// Time of the next byte to be read, or the end of the last byte read when
    /// the ring is empty.
    double cursorTime() const;

    /// Time just past the last byte pushed (cursorTime() when nothing is queued).
    double endTime() const;

    /// Bytes read since the last clear(), modulo `frameBytes`: non-zero while a
    /// reader stopped inside a sample frame.
    size_t readPhase(size_t frameBytes) const { return size_t(readTotal % frameBytes); }

private:
    void consumeFront(size_t n);

    struct Piece {
        size_t bytes;
        double time;
    };
    std::vector<uint8_t> data;
    size_t head = 0;
    size_t count = 0;
    std::deque<Piece> pieces;
    size_t frontOffset = 0;  // bytes already read from pieces.front()
    double bytesPerSecond = 1.0;
    double cursor = 0.0;
    uint64_t readTotal = 0;
};
