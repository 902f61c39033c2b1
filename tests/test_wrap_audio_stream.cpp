#include "wrapaudiostream.h"

#include "sinestream.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <vector>

using testsupport::SineCounters;
using testsupport::SineStream;

namespace {

std::shared_ptr<SineCounters> counters()
{
    return std::make_shared<SineCounters>();
}

}  // namespace

// Unbuffered: a buffered device would read 16 KB ahead (up to 186 ms of
// sound), so that the stream would be asked for sound long before the output
// writes it, and the movie's clock could not tell when each block goes out.
TEST(WrapAudioStream, OpensReadOnlyAndUnbufferedAsARandomAccessDevice)
{
    WrapAudioStream device(nullptr, nullptr);
    EXPECT_FALSE(device.isOpen());
    device.start();
    EXPECT_TRUE(device.isOpen());
    EXPECT_EQ(device.openMode(), QIODevice::ReadOnly | QIODevice::Unbuffered);
    EXPECT_FALSE(device.isSequential());
    EXPECT_EQ(device.write("abcd", 4), -1);
    EXPECT_STREQ(device.metaObject()->className(), "WrapAudioStream");
}

// Every read is answered in full: the adapter asks the stream for exactly the
// bytes the output wants and reports that many, whatever the stream wrote.
TEST(WrapAudioStream, AsksTheStreamForEachReadInFull)
{
    const struct {
        const char* name;
        int size;
        SineStream::Fill fill;
    } cases[] = {
        {"one period", 1764, SineStream::Tone},
        {"a few bytes", 6, SineStream::Tone},
        {"one chunk", 16384, SineStream::Tone},
        {"odd size", 16385, SineStream::Tone},
        {"a large read", 65536, SineStream::Tone},
        {"stream writes nothing", 16384, SineStream::Nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto seen = counters();
        osg::ref_ptr<SineStream> stream = new SineStream(44100, 1, seen, 440.0, 16384.0, c.fill);
        WrapAudioStream device(stream.get(), nullptr);
        device.start();

        QByteArray buffer(c.size, char(0x5a));
        EXPECT_EQ(device.read(buffer.data(), c.size), c.size);
        EXPECT_EQ(seen->consumes.load(), 1);
        EXPECT_EQ(seen->lastSize.load(), size_t(c.size));
        if (c.fill == SineStream::Nothing) {
            EXPECT_EQ(buffer, QByteArray(c.size, char(0x5a)));
        }
    }
}

// The hook runs once per read, before the stream is asked: the moment the
// output takes a block is the moment to say how long until it is heard.
TEST(WrapAudioStream, RunsItsHookBeforeEachRead)
{
    auto seen = counters();
    osg::ref_ptr<SineStream> stream = new SineStream(44100, 1, seen);
    WrapAudioStream device(stream.get(), nullptr);
    device.start();
    std::vector<int> consumesAtHook;
    device.setBeforeRead([&] { consumesAtHook.push_back(seen->consumes.load()); });
    QByteArray buffer(882, '\0');
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(device.read(buffer.data(), buffer.size()), buffer.size());
    EXPECT_EQ(consumesAtHook, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(seen->consumes.load(), 3);
}

TEST(WrapAudioStream, DeliversTheStreamsSamples)
{
    auto seen = counters();
    osg::ref_ptr<SineStream> stream = new SineStream(8000, 1, seen, 1000.0, 10000.0);
    WrapAudioStream device(stream.get(), nullptr);
    device.start();

    // 1000 Hz at 8000 Hz: eight samples per period, the third at the crest.
    QByteArray buffer(16, '\0');
    ASSERT_EQ(device.read(buffer.data(), buffer.size()), 16);
    const auto sample = [&](int i) {
        return int16_t(uint16_t(uint8_t(buffer[2 * i])) | uint16_t(uint8_t(buffer[2 * i + 1])) << 8);
    };
    EXPECT_EQ(sample(0), 0);
    EXPECT_EQ(sample(2), 10000);
    EXPECT_EQ(sample(6), -10000);
}

// The output keeps pulling after the movie has gone; the adapter must not reach
// into a freed stream then, and plays silence instead.
TEST(WrapAudioStream, ReadsSilenceOnceTheStreamIsGone)
{
    const struct {
        const char* name;
        bool streamAtStart;
    } cases[] = {
        {"stream released after the start", true},
        {"no stream at all", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto seen = counters();
        osg::ref_ptr<SineStream> stream = new SineStream(44100, 2, seen);
        WrapAudioStream device(c.streamAtStart ? stream.get() : nullptr, nullptr);
        device.start();
        if (c.streamAtStart) {
            QByteArray first(16384, '\0');
            ASSERT_EQ(device.read(first.data(), first.size()), 16384);
            EXPECT_NE(first, QByteArray(16384, '\0'));
        }
        const int before = seen->consumes.load();
        stream = nullptr;
        ASSERT_TRUE(seen->destroyed.load());

        QByteArray buffer(16384, char(0x7f));
        EXPECT_EQ(device.read(buffer.data(), buffer.size()), 16384);
        EXPECT_EQ(buffer, QByteArray(16384, '\0'));
        EXPECT_EQ(seen->consumes.load(), before);
    }
}
