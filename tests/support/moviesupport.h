#pragma once

// Movies played through the whole library: fixtures made with the ffmpeg tool,
// the off-screen host that draws them (offscreenhost.h), and a look at the
// process's threads.

#include "offscreenhost.h"
#include "testsupport.h"
#include "texture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <osg/GraphicsContext>
#include <osg/Image>
#include <osg/ImageStream>
#include <osg/Texture2D>
#include <osg/Viewport>
#include <osgDB/Registry>
#include <osgViewer/Viewer>

#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace moviesupport {

/// Runs the ffmpeg tool with `arguments` (output file last); false when it
/// fails. Quiet unless it fails.
inline bool ffmpeg(const QStringList& arguments, QString* errors = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{QStringLiteral("-y"), QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
                              QStringLiteral("error")} +
                      arguments);
    if (!process.waitForStarted(5000))
        return false;
    process.waitForFinished(120000);
    if (errors)
        *errors = QString::fromLocal8Bit(process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

/// A movie of `seconds` at 25 pictures a second whose pictures come from the
/// lavfi graph `video` and whose sound is a 440 Hz sine at 44.1 kHz, mpeg4 and
/// mp3 in an AVI file.
inline bool writeMovie(const QString& path, const QString& video, double seconds, QString* errors = nullptr)
{
    return ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), video,
                   QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("sine=frequency=440:sample_rate=44100"), QStringLiteral("-t"),
                   QString::number(seconds), QStringLiteral("-c:v"), QStringLiteral("mpeg4"),
                   QStringLiteral("-q:v"), QStringLiteral("2"), QStringLiteral("-c:a"),
                   QStringLiteral("libmp3lame"), path},
                  errors);
}

/// The file of the module that provides osgDB's reader for ".ffmpeg" (found
/// through its vtable), empty when there is none. Ask after a scene was loaded:
/// loading puts the library's own reader folder first.
inline std::string ffmpegReaderModule()
{
    osgDB::ReaderWriter* reader = osgDB::Registry::instance()->getReaderWriterForExtension("ffmpeg");
    Dl_info info{};
    if (!reader || dladdr(*reinterpret_cast<void* const*>(reader), &info) == 0 || !info.dli_fname)
        return std::string();
    char* resolved = realpath(info.dli_fname, nullptr);
    if (!resolved)
        return info.dli_fname;
    std::string result(resolved);
    free(resolved);
    return result;
}

using testsupport::spinUntil;

/// The movie behind a video texture element, or null.
inline osg::ImageStream* streamOf(QObject* texture)
{
    auto* element = qobject_cast<Texture*>(texture);
    if (!element)
        return nullptr;
    auto* attribute = dynamic_cast<osg::Texture2D*>(element->getTextureAttribute());
    return attribute ? dynamic_cast<osg::ImageStream*>(attribute->getImage()) : nullptr;
}

/// Threads of this process, all of them or those whose name is `name` (a QThread
/// is named after its class unless it has an object name).
inline int threadCount(const char* name = nullptr)
{
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (!name)
        return tasks.size();
    int n = 0;
    for (const QString& task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            ++n;
    }
    return n;
}

// The host the movie tests draw with, and its colours.
using Host = testsupport::OffscreenHost;
using testsupport::near;
using testsupport::Rgb;
using testsupport::show;

// A movie for measuring how the picture keeps to the sound: every picture
// shows its own number, and every second of sound begins with a burst.

constexpr int countingFps = 25;
constexpr int countingRate = 44100;
constexpr double burstAmplitude = 0.4 * 32767;

/// `seconds` of 160x120 pictures at 25 a second, mpeg4, each showing its
/// number n in a 4 x 3 grid of blocks: bit b is the block in column b % 4, row
/// b / 4 (from the top), white for one. The sound, mono PCM at 44.1 kHz (no
/// codec delay to shift it), is a 440 Hz tone at 0.4 of full scale whose first
/// 50 ms in every second are 1 kHz instead.
inline bool writeCountingMovie(const QString& path, int seconds, QString* errors = nullptr)
{
    return ffmpeg(
        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("color=c=black:s=160x120:r=%1:d=%2,format=gray,"
                        "geq=lum='255*mod(floor(N/pow(2\\,floor(X/40)+4*floor(Y/40)))\\,2)'")
             .arg(countingFps)
             .arg(seconds),
         QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("aevalsrc='0.4*sin(2*PI*440*t)*gte(mod(t\\,1)\\,0.05)+"
                        "0.4*sin(2*PI*1000*t)*lt(mod(t\\,1)\\,0.05)':s=%1:d=%2")
             .arg(countingRate)
             .arg(seconds),
         QStringLiteral("-t"), QString::number(seconds), QStringLiteral("-c:v"), QStringLiteral("mpeg4"),
         QStringLiteral("-q:v"), QStringLiteral("2"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
         QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), path},
        errors);
}

/// The picture number a counting movie shows in `host`, whose view is exactly
/// the image surface (x in [-0.5, 0.5], z in [0, 1]).
inline int countShown(const Host& host)
{
    int number = 0;
    for (int bit = 0; bit < 12; ++bit) {
        const double x = -0.5 + ((bit % 4) + 0.5) / 4.0;
        const double z = 1.0 - ((bit / 4) + 0.5) / 3.0;
        const Rgb c = host.at(x, z);
        if (c.r + c.g + c.b > 3 * 128)
            number |= 1 << bit;
    }
    return number;
}

/// The amplitude of the sine component at `hz` in `count` samples (Goertzel).
inline double amplitudeAt(const std::int16_t* samples, int count, double hz, int rate = countingRate)
{
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * hz / rate);
    double s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < count; ++i) {
        const double s = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / count;
}

/// Sample positions where a counting movie's 1 kHz burst begins: its amplitude
/// over a 10 ms window rises past half the burst's, which it does when half the
/// window holds the burst. Bursts are a second apart; a rise within half a
/// second of the last one belongs to the same burst.
inline std::vector<double> burstOnsets(const std::vector<std::int16_t>& samples)
{
    const int window = countingRate / 100;
    const int hop = countingRate / 2000;
    std::vector<double> onsets;
    double last = -1e12;
    bool above = false;
    for (size_t i = 0; i + size_t(window) <= samples.size(); i += size_t(hop)) {
        const bool now = amplitudeAt(samples.data() + i, window, 1000.0) > burstAmplitude / 2;
        if (now && !above && double(i) - last > countingRate / 2.0) {
            onsets.push_back(double(i) + window / 2.0);
            last = double(i);
        }
        above = now;
    }
    return onsets;
}

/// Bursts numbered by the second of the movie they start: the first one found
/// is second `firstSecond`, the others go by their distance from it.
inline std::map<int, double> numberedBursts(const std::vector<double>& onsets, int firstSecond = 0)
{
    std::map<int, double> seconds;
    if (onsets.empty())
        return seconds;
    for (double onset : onsets)
        seconds.emplace(firstSecond + int(std::lround((onset - onsets.front()) / countingRate)), onset);
    return seconds;
}

}  // namespace moviesupport
