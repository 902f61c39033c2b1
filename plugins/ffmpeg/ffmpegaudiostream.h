#pragma once

#include <osg/AudioStream>

#include <memory>

class PlaybackState;

/// One sound track of a movie, as packed signed 16-bit little-endian samples at
/// the track's own rate and channel count (tracks with more than eight channels
/// come mixed down to stereo). Made by the movie's image stream, which lists it
/// in getAudioStreams().
///
/// consumeAudioBuffer() may be called from any thread, typically a sink's audio
/// thread, while the movie decodes on its own.
class FFmpegAudioStream : public osg::AudioStream {
public:
    /// Track `index` of the movie whose playback `state` describes.
    FFmpegAudioStream(std::shared_ptr<PlaybackState> state, size_t index);

    const char* libraryName() const override { return "osgFFmpeg"; }
    const char* className() const override { return "FFmpegAudioStream"; }
    /// A decoding track cannot be copied: both return null.
    osg::Object* cloneType() const override { return nullptr; }
    osg::Object* clone(const osg::CopyOp&) const override { return nullptr; }

    /// The stream owns `sink` from now on (reference counted). The movie calls
    /// its play(), pause() and stop() as it plays, pauses and ends, and while a
    /// sink is set, the movie's picture follows the sound this track hands out.
    void setAudioSink(osg::AudioSink* sink) override;

    /// Fills all of `buffer`: the next `size` bytes of sound while the movie
    /// plays, silence where nothing is decoded, before play(), while paused,
    /// after the end and once the movie is gone.
    void consumeAudioBuffer(void* const buffer, const size_t size) override;

    int audioFrequency() const override;
    int audioNbChannels() const override;
    SampleFormat audioSampleFormat() const override { return SAMPLE_FORMAT_S16; }

protected:
    ~FFmpegAudioStream() override;

private:
    std::shared_ptr<PlaybackState> state;
    size_t index;
    int rate;
    int channels;
};
