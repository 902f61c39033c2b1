#pragma once

// A test-only movie audio stream: a sine tone as signed 16-bit little-endian
// samples, with counters that outlive the stream so that a test can still ask
// what happened after the stream is gone.

#include <QThread>

#include <osg/AudioStream>
#include <osg/ref_ptr>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

namespace testsupport {

struct SineCounters {
    std::atomic<int> consumes{0};
    std::atomic<long long> bytesAsked{0};
    std::atomic<size_t> lastSize{0};
    std::atomic<int> sinksSet{0};
    std::atomic<bool> destroyed{false};

    std::mutex mutex;
    std::set<QThread*> readers;  // the threads that called consumeAudioBuffer
    // Called in the reading thread at the start of every read, when set.
    std::function<void()> onConsume;

    std::set<QThread*> readerThreads()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return readers;
    }
    QThread* firstReader()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return readers.empty() ? nullptr : *readers.begin();
    }
};

class SineStream : public osg::AudioStream {
public:
    enum Fill { Tone, Nothing };

    SineStream(int rate, int channels, std::shared_ptr<SineCounters> counters,
               double frequency = 440.0, double amplitude = 16384.0, Fill fill = Tone)
        : rate(rate),
          channels(channels),
          frequency(frequency),
          amplitude(amplitude),
          fill(fill),
          counters(std::move(counters))
    {
    }

    osg::Object* cloneType() const override { return nullptr; }
    osg::Object* clone(const osg::CopyOp&) const override { return nullptr; }

    void setAudioSink(osg::AudioSink* audioSink) override
    {
        sink = audioSink;
        ++counters->sinksSet;
    }

    void consumeAudioBuffer(void* const buffer, const size_t size) override
    {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(counters->mutex);
            counters->readers.insert(QThread::currentThread());
            hook = counters->onConsume;
        }
        if (hook)
            hook();
        ++counters->consumes;
        counters->bytesAsked += (long long)size;
        counters->lastSize = size;
        if (fill == Nothing)
            return;
        auto* out = static_cast<unsigned char*>(buffer);
        const size_t frameBytes = size_t(2 * (channels > 0 ? channels : 1));
        for (size_t i = 0; i < size; ++i, ++position) {
            const uint64_t frame = position / frameBytes;
            const double t = double(frame) / double(rate > 0 ? rate : 44100);
            const auto sample =
                int16_t(std::lround(amplitude * std::sin(2.0 * M_PI * frequency * t)));
            const auto bits = uint16_t(sample);
            out[i] = (position % 2 == 0) ? (unsigned char)(bits & 0xff)
                                         : (unsigned char)(bits >> 8);
        }
    }

    int audioFrequency() const override { return rate; }
    int audioNbChannels() const override { return channels; }
    SampleFormat audioSampleFormat() const override { return SAMPLE_FORMAT_S16; }

    osg::ref_ptr<osg::AudioSink> sink;  // what setAudioSink handed over

protected:
    ~SineStream() override
    {
        // The sink goes first, while the counters still say the stream exists.
        sink = nullptr;
        counters->destroyed = true;
    }

private:
    int rate;
    int channels;
    double frequency;
    double amplitude;
    Fill fill;
    uint64_t position = 0;  // bytes delivered so far
    std::shared_ptr<SineCounters> counters;
};

}  // namespace testsupport
