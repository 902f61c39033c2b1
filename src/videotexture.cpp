#include "videotexture.h"

#include "platform/osglog.h"
#include "qtaudiosink.h"
#include "reading/readablefile.h"
#include "scenelog.h"
#include "scripting/scriptcall.h"

#include <osg/AudioStream>
#include <osg/ImageStream>

VideoTexture::VideoTexture(QObject* parent, QString basePath, QDomElement element)
    : Texture2D(parent, basePath, element), imageStream(nullptr), control(Control::Stopped)
{
    const QString path = element.attribute(QStringLiteral("Path")) + QStringLiteral(".ffmpeg");
    // The movie reader brings FFmpeg into the process; what FFmpeg says while
    // the scene loads goes with the other readers' messages.
    OsgLog::ffmpegInUse();
    // The read checks the movie that the reader's pseudo-name stands for
    // (ReadGuard::readImage).
    if (loadImage(path))
        imageStream = dynamic_cast<osg::ImageStream*>(image.get());
    else if (!readProblem.isEmpty() && ReadableFile::check(joinPath(basePath, element.attribute(QStringLiteral("Path")))) ==
                                           ReadableFile::Verdict::Readable)
        VELTRANE_SCENE_WARNING(findingsOf(this), element, QStringLiteral("movie file \"%1\" is not used: %2")
                                            .arg(element.attribute(QStringLiteral("Path")), readProblem));
    else
        VELTRANE_SCENE_UNREADABLE(findingsOf(this), element, QStringLiteral("movie"),
                                  element.attribute(QStringLiteral("Path")),
                                  joinPath(basePath, element.attribute(QStringLiteral("Path"))));

    if (imageStream) {
        imageStream->setLoopingMode(osg::ImageStream::NO_LOOPING);
        imageStream->pause();

        const QString playMode = element.attribute(QStringLiteral("PlayMode"));
        if (!playMode.isEmpty())
            setLoopingMode(playMode);

        osg::ImageStream::AudioStreams& audioStreams = imageStream->getAudioStreams();
        if (!audioStreams.empty() && audioStreams.front().valid()) {
            osg::AudioStream* audio = audioStreams.front().get();
            // The audio stream takes the only reference to the sink.
            audio->setAudioSink(new QtAudioSink(audio));
        }
    }

    connect(&pauseTimer, &QTimer::timeout, this, &VideoTexture::finishStop);
    connect(&playTimer, &QTimer::timeout, this, &VideoTexture::hidenplay);
}

// The image, and with it the stream, may live on in the host's graph, where
// nothing would stop it any more: the movie and its sound end with the texture.
// Pausing is enough for the reader to pause its sound sink as well.
VideoTexture::~VideoTexture()
{
    playTimer.stop();
    pauseTimer.stop();
    if (imageStream)
        imageStream->pause();
}

// Pausing first and rewinding then leaves the movie exactly on its first
// picture: the reader shows that picture when it rewinds a paused stream.
void VideoTexture::stopPlayback()
{
    if (!imageStream)
        return;
    playTimer.stop();
    pauseTimer.stop();
    imageStream->pause();
    imageStream->rewind();
    control = Control::Stopped;
}

void VideoTexture::setLoopingMode(QString Mode)
{
    static const QStringList modes = {QStringLiteral("LOOPING"), QStringLiteral("NO_LOOPING")};
    if (!modes.contains(Mode))
        ScriptCall::refuse(this, "setLoopingMode",
                           QStringLiteral("\"%1\" is not a looping mode; the movie loops as before; write %2")
                               .arg(Mode, ScriptCall::oneOf(Mode, modes)));
    if (!imageStream || Mode.isEmpty())
        return;
    if (Mode == QLatin1String("LOOPING"))
        imageStream->setLoopingMode(osg::ImageStream::LOOPING);
    else if (Mode == QLatin1String("NO_LOOPING"))
        imageStream->setLoopingMode(osg::ImageStream::NO_LOOPING);
}

void VideoTexture::play()
{
    if (!imageStream)
        return;
    pauseTimer.stop();
    control = Control::Starting;
    imageStream->rewind();
    playTimer.start(100);
}

// A playing movie plays on from its start until the timed half pauses it; a
// paused one stays paused, so that stopping it makes no sound.
void VideoTexture::stop()
{
    if (!imageStream)
        return;
    playTimer.stop();
    control = Control::Stopping;
    imageStream->rewind();
    pauseTimer.start(100);
}

void VideoTexture::finishStop()
{
    pauseTimer.stop();
    if (!imageStream || control != Control::Stopping)
        return;
    imageStream->pause();
    imageStream->rewind();
    control = Control::Stopped;
}

void VideoTexture::pause()
{
    if (!imageStream)
        return;
    switch (control) {
    case Control::Starting:
        // Paused before it started: a later pause() starts it from there.
        playTimer.stop();
        imageStream->pause();
        control = Control::Paused;
        break;
    case Control::Playing:
        // A movie without looping pauses itself at its end; that one has
        // ended, and resuming would start it over.
        if (imageStream->getStatus() == osg::ImageStream::PLAYING) {
            imageStream->pause();
            control = Control::Paused;
        }
        break;
    case Control::Paused:
        imageStream->play();
        control = Control::Playing;
        break;
    case Control::Stopped:
    case Control::Stopping:
        break;
    }
}

void VideoTexture::hidenplay()
{
    playTimer.stop();
    if (!imageStream)
        return;
    control = Control::Playing;
    imageStream->play();
}
