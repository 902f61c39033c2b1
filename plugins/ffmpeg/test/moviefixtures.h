#pragma once

#include <osg/AudioStream>
#include <osg/ImageStream>
#include <osg/ref_ptr>

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace osgDB {
class ReaderWriter;
}

namespace moviefixtures {

/// The folder (created once per test binary) that holds the generated movies.
QString folder();

/// Path of the named movie below folder(), made with the ffmpeg tool on first
/// use. Names:
///   "clip.avi"       320x240 testsrc at 25 fps, 2 s, mpeg4 + 440 Hz stereo mp3 at 44.1 kHz
///   "short.avi"      as clip.avi, 0.6 s
///   "float.ogg"      160x120 theora + 440 Hz mono vorbis at 48 kHz (decodes to planar float)
///   "left.avi"       160x120 + 440 Hz on the left channel only (pcm), 1.5 s
///   "silent.avi"     picture only, 1 s
///   "sound.ogg"      440 Hz vorbis stereo at 44.1 kHz, no picture, 1 s
///   "updown.avi"     64x48, red on top, blue below, 0.4 s
///   "alpha.mkv"      32x32 png with alpha, 0.2 s
///   "ten.mkv"        ten channels of 440 Hz pcm at 32 kHz, with a picture, 1 s
///   "huge.avi"       one 8200x16 mjpeg picture
/// Fails the current test (and returns an empty string) if ffmpeg fails.
QString movie(const char* name);

/// Writes `bytes` to `name` below folder(); returns the path.
QString writeBytes(const char* name, const QByteArray& bytes);

/// Runs a program with `arguments`; its standard output, or a null array when
/// it failed.
QByteArray run(const QString& program, const QStringList& arguments);

/// Makes osgDB find the reader (in the build tree through the library's own
/// discovery, see discovery.cpp; the install test has its own) and returns the
/// reader for "ffmpeg", or null.
osgDB::ReaderWriter* reader();

/// The file of the loaded module or program that contains `address`.
std::string moduleOf(const void* address);

/// osgDB::readImageFile(path + ".ffmpeg") as an image stream, or null.
osg::ref_ptr<osg::ImageStream> open(const QString& path);

/// A checksum of the image's pixels.
uint64_t checksum(const osg::Image* image);

/// The pixel at column `s`, row `row` counted from the first row in memory.
struct Rgb {
    int r, g, b;
};
Rgb pixel(const osg::Image* image, int s, int row);

/// Polls `condition` every 5 ms for at most `seconds`; true when it held.
bool waitFor(const std::function<bool()>& condition, double seconds);

/// Polls `condition` every 5 ms for `seconds`; true when it held all that
/// time (false at the first time it does not). For what must not happen.
bool holdsFor(const std::function<bool()>& condition, double seconds);

/// Sleeps `seconds`: for a time that is the behaviour itself (a movie playing
/// for a while, a device's pace); to wait for something, use waitFor().
void sleep(double seconds);

/// Samples of channel `channel` out of interleaved s16 `samples`.
std::vector<double> channelOf(const std::vector<int16_t>& samples, int channels, int channel);

/// Power of `frequency` in `samples` at `rate` (Goertzel), normalised by the
/// number of samples so that it compares across lengths.
double goertzel(const std::vector<double>& samples, double frequency, int rate);

/// Reads `seconds` of sound from `stream` in one call.
std::vector<int16_t> consume(osg::AudioStream* stream, double seconds);

}  // namespace moviefixtures
