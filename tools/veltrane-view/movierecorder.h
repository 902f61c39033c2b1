#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace osg {
class Image;
}
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

/// Writes a movie through FFmpeg's libraries: the viewer's pictures as H.264
/// (MPEG-4 part 2 when no H.264 encoder is there) and the sound as AAC, in the
/// container that the file's extension names (.mp4, .mkv, .mov).
///
/// Pictures are timed by the frame clock: each goes to the frame slot of the
/// time it was shown, so that a slow frame repeats the previous picture for
/// longer instead of shortening the movie, and the picture stays with the
/// sound. Sound is timed by its samples, counted from the start of the clock.
/// Not thread-safe: call it from one thread.
class MovieRecorder {
public:
    MovieRecorder();
    ~MovieRecorder();
    MovieRecorder(const MovieRecorder&) = delete;
    MovieRecorder& operator=(const MovieRecorder&) = delete;

    /// Why FFmpeg cannot write a movie at `path` (no container for its
    /// extension), or an empty string.
    static QString formatProblem(const QString& path);

    /// Creates the file for pictures of `width` x `height` pixels (an odd
    /// size one less) at `framesPerSecond`, and sound of
    /// `sampleRate` Hz in `channels` channels of 16-bit samples. False with
    /// `error` set when it cannot.
    bool open(const QString& path, int width, int height, int framesPerSecond, int sampleRate,
              int channels, QString* error);

    /// Adds the picture shown from `seconds` on: RGB, rows bottom first, as
    /// osg::Image::readPixels leaves them, scaled to the movie's size when it
    /// has another. A picture for the slot of the one before is dropped.
    void addPicture(const osg::Image& image, double seconds);

    /// Adds interleaved 16-bit samples following those added before.
    void addSound(const QByteArray& samples);

    /// Adds silence until the sound lasts `seconds`.
    void padSound(double seconds);

    /// The samples (one for every channel) added so far.
    int64_t soundSamples() const { return samplesAdded; }

    /// Flushes the encoders and closes the file. False with `error` set when
    /// writing failed at some point.
    bool finish(QString* error);

private:
    bool encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame);
    void encodeSoundFrames(bool flush);
    void close();

    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVFrame* picture = nullptr;
    AVFrame* soundFrame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;  // for the last picture's size
    int width = 0;
    int height = 0;
    int channels = 0;
    int sampleRate = 0;
    int64_t lastSlot = -1;
    int64_t samplesEncoded = 0;
    int64_t samplesAdded = 0;
    QByteArray pendingSound;  // interleaved 16-bit samples not yet encoded
    QString failure;          // the first write error
};
