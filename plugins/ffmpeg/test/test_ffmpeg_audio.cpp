// The movie's sound tracks: format, content, silence, the sink following the
// movie, and the picture following the sound the sink takes.
#include "moviefixtures.h"

#include <gtest/gtest.h>

#include <osg/AudioStream>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

using namespace moviefixtures;

namespace {

// A sink that only records what the movie asks of it; the test pulls the sound.
class RecordingSink : public osg::AudioSink {
public:
    void play() override { record("play"); }
    void pause() override { record("pause"); }
    void stop() override { record("stop"); }
    bool playing() const override { return last() == "play" && !refuse; }

    /// Makes the sink refuse to play, as one whose output cannot start does.
    std::atomic<bool> refuse{false};

    std::vector<std::string> calls() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }
    std::string last() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return log.empty() ? std::string() : log.back();
    }

private:
    void record(const char* what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(what);
    }
    mutable std::mutex mutex;
    std::vector<std::string> log;
};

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

bool silent(const std::vector<int16_t>& samples)
{
    return std::all_of(samples.begin(), samples.end(), [](int16_t s) { return s == 0; });
}

// `seconds` of the sound of `audio`, read in 10 ms pieces as a device reads:
// a piece of silence only (the decoder had nothing ready yet, a movie just
// started or a loaded machine; the stream then hands out zeros and does not
// move on) is left out. What was found within 30 s.
std::vector<int16_t> soundFor(osg::AudioStream* audio, double seconds)
{
    std::vector<int16_t> sound;
    const size_t wanted = size_t(std::lround(seconds * audio->audioFrequency())) * size_t(audio->audioNbChannels());
    waitFor(
        [&] {
            const std::vector<int16_t> piece = consume(audio, 0.01);
            if (!silent(piece))
                sound.insert(sound.end(), piece.begin(), piece.end());
            return sound.size() >= wanted;
        },
        30.0);
    return sound;
}

}  // namespace

