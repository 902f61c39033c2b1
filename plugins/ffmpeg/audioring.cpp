/*
 * Keeps sound bytes in a circular buffer beside a queue of pieces that records when each pushed
 * run starts to play. push adds to both, while pop and drop take from both through consumeFront,
 * so the piece lengths less frontOffset add up to count. reset sets the capacity and must come
 * first.
 */
#include "audioring.h"

#include <algorithm>
#include <cstring>

void AudioRing::reset(size_t newCapacity, double rate)
{
    data.assign(newCapacity, 0);
    bytesPerSecond = rate > 0.0 ? rate : 1.0;
    clear();
}

void AudioRing::clear()
{
    head = 0;
    count = 0;
    pieces.clear();
    frontOffset = 0;
    readTotal = 0;
}

void AudioRing::push(const uint8_t* bytes, size_t n, double time)
{
    n = std::min(n, space());
    if (n == 0)
        return;
    // After a push, cursorTime reads the piece; cursor matters again once the pieces run out.
    if (count == 0)
        cursor = time;
    size_t tail = (head + count) % data.size();
    // With capacity 8, head 6 and count 1, three bytes go to index 7, then 0 and 1.
    const size_t first = std::min(n, data.size() - tail);
    std::memcpy(data.data() + tail, bytes, first);
    std::memcpy(data.data(), bytes + first, n - first);
    count += n;
    pieces.push_back({n, time});
}

void AudioRing::consumeFront(size_t n)
{
    head = (head + n) % data.size();
    count -= n;
    readTotal += n;
    while (n > 0 && !pieces.empty()) {
        Piece& front = pieces.front();
        const size_t take = std::min(n, front.bytes - frontOffset);
        frontOffset += take;
        n -= take;
        // Set before the piece is popped, so an emptied ring still knows where reading ended.
        cursor = front.time + double(frontOffset) / bytesPerSecond;
        if (frontOffset == front.bytes) {
            pieces.pop_front();
            frontOffset = 0;
        }
    }
}

void AudioRing::drop(size_t n)
{
    consumeFront(std::min(n, count));
}

size_t AudioRing::pop(uint8_t* out, size_t n)
{
    n = std::min(n, count);
    const size_t first = std::min(n, data.size() - head);
    std::memcpy(out, data.data() + head, first);
    std::memcpy(out + first, data.data(), n - first);
    consumeFront(n);
    return n;
}

double AudioRing::cursorTime() const
{
    if (!pieces.empty())
        return pieces.front().time + double(frontOffset) / bytesPerSecond;
    return cursor;
}

double AudioRing::endTime() const
{
    if (pieces.empty())
        return cursor;
    const Piece& back = pieces.back();
    return back.time + double(back.bytes) / bytesPerSecond;
}
