#pragma once

#include "timercontrol.h"

#include <QPointer>

#include <phonon/Path>

namespace Phonon {
class AudioOutput;
class MediaObject;
}

/// Plays one sound file through Phonon. Never starts by itself.
///
/// The Phonon objects are made when the sound first plays, not with the
/// player: the sound backend and its libraries are loaded only by a scene
/// whose sounds are played.
///
/// Ownership: the player owns its Phonon media object and output and deletes
/// them. They are not its Qt children: scripts reach every object below an
/// element, and the sound backend hangs its own objects below those two, which
/// neither it nor the script engine expects anyone else to delete or signal.
/// Their Qt parent is the scene the player belongs to when it first plays,
/// outside every element, and they bear the player's name; a player outside
/// any scene is their parent.
class AudioPlayer : public TimerControl {
    Q_OBJECT
public:
    /// Reads "Name" and "Path" (relative to `basePath`). An empty "Path" gives a
    /// silent player whose slots do nothing; so does a path that names a folder,
    /// a device or a pipe, which the backend would wait on for ever.
    AudioPlayer(QObject* parent, QString basePath, QDomElement element);
    ~AudioPlayer() override;

    osg::Node* getNode() override;
    void stopPlayback() override;

public slots:
    void play();
    void stop();

private:
    /// Makes the media object, the output and the path between them, once.
    /// Called under the backend's lock.
    void makeMedia();

    QString path;
    QPointer<Phonon::MediaObject> mediaObject;  // owned (see above), or null
    QPointer<Phonon::AudioOutput> audioOutput;  // owned (see above), or null
    Phonon::Path mediaPath;
};