TEST(FFmpegAudio, TracksComeAsPackedS16AtTheFilesRateAndChannels)
{
    struct {
        const char* name;
        int rate;
        int channels;
        const char* decodedFormat;  // what FFmpeg's decoder gives, before conversion
    } cases[] = {
        {"clip.avi", 44100, 2, "fltp"},
        {"float.ogg", 48000, 1, "fltp"},
        {"sound.ogg", 44100, 2, "fltp"},
        // More than eight channels are mixed down to stereo.
        {"ten.mkv", 32000, 2, "s16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = movie(c.name);
        ASSERT_FALSE(path.isEmpty());
        const QByteArray probe =
            run("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                            "stream=sample_fmt", "-of", "default=nw=1:nk=1", path});
        EXPECT_EQ(probe.trimmed(), QByteArray(c.decodedFormat));

        osg::ref_ptr<osg::ImageStream> stream = openMovie(c.name);
        ASSERT_TRUE(stream.valid());
        ASSERT_EQ(stream->getAudioStreams().size(), 1u);
        osg::AudioStream* audio = stream->getAudioStreams().front().get();
        EXPECT_EQ(audio->audioFrequency(), c.rate);
        EXPECT_EQ(audio->audioNbChannels(), c.channels);
        EXPECT_EQ(audio->audioSampleFormat(), osg::AudioStream::SAMPLE_FORMAT_S16);

        // Silence before play(), sound of 440 Hz while playing, silence after.
        EXPECT_TRUE(silent(consume(audio, 0.1)));
        stream->play();
        const std::vector<int16_t> samples = soundFor(audio, 0.2);
        stream->pause();
        for (int channel = 0; channel < c.channels; ++channel) {
            SCOPED_TRACE(channel);
            const std::vector<double> wave = channelOf(samples, c.channels, channel);
            const double tone = goertzel(wave, 440.0, c.rate);
            const double other = goertzel(wave, 1000.0, c.rate);
            EXPECT_GT(tone, 0.0005);
            EXPECT_GT(tone, 100.0 * other);
        }
        EXPECT_TRUE(silent(consume(audio, 0.1)));
    }
}

TEST(FFmpegAudio, SilentAfterTheEnd)
{
    osg::ref_ptr<osg::ImageStream> stream = openMovie("short.avi");
    ASSERT_TRUE(stream.valid());
    osg::AudioStream* audio = stream->getAudioStreams().front().get();
    stream->play();
    ASSERT_TRUE(waitFor([&] { return stream->getStatus() == osg::ImageStream::PAUSED; }, 30.0));
    EXPECT_TRUE(silent(consume(audio, 0.2)));
}

TEST(FFmpegAudio, EveryBufferIsFilledWhole)
{
    osg::ref_ptr<osg::ImageStream> stream = openMovie("left.avi");
    ASSERT_TRUE(stream.valid());
    osg::AudioStream* audio = stream->getAudioStreams().front().get();
    ASSERT_EQ(audio->audioNbChannels(), 2);
    stream->play();
    sleep(0.2);
    // Odd sizes, one sample frame and less, and more than is decoded at once:
    // every byte is written, with sound or with zeros, and none beyond. The
    // tone's amplitude is an eighth of full scale, so a sample that still reads
    // 0xEEEE (-4370) was never written.
    // The stream is one run of bytes across calls; these sizes add up to whole
    // sample frames, so the read after them starts on a frame.
    for (size_t size :
         {size_t(1), size_t(3), size_t(4), size_t(1001), size_t(44100 * 4 * 3), size_t(3)}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> buffer(size + 16, 0xEE);
        audio->consumeAudioBuffer(buffer.data(), size);
        for (size_t i = 0; i + 1 < size; i += 2)
            ASSERT_FALSE(buffer[i] == 0xEE && buffer[i + 1] == 0xEE) << "not written at " << i;
        for (size_t i = size; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 0xEE) << "wrote past the end at " << i;
    }
    // After all that, and the silence handed out past the decoded sound, the
    // samples still line up: the tone on the left, nothing on the right. A byte
    // out of step would make noise of both, a sample out of step would swap them.
    const std::vector<int16_t> samples = soundFor(audio, 0.2);
    double left = 0.0;
    double right = 0.0;
    for (double x : channelOf(samples, 2, 0))
        left += x * x;
    for (double x : channelOf(samples, 2, 1))
        right += x * x;
    EXPECT_GT(left, 1.0);
    EXPECT_LT(right * 1000.0, left);
}

TEST(FFmpegAudio, SinkFollowsTheMovie)
{
    osg::ref_ptr<RecordingSink> sink = new RecordingSink;
    {
        osg::ref_ptr<osg::ImageStream> stream = openMovie("short.avi");
        ASSERT_TRUE(stream.valid());
        osg::AudioStream* audio = stream->getAudioStreams().front().get();
        audio->setAudioSink(sink.get());
        EXPECT_TRUE(sink->calls().empty());

        stream->play();
        EXPECT_TRUE(waitFor([&] { return sink->last() == "play"; }, 30.0));
        stream->pause();
        EXPECT_TRUE(waitFor([&] { return sink->last() == "pause"; }, 30.0));
        stream->play();
        EXPECT_TRUE(waitFor([&] { return sink->last() == "play"; }, 30.0));

        // Pull the whole sound as the device would; at the end the sink pauses.
        std::atomic<bool> stop{false};
        std::thread device([&] {
            std::vector<int16_t> buffer(441 * 2);
            while (!stop) {
                audio->consumeAudioBuffer(buffer.data(), buffer.size() * 2);
                sleep(0.01);
            }
        });
        EXPECT_TRUE(waitFor([&] { return stream->getStatus() == osg::ImageStream::PAUSED; }, 30.0));
        EXPECT_TRUE(waitFor([&] { return sink->last() == "pause"; }, 30.0));
        stop = true;
        device.join();
    }
    // Released: the sink is stopped.
    EXPECT_EQ(sink->last(), "stop");
    const std::vector<std::string> calls = sink->calls();
    const std::vector<std::string> expected{"play", "pause", "play", "pause", "stop"};
    EXPECT_EQ(calls, expected);
}

TEST(FFmpegAudio, PictureFollowsTheSoundTheSinkTakes)
{
    struct {
        const char* name;
        double delay;
    } cases[] = {{"no delay", 0.0}, {"sink delay", 0.15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        osg::ref_ptr<osg::ImageStream> stream = openMovie("clip.avi");
        ASSERT_TRUE(stream.valid());
        osg::AudioStream* audio = stream->getAudioStreams().front().get();
        osg::ref_ptr<RecordingSink> sink = new RecordingSink;
        sink->setDelay(c.delay);
        audio->setAudioSink(sink.get());
        // Pictures change only in update(), here, so they can be read.
        stream->update(nullptr);
        const uint64_t first = checksum(stream.get());

        stream->play();
        ASSERT_TRUE(waitFor([&] { return sink->last() == "play"; }, 30.0));
        // Nothing pulled: the picture waits for the sound, well past a frame.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
        while (std::chrono::steady_clock::now() < end) {
            stream->update(nullptr);
            sleep(0.02);
        }
        EXPECT_EQ(checksum(stream.get()), first);
        EXPECT_LT(stream->getCurrentTime(), 0.05);

        // Half a second of sound pulled at once, in 10 ms pieces.
        for (int i = 0; i < 50; ++i)
            consume(audio, 0.01);
        stream->update(nullptr);
        // The clock jumps to the sound only when it is more than 100 ms off and
        // slews the rest of the way; consumed slowly (a sanitizer build, a busy
        // machine), the last jump may leave it up to 100 ms behind.
        EXPECT_NEAR(stream->getCurrentTime(), 0.5 - c.delay, 0.11);
        EXPECT_NE(checksum(stream.get()), first);

        // Starving again: the picture holds where the sound ended.
        sleep(0.3);
        EXPECT_LT(stream->getCurrentTime(), 0.5 - c.delay + 0.06);
        stream->pause();
    }
}

TEST(FFmpegAudio, WithoutASinkThePictureFollowsTheWallClock)
{
    osg::ref_ptr<osg::ImageStream> stream = openMovie("clip.avi");
    ASSERT_TRUE(stream.valid());
    const auto start = std::chrono::steady_clock::now();
    stream->play();
    sleep(0.5);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double time = stream->getCurrentTime();
    stream->pause();
    EXPECT_GT(time, 0.4);
    EXPECT_LE(time, wall + 0.01);
}

TEST(FFmpegAudio, ConsumedFromAnotherThreadWhileControlled)
{
    osg::ref_ptr<osg::ImageStream> stream = openMovie("clip.avi");
    ASSERT_TRUE(stream.valid());
    osg::ref_ptr<osg::AudioStream> audio = stream->getAudioStreams().front();
    osg::ref_ptr<RecordingSink> sink = new RecordingSink;
    audio->setAudioSink(sink.get());
    std::atomic<bool> stop{false};
    std::atomic<int> loud{0};
    std::thread device([&] {
        std::vector<int16_t> buffer(1024);
        while (!stop) {
            audio->consumeAudioBuffer(buffer.data(), buffer.size() * 2);
            if (!silent(buffer))
                ++loud;
            sleep(0.005);
        }
    });
    for (int i = 0; i < 10; ++i) {
        stream->play();
        sleep(0.03);
        if (i % 2)
            stream->rewind();
        stream->pause();
        if (i % 3 == 0)
            audio->setAudioSink(i % 2 ? nullptr : sink.get());
    }
    stream->play();
    // Sound reaches the device while the movie plays.
    EXPECT_TRUE(waitFor([&] { return loud.load() > 0; }, 30.0));
    stream = nullptr;
    stop = true;
    device.join();
    EXPECT_GT(loud.load(), 0);
    std::vector<int16_t> after(512, 7);
    audio->consumeAudioBuffer(after.data(), after.size() * 2);
    EXPECT_TRUE(silent(after));
}
