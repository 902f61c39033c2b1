// Playing a movie: pictures over time, pause, rewind, looping, the end, the
// update traversal taking over delivery, and release while playing.
#include "moviefixtures.h"

#include <gtest/gtest.h>

#include <osg/AudioStream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

using namespace moviefixtures;

namespace {

// Opens a fixture with looping switched off, so that a run ends by itself in PAUSED; tests that
// want loops turn them on again. Null comes back when the fixture has no path or does not open, so
// each caller checks valid() before using the stream.
osg::ref_ptr<osg::ImageStream> openMovie(const char* name)
{
    const QString path = movie(name);
    if (path.isEmpty())
        return nullptr;
    osg::ref_ptr<osg::ImageStream> stream = open(path);
    EXPECT_TRUE(stream.valid()) << name;
    if (stream.valid())
        stream->setLoopingMode(osg::ImageStream::NO_LOOPING);
    return stream;
}

// Plays for `seconds`, then pauses: after pause() returns the decoder no longer
// touches the image, so it can be read here. Again while the picture shown is
// one of `old` (a decoder on a loaded machine falls behind), for at most ten
// seconds of playing; the checksum of the picture then shown.
uint64_t playForANewPicture(osg::ImageStream* stream, double seconds, const std::set<uint64_t>& old)
{
    uint64_t now = 0;
    for (double played = 0.0; played < 10.0; played += seconds) {
        stream->play();
        sleep(seconds);
        stream->pause();
        now = checksum(stream);
        if (old.count(now) == 0)
            break;
    }
    return now;
}

}  // namespace

TEST(FFmpegPlayback, PicturesChangeWhilePlayingAndHoldWhilePaused)
{
    osg::ref_ptr<osg::ImageStream> stream = openMovie("clip.avi");
    ASSERT_TRUE(stream.valid());
    const uint64_t first = checksum(stream.get());
    std::set<uint64_t> seen{first};
    double lastTime = stream->getCurrentTime();
    for (int i = 0; i < 3; ++i) {
        const uint64_t now = playForANewPicture(stream.get(), 0.2, seen);
        EXPECT_EQ(stream->getStatus(), osg::ImageStream::PAUSED);
        EXPECT_EQ(seen.count(now), 0u) << "step " << i;
        seen.insert(now);
        const double time = stream->getCurrentTime();
        EXPECT_GT(time, lastTime + 0.1);
        lastTime = time;
        // Paused: the picture and the time stand still.
        EXPECT_TRUE(holdsFor(
            [&] { return checksum(stream.get()) == now && stream->getCurrentTime() == time; }, 0.15));
        EXPECT_EQ(checksum(stream.get()), now);
        EXPECT_DOUBLE_EQ(stream->getCurrentTime(), time);
    }
}

