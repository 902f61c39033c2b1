#include "soundplayback.h"

#include "platform/osglog.h"
#include "qtaudiosink.h"
#include "reading/readguard.h"
#include "scripting/scriptobject.h"

#include <osg/AudioStream>

SoundPlayback::SoundPlayback(QObject* parent, const QString& source) : QObject(parent), source(source)
{
    ended.setInterval(checkMs);
    connect(&ended, &QTimer::timeout, this, &SoundPlayback::check);
}

SoundPlayback::~SoundPlayback()
{
    release();
}

bool SoundPlayback::event(QEvent* event)
{
    if (ScriptObject::refuseDeletion(this, event))
        return true;
    return QObject::event(event);
}

void SoundPlayback::play()
{
    if (isPlaying())
        return;
    release();
    OsgLog::ffmpegInUse();
    const osg::ref_ptr<osg::Image> image = ReadGuard::readImage(source + QStringLiteral(".ffmpeg"));
    stream = dynamic_cast<osg::ImageStream*>(image.get());
    if (!stream)
        return;
    stream->setLoopingMode(osg::ImageStream::NO_LOOPING);
    osg::ImageStream::AudioStreams& tracks = stream->getAudioStreams();
    if (tracks.empty() || !tracks.front().valid()) {
        // Nothing to hear: the stream is not kept running.
        release();
        return;
    }
    osg::AudioStream* track = tracks.front().get();
    // The track takes the only reference to the sink.
    track->setAudioSink(new QtAudioSink(track));
    stream->play();
    ended.start();
}

void SoundPlayback::stop()
{
    release();
}

bool SoundPlayback::isPlaying() const
{
    return stream && stream->getStatus() == osg::ImageStream::PLAYING;
}

void SoundPlayback::check()
{
    if (isPlaying()) {
        endedChecks = 0;
        return;
    }
    if (++endedChecks >= tailChecks)
        release();
}

// quit() ends the decoder's thread, which stops the sink; the sink goes with
// the stream's last reference, waiting for its own thread.
void SoundPlayback::release()
{
    ended.stop();
    endedChecks = 0;
    if (!stream)
        return;
    stream->quit(true);
    stream = nullptr;
}
