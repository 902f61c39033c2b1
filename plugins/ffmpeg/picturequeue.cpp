/*
 * Cycles a fixed set of pixel buffers between spare, queued and shown, so no pixel memory is
 * allocated per picture. A buffer taken from the spares is either pushed with its time or returned
 * unused. Showing the front picture releases the one shown before it.
 */
#include "picturequeue.h"

extern "C" {
#include <libavutil/mem.h>
}

#include <algorithm>

namespace {

constexpr size_t pictureMemory = size_t(64) << 20;

}  // namespace

PictureQueue::~PictureQueue()
{
    for (uint8_t* buffer : buffers)
        av_free(buffer);
}

bool PictureQueue::allocate(size_t frameBytes)
{
    // A 3840x2160 RGBA picture takes 33177600 bytes and fits twice in 64 MiB, so the minimum of 3
    // applies.
    const size_t count = std::clamp<size_t>(pictureMemory / std::max<size_t>(frameBytes, 1), 3, 8);
    std::vector<uint8_t*> made;
    for (size_t i = 0; i < count; ++i) {
        // A little slack: some converters write a few bytes past the end.
        auto* buffer = static_cast<uint8_t*>(av_mallocz(frameBytes + 64));
        if (!buffer) {
            for (uint8_t* b : made)
                av_free(b);
            return false;
        }
        made.push_back(buffer);
    }
    buffers = made;
    return true;
}

void PictureQueue::startLocked()
{
    for (uint8_t* buffer : buffers)
        spare.push_back(buffer);
    // Leaves one buffer for the shown picture and one to fill; needs a successful allocate()
    // first.
    limit = buffers.size() - 2;
}

uint8_t* PictureQueue::takeSpareLocked(bool dropOldest)
{
    if (spare.empty() && !queued.empty() && (dropOldest || queued.size() >= limit)) {
        spare.push_back(queued.front().pixels);
        queued.pop_front();
    }
    if (spare.empty())
        return nullptr;
    uint8_t* buffer = spare.front();
    spare.pop_front();
    return buffer;
}

void PictureQueue::returnSpareLocked(uint8_t* buffer)
{
    spare.push_front(buffer);
}

void PictureQueue::pushLocked(uint8_t* buffer, double time)
{
    queued.push_back({buffer, time});
}

PictureQueue::Picture PictureQueue::showFrontLocked()
{
    const Picture picture = queued.front();
    queued.pop_front();
    if (shown)
        spare.push_back(shown);
    shown = picture.pixels;
    return picture;
}

void PictureQueue::dropLateLocked(double time)
{
    // Queued times 0.00, 0.04, 0.08 with `time` 0.05 lose only the first; the last picture always
    // stays.
    while (queued.size() > 1 && queued[1].time <= time) {
        spare.push_back(queued.front().pixels);
        queued.pop_front();
    }
}

void PictureQueue::clearLocked()
{
    // The shown buffer stays out of the spares.
    for (const Picture& picture : queued)
        spare.push_back(picture.pixels);
    queued.clear();
}
