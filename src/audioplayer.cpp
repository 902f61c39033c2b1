#include "audioplayer.h"

#include "mediabackend.h"
#include "osgscene.h"
#include "pathconfinement.h"
#include "scenelog.h"

#include <QFileInfo>
#include <QThread>

#include <phonon/AudioOutput>
#include <phonon/MediaObject>
#include <phonon/MediaSource>

#include <QUrl>

AudioPlayer::AudioPlayer(QObject* parent, QString basePath, QDomElement element)
    : TimerControl(parent, element)
{
    const QString file = element.attribute(QStringLiteral("Path"));
    if (file.isEmpty())
        return;
    path = joinPath(basePath, file);
    if (!PathConfinement::allows(path)) {
        VELTRANE_SCENE_UNREADABLE(element, QStringLiteral("sound"), file, path);
        path.clear();
        return;
    }
    // Only regular files, as for every other file a scene names: the backend
    // opens a pipe without a writer for ever, and reads a device without end.
    // Whether a file decodes, Phonon finds out later, on its own; a file that is
    // not there it is given (and fails quietly), as the library's readers are.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        VELTRANE_SCENE_WARNING(
            element,
            QStringLiteral("sound file \"%1\" is not a regular file; the player is silent").arg(file));
        path.clear();
        return;
    }
    if (veltraneScene().isWarningEnabled() && !info.exists())
        SceneLog::unreadable(element, QStringLiteral("sound"), file, path);
}

void AudioPlayer::makeMedia()
{
    if ((mediaObject && audioOutput) || path.isEmpty())
        return;
    // What is left of a pair whose owner went (a player given another scene)
    // is made again.
    mediaPath = Phonon::Path();
    delete mediaObject.data();
    delete audioOutput.data();
    // Scripts reach what lies below the elements of a scene; a player outside
    // every scene is out of their reach anyway.
    QObject* scene = parent();
    while (scene && !qobject_cast<OSGScene*>(scene))
        scene = scene->parent();
    if (!scene)
        scene = this;
    // Made on the caller's thread, the objects belong to the player's, as
    // they did when the player made them itself.
    const bool elsewhere = QThread::currentThread() != thread();
    mediaObject = new Phonon::MediaObject(elsewhere ? nullptr : scene);
    audioOutput = new Phonon::AudioOutput(Phonon::MusicCategory, elsewhere ? nullptr : scene);
    if (elsewhere) {
        for (QObject* object : {static_cast<QObject*>(mediaObject.data()), static_cast<QObject*>(audioOutput.data())}) {
            object->moveToThread(thread());
            object->setParent(scene);
        }
    }
    mediaObject->setObjectName(objectName());
    mediaObject->setCurrentSource(Phonon::MediaSource(QUrl::fromLocalFile(path)));
    audioOutput->setObjectName(objectName());
    mediaPath = Phonon::createPath(mediaObject, audioOutput);
}

// Under the backend's lock, in the order they would go as Qt children of the
// player: the path first (a member), then the media object and the output in
// the order they were made.
AudioPlayer::~AudioPlayer()
{
    const MediaBackend::Lock lock;
    mediaPath = Phonon::Path();
    delete mediaObject.data();
    delete audioOutput.data();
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
    makeMedia();
    if (mediaObject)
        mediaObject->play();
}

void AudioPlayer::stop()
{
    const MediaBackend::Lock lock;
    if (mediaObject)
        mediaObject->stop();
}
