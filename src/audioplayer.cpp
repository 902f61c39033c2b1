#include "audioplayer.h"

#include "reading/readablefile.h"
#include "scenelog.h"
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include "platform/mediabackend.h"
#include "soundaudiooutput.h"
#include "soundmediaobject.h"

#include <phonon/MediaSource>
#else
#include "soundplayback.h"
#endif

#include <QFileInfo>
#include <QUrl>

#include <atomic>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// The name by which the process opens again the file behind one of its
// descriptors: the same file, whatever its name has come to mean meanwhile.
const char* const ownDescriptors = "/proc/self/fd";

// Descriptors a player leaves to the rest of the process: its backend's
// objects take two more, and a playing sound its stream on the sound server.
// A process out of them fails in Qt, GLib and GStreamer rather than in a call
// that can say so (hundreds of players under the usual limit of 1024 took half
// a minute to load, in the backend's failures, and left the sound probe
// without descriptors).
constexpr rlim_t descriptorReserve = 64;

// open() gives the lowest free descriptor: every one below `fd` is taken.
bool descriptorsLeft(int fd)
{
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return true;
    return rlim_t(fd) + descriptorReserve < limit.rlim_cur;
}

// The players of the process that hold their backend's objects now.
std::atomic<int> soundsHeld{0};

}  // namespace

int AudioPlayer::soundLimit()
{
    bool ok = false;
    const int limit = qEnvironmentVariableIntValue("VELTRANE_SOUNDS", &ok);
    return ok && limit >= 1 ? limit : 64;
}

AudioPlayer::AudioPlayer(QObject* parent, QString basePath, QDomElement element)
    : TimerControl(parent, element)
{
    const QString file = element.attribute(QStringLiteral("Path"));
    if (file.isEmpty())
        return;
    path = joinPath(basePath, file);
    soundFile = openSound(element, file);
    if (soundFile < 0) {
        path.clear();
        return;
    }
    const int limit = soundLimit();
    int held = soundsHeld.load();
    do {
        if (held >= limit) {
            VELTRANE_SCENE_WARNING(findingsOf(this), element,
                                   QStringLiteral("sound file \"%1\" is not opened: %2 sound players hold "
                                                  "their sounds already (VELTRANE_SOUNDS); the player is silent")
                                       .arg(file)
                                       .arg(limit));
            ::close(soundFile);
            soundFile = -1;
            path.clear();
            return;
        }
    } while (!soundsHeld.compare_exchange_weak(held, held + 1));
    counted = true;
    // Without /proc the backend gets the name, checked here and opened again
    // when the sound plays.
    const QString source = QFileInfo(QLatin1String(ownDescriptors)).isDir()
                               ? QStringLiteral("%1/%2").arg(QLatin1String(ownDescriptors)).arg(soundFile)
                               : path;
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    const MediaBackend::Lock lock;
    mediaObject = new SoundMediaObject(this);
    mediaObject->setCurrentSource(Phonon::MediaSource(QUrl::fromLocalFile(source)));
    audioOutput = new SoundAudioOutput(this);
    mediaPath = Phonon::createPath(mediaObject, audioOutput);
#else
    playback = new SoundPlayback(this, source);
#endif
}

int AudioPlayer::openSound(const QDomElement& element, const QString& file) const
{
    // Checked and opened in one step: a pipe, a device or a link out of a
    // confined folder put in the sound's place never reaches the backend,
    // which is handed the checked descriptor.
    ReadableFile sound(path);
    switch (sound.verdict()) {
    case ReadableFile::Verdict::Readable:
        break;
    case ReadableFile::Verdict::NotRegular:
        VELTRANE_SCENE_WARNING(
            findingsOf(this), element,
            QStringLiteral("sound file \"%1\" is not a regular file; the player is silent").arg(file));
        return -1;
    case ReadableFile::Verdict::Missing:
    case ReadableFile::Verdict::Outside:
    case ReadableFile::Verdict::Unopenable:
        VELTRANE_SCENE_UNREADABLE(findingsOf(this), element, QStringLiteral("sound"), file, path);
        return -1;
    }
    if (!descriptorsLeft(sound.descriptor())) {
        VELTRANE_SCENE_WARNING(findingsOf(this), element,
                               QStringLiteral("sound file \"%1\" is not opened: fewer than %2 file "
                                              "descriptors would be left to the process; the player "
                                              "is silent")
                                   .arg(file)
                                   .arg(int(descriptorReserve)));
        return -1;
    }
    return sound.release();
}

// Under the backend's lock, in the order they would go as Qt children of the
// player: the path first (a member), then the media object and the output in
// the order they were made. The file goes after them.
AudioPlayer::~AudioPlayer()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    {
        const MediaBackend::Lock lock;
        mediaPath = Phonon::Path();
        delete mediaObject.data();
        delete audioOutput.data();
    }
#else
    delete playback.data();
#endif
    if (soundFile >= 0)
        ::close(soundFile);
    if (counted)
        soundsHeld.fetch_sub(1);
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
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    const MediaBackend::Lock lock;
    if (mediaObject)
        mediaObject->play();
#else
    if (playback)
        playback->play();
#endif
}

void AudioPlayer::stop()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    const MediaBackend::Lock lock;
    if (mediaObject)
        mediaObject->stop();
#else
    if (playback)
        playback->stop();
#endif
}
