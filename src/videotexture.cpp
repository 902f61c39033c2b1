#include "videotexture.h"

#include "qtaudiosink.h"
#include "scenelog.h"

#include <osg/AudioStream>
#include <osg/ImageStream>

VideoTexture::VideoTexture(QObject* parent, QString basePath, QDomElement element)
    : Texture2D(parent, basePath, element), imageStream(nullptr), stopped(true)
{
    const QString path = element.attribute(QStringLiteral("Path")) + QStringLiteral(".ffmpeg");
    if (loadImage(path))
        imageStream = dynamic_cast<osg::ImageStream*>(image.get());
    else
        VELTRANE_SCENE_UNREADABLE(element, QStringLiteral("movie"), element.attribute(QStringLiteral("Path")),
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

    connect(&pauseTimer, &QTimer::timeout, this, &VideoTexture::pause);
    connect(&playTimer, &QTimer::timeout, this, &VideoTexture::hidenplay);
}

VideoTexture::~VideoTexture() = default;

void VideoTexture::stopPlayback()
{
    if (!imageStream)
        return;
    imageStream->rewind();
    imageStream->pause();
}

void VideoTexture::setLoopingMode(QString Mode)
{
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
    stopped = false;
    imageStream->rewind();
    playTimer.start(100);
}

void VideoTexture::stop()
{
    if (!imageStream)
        return;
    // pause() toggles; a stopped movie is paused already, so it is set playing
    // first for the timed toggle to pause it on the first frame.
    if (stopped)
        imageStream->play();
    imageStream->rewind();
    stopped = true;
    pauseTimer.start(100);
}

void VideoTexture::pause()
{
    pauseTimer.stop();
    if (!imageStream)
        return;
    // Goes by the status the stream reports now; a decoder thread may not have
    // carried out the last request yet.
    if (imageStream->getStatus() == osg::ImageStream::PAUSED)
        imageStream->play();
    else
        imageStream->pause();
}

void VideoTexture::hidenplay()
{
    playTimer.stop();
    if (!imageStream)
        return;
    stopped = false;
    imageStream->play();
}
