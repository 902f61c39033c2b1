#pragma once

#include "timercontrol.h"

#include <phonon/Path>

namespace Phonon {
class AudioOutput;
class MediaObject;
}

/// Plays one sound file through Phonon. Never starts by itself.
class AudioPlayer : public TimerControl {
    Q_OBJECT
public:
    /// Reads "Name" and "Path" (relative to `basePath`). An empty "Path" gives a
    /// silent player whose slots do nothing.
    AudioPlayer(QObject* parent, QString basePath, QDomElement element);
    ~AudioPlayer() override;

    osg::Node* getNode() override;
    void stopPlayback() override;

public slots:
    void play();
    void stop();

private:
    QString path;
    Phonon::MediaObject* mediaObject;  // Qt child, or null
    Phonon::AudioOutput* audioOutput;  // Qt child, or null
    Phonon::Path mediaPath;
};
