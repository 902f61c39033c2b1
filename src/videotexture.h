#pragma once

#include "texture2d.h"

#include <QTimer>

namespace osg {
class ImageStream;
}

/// A movie on a texture. The movie is read through the ffmpeg reader (the
/// path with ".ffmpeg" appended) and never starts by itself: scripts drive it
/// through the slots, and the drawable's watchdog rewinds and pauses it a second
/// after it was last in view. The first audio stream of the movie, if any, is
/// played through a QtAudioSink that the stream owns.
///
/// What each control does, from each state:
///
/// | state    | play()                  | pause()          | stop(), automatic stop |
/// |----------|-------------------------|------------------|------------------------|
/// | stopped  | starts from the start   | nothing          | stays stopped          |
/// | starting | starts over             | paused at start  | stopped                |
/// | playing  | starts over             | paused           | stopped                |
/// | paused   | starts from the start   | resumes          | stopped                |
/// | ended    | starts from the start   | nothing          | stopped                |
/// | stopping | starts from the start   | nothing          | stopped                |
///
/// "Stopped" is paused on the first picture. play() rewinds at once and starts
/// the movie 100 ms later (starting), stop() rewinds at once and pauses 100 ms
/// later (stopping), so that the first picture shows; a later command cancels
/// whatever an earlier one left pending, and the automatic stop acts at once.
/// "Ended" is a movie without looping that reached its end by itself.
class VideoTexture : public Texture2D {
    Q_OBJECT
public:
    VideoTexture(QObject* parent, QString basePath, QDomElement element);
    /// Pauses the movie, and so its sound, whoever still holds its image.
    ~VideoTexture() override;

    /// The automatic stop: pauses the movie and rewinds it to its first
    /// picture at once, from any state, cancelling whatever a slot left pending.
    void stopPlayback() override;

public slots:
    /// "LOOPING" or "NO_LOOPING" (exactly); any other value is ignored.
    void setLoopingMode(QString Mode);
    /// Rewinds the movie and starts it from its beginning 100 ms later.
    void play();
    /// Rewinds the movie and leaves it paused on its first picture 100 ms later.
    void stop();
    /// Pauses a playing (or starting) movie and resumes one it paused; a
    /// stopped or ended movie is left as it is.
    void pause();

private slots:
    void hidenplay();

private:
    enum class Control { Stopped, Starting, Playing, Paused, Stopping };

    // The timed half of stop(); connected by function pointer, so that the
    // meta-object keeps the four public slots and hidenplay() only.
    void finishStop();

    osg::ImageStream* imageStream;  // `image` seen as a stream; owned by `image`
    QTimer pauseTimer;              // the 100 ms of stop()
    QTimer playTimer;               // the 100 ms of play()
    Control control;                // what the slots last asked for
};
