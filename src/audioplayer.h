#pragma once

#include "timercontrol.h"

#include <QPointer>

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <phonon/Path>

namespace Phonon {
class AudioOutput;
class MediaObject;
}
#else
class SoundPlayback;
#endif

/// Plays one sound file through Phonon (on Qt 6: through SoundPlayback, the
/// movie reader's decoding and Qt's audio sink). Never starts by itself.
///
/// The constructor opens the sound file and, when it is a readable regular
/// file, makes the Phonon media object (its source the file), the audio
/// output (Phonon::MusicCategory) and the path between them. Otherwise the
/// player is silent, its Phonon members null and its slots without effect: an
/// empty "Path", a name outside a confined scene's folder, a file that is not
/// there or cannot be opened, a folder, a device or a pipe (which the backend
/// would wait on or read for ever), a file whose descriptor would leave fewer
/// than 64 free to the process, and a sound past the process's bound on
/// players that hold the backend's objects (soundLimit(): every such player
/// takes a stream of the sound server, which serves a few hundred at most).
///
/// The file is checked and opened once, in one step (ReadableFile, the rule for
/// every file a scene names), and the descriptor is kept: it is what the sound backend reads,
/// through the name /proc/self/fd/N, whenever the sound plays. So the file
/// that plays is the one checked here, whatever is put at its name later, and
/// under confinement it is the descriptor's own place that must lie inside
/// the folder.
///
/// Ownership: the media object and the output are Qt children of the player
/// and go with it; they refuse a script's deleteLater() and destroyed(), and
/// keep the sound backend's own objects out of reach of scripts (see
/// SoundMediaObject). The player closes the descriptor when it goes.
///
/// On Qt 6, which has no Phonon, the player's one Qt child in their place is a
/// SoundPlayback, made under the same conditions and holding no Qt children of
/// its own; everything else above holds as it stands.
class AudioPlayer : public TimerControl {
    Q_OBJECT
public:
    /// Reads "Name" and "Path" (relative to `basePath`), and sets up the sound.
    AudioPlayer(QObject* parent, QString basePath, QDomElement element);
    ~AudioPlayer() override;

    osg::Node* getNode() override;
    void stopPlayback() override;

    /// The players the process may hold with their backend's objects at once:
    /// VELTRANE_SOUNDS (1 or more), 64 when unset or not a number.
    static int soundLimit();

public slots:
    void play();
    void stop();

private:
    // Opens `path` for the backend as the class comment says; -1 after telling
    // the scene's author why not.
    int openSound(const QDomElement& element, const QString& file) const;

    QString path;
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QPointer<Phonon::MediaObject> mediaObject;  // a Qt child, or null
    QPointer<Phonon::AudioOutput> audioOutput;  // a Qt child, or null
    Phonon::Path mediaPath;
#else
    QPointer<SoundPlayback> playback;  // a Qt child, or null
#endif
    int soundFile = -1;  // the open sound file, owned, or -1
    bool counted = false;  // counts against soundLimit()
};
