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
class VideoTexture : public Texture2D {
    Q_OBJECT
public:
    VideoTexture(QObject* parent, QString basePath, QDomElement element);
    ~VideoTexture() override;

    /// Rewinds the movie and pauses it; the play state flag and the timers are
    /// left alone.
    void stopPlayback() override;

public slots:
    /// "LOOPING" or "NO_LOOPING" (exactly); any other value is ignored.
    void setLoopingMode(QString Mode);
    /// Rewinds the movie and starts it from its beginning 100 ms later.
    void play();
    /// Rewinds the movie and pauses it 100 ms later, on its first frame.
    void stop();
    /// Pauses a movie that is not paused, and plays a paused one.
    void pause();

private slots:
    void hidenplay();

private:
    osg::ImageStream* imageStream;  // `image` seen as a stream; owned by `image`
    QTimer pauseTimer;
    QTimer playTimer;
    bool stopped;
};
