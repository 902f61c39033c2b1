#pragma once

#include <QLoggingCategory>

#include <osg/AudioStream>
#include <osg/observer_ptr>

// What the library says about movie sounds that cannot play (no sound output,
// too many of them, too few file descriptors): category "veltrane.audio",
// warnings, on by default; a host turns them off as any Qt category
// ("veltrane.audio.warning=false").
Q_DECLARE_LOGGING_CATEGORY(veltraneAudio)

class AudioThread;

/// Plays a movie's audio stream through Qt's audio output, on a thread of its
/// own. The movie decoder calls play(), pause(), stop() and playing() from its
/// thread; the sound is pulled from the stream by the output device.
///
/// Owned by the audio stream it is handed to (reference counting). It observes
/// that stream and never keeps it alive.
class QtAudioSink : public osg::AudioSink {
public:
    explicit QtAudioSink(osg::AudioStream* stream);

    /// The first call starts the output thread, and returns once the output
    /// has started or was found unable to (at most half a second), so that
    /// playing() right after it tells; later calls resume a paused sink and
    /// do nothing else. Without any sound output (no sound server) the output
    /// is found unable to start at once, and the movie's picture runs by the
    /// wall clock from the start.
    void play() override;
    /// Suspends the output of a started sink (once the queued request arrives).
    void pause() override;
    /// Ends the output thread through its event loop, without waiting. The
    /// flags are kept, so a later play() does not start the output again.
    void stop() override;
    /// Started and not paused.
    bool playing() const override;
    /// The delay set on the sink plus the time the output holds sound before it
    /// is heard, so that the movie's picture keeps to what is heard rather than
    /// to what was read. Called by the movie decoder.
    double getDelay() const override;

protected:
    /// Stops the output and waits for the thread to end before freeing it.
    ~QtAudioSink() override;

private:
    bool started;
    bool paused;
    osg::observer_ptr<osg::AudioStream> audioStream;
    // Created by the first play(), owned by this sink. Its Qt affinity is the
    // application's thread; see the destructor.
    AudioThread* thread;
};
