#include "audioplayer.h"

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
    mediaObject = new Phonon::MediaObject(this);
    mediaObject->setCurrentSource(Phonon::MediaSource(QUrl::fromLocalFile(path)));
    audioOutput = new Phonon::AudioOutput(Phonon::MusicCategory, this);
    mediaPath = Phonon::createPath(mediaObject, audioOutput);
}

AudioPlayer::~AudioPlayer() = default;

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
    if (mediaObject)
        mediaObject->play();
}

void AudioPlayer::stop()
{
    if (mediaObject)
        mediaObject->stop();
}