TEST(FFmpegPlayback, RewindBringsBackTheFirstPicture)
{
    struct {
        const char* name;
        bool playing;  // rewind while playing, or while paused
    } cases[] = {{"paused", false}, {"playing", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        osg::ref_ptr<osg::ImageStream> stream = openMovie("clip.avi");
        ASSERT_TRUE(stream.valid());
        const uint64_t first = checksum(stream.get());
        EXPECT_NE(playForANewPicture(stream.get(), 0.3, {first}), first);
        if (c.playing)
            stream->play();
        stream->rewind();
        // rewind() keeps the state it found.
        EXPECT_EQ(stream->getStatus(),
                  c.playing ? osg::ImageStream::PLAYING : osg::ImageStream::PAUSED);
        if (c.playing)
            stream->pause();
        if (!c.playing) {
            EXPECT_EQ(checksum(stream.get()), first);
        }
        EXPECT_LT(stream->getCurrentTime(), c.playing ? 0.2 : 1e-6);
    }
}

TEST(FFmpegPlayback, EndsPausedOnTheLastPictureWithoutLooping)
{
    osg::ref_ptr<osg::ImageStream> stream = openMovie("short.avi");
    ASSERT_TRUE(stream.valid());
    const uint64_t first = checksum(stream.get());
    stream->play();
    ASSERT_TRUE(waitFor([&] { return stream->getStatus() == osg::ImageStream::PAUSED; }, 30.0));
    EXPECT_NEAR(stream->getCurrentTime(), stream->getLength(), 0.1);
    const uint64_t last = checksum(stream.get());
    EXPECT_NE(last, first);
    EXPECT_TRUE(holdsFor(
        [&] { return checksum(stream.get()) == last && stream->getStatus() == osg::ImageStream::PAUSED; }, 0.2));
    EXPECT_EQ(checksum(stream.get()), last);
    EXPECT_EQ(stream->getStatus(), osg::ImageStream::PAUSED);

    // play() at the end starts again from the beginning: a tenth of a second
    // later it is near the start (a loaded machine's late return from the
    // sleep moves it on by as much).
    const auto played = std::chrono::steady_clock::now();
    stream->play();
    EXPECT_EQ(stream->getStatus(), osg::ImageStream::PLAYING);
    sleep(0.1);
    const double late = std::chrono::duration<double>(std::chrono::steady_clock::now() - played).count() - 0.1;
    EXPECT_LT(stream->getCurrentTime(), 0.4 + std::max(0.0, late));
    stream->pause();
}

TEST(FFmpegPlayback, LoopingWrapsAround)
{
    osg::ref_ptr<osg::ImageStream> stream = openMovie("short.avi");
    ASSERT_TRUE(stream.valid());
    stream->setLoopingMode(osg::ImageStream::LOOPING);
    stream->play();
    double previous = 0.0;
    int wraps = 0;
    EXPECT_TRUE(waitFor(
        [&] {
            const double t = stream->getCurrentTime();
            if (t + 0.2 < previous)
                ++wraps;
            previous = t;
            return wraps >= 2;
        },
        30.0));
    EXPECT_EQ(stream->getStatus(), osg::ImageStream::PLAYING);
    EXPECT_LE(stream->getCurrentTime(), stream->getLength() + 1e-6);

    // Switching looping off lets the current run end.
    stream->setLoopingMode(osg::ImageStream::NO_LOOPING);
    EXPECT_TRUE(waitFor([&] { return stream->getStatus() == osg::ImageStream::PAUSED; }, 30.0));
}

TEST(FFmpegPlayback, UpdateTraversalTakesOverDelivery)
{
    osg::ref_ptr<osg::ImageStream> stream = openMovie("clip.avi");
    ASSERT_TRUE(stream.valid());
    stream->setLoopingMode(osg::ImageStream::LOOPING);
    stream->update(nullptr);
    const uint64_t first = checksum(stream.get());
    stream->play();
    // From now on pictures change only inside update(), on this thread, so the
    // image can be read between the calls while the movie plays. Updated for
    // 800 ms, and on while fewer than four pictures came (a decoder on a loaded
    // machine falls behind), for at most 30 s.
    std::set<uint64_t> seen;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::milliseconds(800);
    while (std::chrono::steady_clock::now() < end ||
           (seen.size() < 4 && std::chrono::steady_clock::now() < start + std::chrono::seconds(30))) {
        stream->update(nullptr);
        const uint64_t now = checksum(stream.get());
        sleep(0.01);
        EXPECT_EQ(checksum(stream.get()), now);
        seen.insert(now);
    }
    EXPECT_GE(seen.size(), 4u);

    stream->rewind();
    stream->update(nullptr);
    EXPECT_EQ(stream->getStatus(), osg::ImageStream::PLAYING);
    stream->pause();
    stream->rewind();
    stream->update(nullptr);
    EXPECT_EQ(checksum(stream.get()), first);
}

TEST(FFmpegPlayback, SeekShowsThePictureAtThatTime)
{
    osg::ref_ptr<osg::ImageStream> stream = openMovie("clip.avi");
    ASSERT_TRUE(stream.valid());
    const uint64_t first = checksum(stream.get());
    stream->seek(1.0);
    EXPECT_NEAR(stream->getCurrentTime(), 1.0, 1e-6);
    const uint64_t later = checksum(stream.get());
    EXPECT_NE(later, first);
    // Seeking again to the same time must give the same picture, not the next one the decoder has
    // ready.
    stream->seek(1.0);
    EXPECT_EQ(checksum(stream.get()), later);
    // A time before the start is taken as the start: -5.0 brings back the first picture.
    stream->seek(-5.0);
    EXPECT_EQ(checksum(stream.get()), first);
}

TEST(FFmpegPlayback, ReleasedWhilePlayingEndsItsThreads)
{
    struct {
        const char* name;
        const char* movie;
        bool keepAudio;  // a consumer still holds the audio stream
    } cases[] = {
        {"video only", "silent.avi", false},
        {"with sound", "clip.avi", false},
        {"sound still consumed", "clip.avi", true},
        {"looping sound only", "sound.ogg", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        osg::ref_ptr<osg::ImageStream> stream = openMovie(c.movie);
        ASSERT_TRUE(stream.valid());
        stream->setLoopingMode(osg::ImageStream::LOOPING);
        osg::ref_ptr<osg::AudioStream> audio;
        if (!stream->getAudioStreams().empty())
            audio = stream->getAudioStreams().front();
        std::atomic<bool> stop{false};
        std::atomic<int> loud{0};
        std::thread consumer;
        if (c.keepAudio && audio.valid()) {
            consumer = std::thread([&] {
                std::vector<int16_t> buffer(2048);
                while (!stop) {
                    audio->consumeAudioBuffer(buffer.data(), buffer.size() * 2);
                    for (int16_t s : buffer) {
                        if (s > 1000 || s < -1000) {
                            ++loud;
                            break;
                        }
                    }
                    sleep(0.005);
                }
            });
        }
        stream->play();
        sleep(0.3);
        if (c.keepAudio) {
            EXPECT_TRUE(waitFor([&] { return loud.load() > 0; }, 30.0));
        }
        osg::ImageStream* raw = stream.get();
        (void)raw;
        stream = nullptr;  // the last reference: threads end here
        if (audio.valid()) {
            std::vector<int16_t> after(4096, 1);
            audio->consumeAudioBuffer(after.data(), after.size() * 2);
            EXPECT_EQ(std::count(after.begin(), after.end(), 0), long(after.size()));
        }
        stop = true;
        if (consumer.joinable())
            consumer.join();
    }
}

TEST(FFmpegPlayback, ControlsFromManyCallsInARow)
{
    osg::ref_ptr<osg::ImageStream> stream = openMovie("clip.avi");
    ASSERT_TRUE(stream.valid());
    const uint64_t first = checksum(stream.get());
    for (int i = 0; i < 20; ++i) {
        stream->play();
        if (i % 3 == 0)
            stream->rewind();
        stream->pause();
        // Rewind comes every third round and seek every fourth, so rounds 0 and 12 do both; the
        // furthest seek is 1.6 s, in round 16.
        if (i % 4 == 0)
            stream->seek(0.1 * i);
    }
    stream->rewind();
    EXPECT_EQ(stream->getStatus(), osg::ImageStream::PAUSED);
    EXPECT_EQ(checksum(stream.get()), first);
}
