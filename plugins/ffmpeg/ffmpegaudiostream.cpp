#include "ffmpegaudiostream.h"

#include "playbackstate.h"

FFmpegAudioStream::FFmpegAudioStream(std::shared_ptr<PlaybackState> playback, size_t track)
    : state(std::move(playback)), index(track)
{
    std::lock_guard<std::mutex> lock(state->mutex);
    rate = state->audio[index].rate;
    channels = state->audio[index].channels;
}

FFmpegAudioStream::~FFmpegAudioStream()
{
    // The sink goes with the stream; the movie, if it still runs, sees it gone.
    osg::ref_ptr<osg::AudioSink> sink;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        const PlaybackState::Clock::time_point now = PlaybackState::Clock::now();
        const double time = state->clockLocked(now);
        sink.swap(state->audio[index].sink);
        state->reanchorLocked(time, now);
        state->wake.notify_all();
    }
}

void FFmpegAudioStream::setAudioSink(osg::AudioSink* sink)
{
    osg::ref_ptr<osg::AudioSink> previous(sink);
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        const PlaybackState::Clock::time_point now = PlaybackState::Clock::now();
        // Whichever clock led so far, the picture goes on from where it stands.
        const double time = state->clockLocked(now);
        state->audio[index].sink.swap(previous);
        state->reanchorLocked(time, now);
        state->wake.notify_all();
    }
    // The previous sink, if this was its last reference, is released here,
    // outside the lock: its destructor may wait for its own audio thread.
}

void FFmpegAudioStream::consumeAudioBuffer(void* const buffer, const size_t size)
{
    state->consume(index, buffer, size);
}

int FFmpegAudioStream::audioFrequency() const
{
    return rate;
}

int FFmpegAudioStream::audioNbChannels() const
{
    return channels;
}
