// Fuzzes the movie reader. The input is a movie file; it is written to a
// temporary file and opened through the reader's own readImage("<file>.ffmpeg")
// (the project's reader, not whatever osgDB would find), played for a few
// frames while its sound is consumed, rewound, sought, paused and released.
// Each input takes a bounded time: the playing lasts 60 ms of wall clock.

#include "readerwriterffmpeg.h"

#include <osg/AudioStream>
#include <osg/ImageStream>
#include <osg/Notify>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto playTime = std::chrono::milliseconds(60);
constexpr auto frameTime = std::chrono::milliseconds(5);

std::string moviePath;
ReaderWriterFFmpeg* reader = nullptr;  // lives for the whole run

// Reads every byte of the picture, so that a picture pointing at memory that
// is gone or too small shows under the address sanitizer.
unsigned sum(const osg::Image& image)
{
    unsigned total = 0;
    const unsigned char* data = image.data();
    for (unsigned i = 0, n = image.getTotalSizeInBytes(); i < n; ++i)
        total += data[i];
    return total;
}

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_movie_reader: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    av_log_set_level(AV_LOG_QUIET);
    osg::setNotifyLevel(osg::FATAL);
    char folder[] = "/tmp/fuzz_movie_reader.XXXXXX";
    if (!mkdtemp(folder))
        std::abort();
    // No extension: FFmpeg goes by the bytes alone.
    moviePath = std::string(folder) + "/movie";
    reader = new ReaderWriterFFmpeg;
    reader->ref();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        std::FILE* file = std::fopen(moviePath.c_str(), "wb");
        if (!file)
            return 0;
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }

    osgDB::ReaderWriter::ReadResult result = reader->readImage(moviePath + ".ffmpeg", nullptr);
    osg::ref_ptr<osg::ImageStream> stream = dynamic_cast<osg::ImageStream*>(result.getImage());
    if (!stream) {
        check(result.status() == osgDB::ReaderWriter::ReadResult::ERROR_IN_READING_FILE,
              "a file that is there but no movie must be an error in reading");
        return 0;
    }
    // What the reader promises of every stream it hands out.
    check(stream->s() > 0 && stream->t() > 0 && stream->data(), "a stream without a picture");
    check(stream->s() <= MovieFile::maxSide && stream->t() <= MovieFile::maxSide, "a picture too large");
    check(stream->getStatus() == osg::ImageStream::PAUSED, "a stream not paused after opening");
    check(stream->getLength() >= 0.0 && std::abs(stream->getCurrentTime()) < 1e-6, "odd times after opening");
    const int width = stream->s();
    const int height = stream->t();
    sum(*stream);

    std::vector<unsigned char> sound(4096);
    stream->play();
    for (const Clock::time_point end = Clock::now() + playTime; Clock::now() < end;) {
        stream->update(nullptr);
        for (const osg::ref_ptr<osg::AudioStream>& audio : stream->getAudioStreams()) {
            check(audio->audioFrequency() > 0 && audio->audioNbChannels() > 0, "a sound without a format");
            audio->consumeAudioBuffer(sound.data(), sound.size());
        }
        std::this_thread::sleep_for(frameTime);
    }
    stream->update(nullptr);
    sum(*stream);
    check(stream->s() == width && stream->t() == height, "the picture changed its size");

    stream->rewind();
    stream->seek(stream->getLength() / 2);
    stream->pause();
    stream->update(nullptr);
    sum(*stream);
    for (const osg::ref_ptr<osg::AudioStream>& audio : stream->getAudioStreams())
        audio->consumeAudioBuffer(sound.data(), sound.size());

    // Releasing the stream ends its decoder thread; the sound streams outlive it.
    std::vector<osg::ref_ptr<osg::AudioStream>> audio(stream->getAudioStreams().begin(),
                                                      stream->getAudioStreams().end());
    stream = nullptr;
    for (const osg::ref_ptr<osg::AudioStream>& a : audio) {
        a->consumeAudioBuffer(sound.data(), sound.size());
        check(std::all_of(sound.begin(), sound.end(), [](unsigned char b) { return b == 0; }),
              "sound after the movie is gone");
    }
    return 0;
}
