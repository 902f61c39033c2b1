#pragma once

#include "scripting/engine/scriptreach.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <osg/ImageStream>
#include <osg/ref_ptr>

/// The sound of an AudioPlayer in the Qt 6 build, which has no Phonon: the
/// project's movie reader decodes the file (read as "<source>.ffmpeg", the
/// reader's pseudo-name) and a QtAudioSink plays its first sound track through
/// Qt's audio sink, as a movie's sound plays.
///
/// Nothing is opened until the first play(). play() starts the sound from its
/// start, and does nothing while it plays; stop() ends it. A sound that has
/// played to its end, or was stopped, lets its decoder and its audio output go
/// (checked every checkMs while it plays, let go tailChecks checks later), so that a scene of many sounds holds
/// an output only for those that play (movie sounds and these share the limit
/// AudioThread::outputLimit()). A file the reader cannot read, or one without
/// sound, plays nothing.
///
/// What Qt's audio classes keep below it is theirs: scripts do not get it (the
/// class is ScriptReach::Sealed).
///
/// Ownership: a Qt child of its player; it owns the stream it opened.
class SoundPlayback : public QObject, public ScriptReach::Sealed {
    Q_OBJECT
public:
    /// `source` is the file to play: the name of the player's open descriptor
    /// (/proc/self/fd/N) or the checked path.
    SoundPlayback(QObject* parent, const QString& source);
    ~SoundPlayback() override;

    void play();
    void stop();
    /// Whether the sound is playing now (false once it has reached its end).
    bool isPlaying() const;

    /// How often a playing sound is looked at to find out that it has ended.
    static constexpr int checkMs = 100;

protected:
    /// Refuses deferred deletion: it goes with its player only.
    bool event(QEvent* event) override;

private:
    void release();
    void check();

    // Checks for which the stream has been found ended: it is let go after
    // tailChecks of them, once the output has played what it held.
    static constexpr int tailChecks = 5;
    int endedChecks = 0;

    QString source;
    osg::ref_ptr<osg::ImageStream> stream;  // while it plays, or null
    QTimer ended;                           // checks the playing stream
};
