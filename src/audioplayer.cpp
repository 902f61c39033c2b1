#include "audioplayer.h"

#include "mediabackend.h"
#include "scenelog.h"

#include <QFileInfo>

#include <phonon/AudioOutput>
#include <phonon/MediaObject>
#include <phonon/MediaSource>

#include <QUrl>

AudioPlayer::AudioPlayer(QObject* parent, QString basePath, QDomElement element)
    : TimerControl(parent, element), mediaObject(nullptr), audioOutput(nullptr)
{
    const QString file = element.attribute(QStringLiteral("Path"));
    if (file.isEmpty())
        return;
    path = joinPath(basePath, file);
    // Whether the file decodes, Phonon finds out later, on its own; only a
    // file that is not there is told at once.
    if (veltraneScene().isWarningEnabled() && !QFileInfo(path).isFile())
        SceneLog::unreadable(element, QStringLiteral("sound"), file, path);
    const MediaBackend::Lock lock;
    mediaObject = new Phonon::MediaObject(this);
    mediaObject->setCurrentSource(Phonon::MediaSource(QUrl::fromLocalFile(path)));
    audioOutput = new Phonon::AudioOutput(Phonon::MusicCategory, this);
    mediaPath = Phonon::createPath(mediaObject, audioOutput);
}

// The Phonon objects go here, under the backend's lock, rather than with the
// other Qt children after this destructor; in creation order, as Qt would. Only
// those still among the children: the pointers may be stale.
AudioPlayer::~AudioPlayer()
{
    const MediaBackend::Lock lock;
    const QObjectList own = children();
    for (QObject* child : own) {
        if (qobject_cast<Phonon::MediaObject*>(child) || qobject_cast<Phonon::AudioOutput*>(child))
            delete child;
    }
}

osg::Node* AudioPlayer::getNode()
{
    return nullptr;
}

void AudioPlayer::stopPlayback()
{
    stop();
}

void AudioPlayer::play()
{
    const MediaBackend::Lock lock;
    if (mediaObject)
        mediaObject->play();
}

void AudioPlayer::stop()
{
    const MediaBackend::Lock lock;
    if (mediaObject)
        mediaObject->stop();
}
