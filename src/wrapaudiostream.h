#pragma once

#include <QIODevice>

#include <osg/AudioStream>
#include <osg/observer_ptr>

#include <functional>

/// Presents a movie's audio stream to QAudioOutput as a readable device. Every
/// read is answered in full: the stream fills the buffer with sound or silence,
/// and once the stream is gone the device delivers silence.
class WrapAudioStream : public QIODevice {
    Q_OBJECT
public:
    /// `stream` is observed, not owned; null gives a device of silence.
    WrapAudioStream(osg::AudioStream* stream, QObject* parent);
    ~WrapAudioStream() override;

    /// Opens the device read-only.
    void start();

    /// Runs `hook` at the start of every read, before the stream is asked for
    /// sound: the moment the output takes a block to write it.
    void setBeforeRead(std::function<void()> hook);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    // The stream belongs to the movie decoder and may be destroyed while the
    // output still pulls; observing it lets a read find out instead of touching
    // freed memory.
    osg::observer_ptr<osg::AudioStream> audioStream;
    std::function<void()> beforeRead;
};
