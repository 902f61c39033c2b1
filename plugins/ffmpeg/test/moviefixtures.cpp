/*
 * Makes the small movies the tests play and measures what comes out of them. movie() runs the
 * ffmpeg program on a named recipe and, once the file is in the shared temporary folder, returns
 * that file again without another run. open() takes such a path through osgDB with the reader's
 * pseudo-extension added. The remaining helpers turn pictures and sound into comparable numbers,
 * or poll a condition while other threads work.
 */
#include "moviefixtures.h"

#include <gtest/gtest.h>

#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace moviefixtures {

namespace {

// Created on first use and shared by all fixtures of the process; the directory is removed with
// its files when the static is destroyed at exit.
QTemporaryDir& temporary()
{
    static QTemporaryDir dir;
    return dir;
}

QStringList recipe(const QString& name)
{
    const QString tone = QStringLiteral("sine=frequency=440:sample_rate=%1");
    QString ten;
    // Ten equal expressions joined by '|' give aevalsrc ten channels, each a 440 Hz sine at half
    // of full scale.
    for (int i = 0; i < 10; ++i)
        ten += (i ? QStringLiteral("|") : QString()) + QStringLiteral("0.5*sin(440*2*PI*t)");
    const QMap<QString, QStringList> recipes{
        {QStringLiteral("clip.avi"),
         {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
          tone.arg(44100), "-t", "2", "-ac", "2", "-c:v", "mpeg4", "-q:v", "4", "-c:a",
          "libmp3lame"}},
        {QStringLiteral("short.avi"),
         {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
          tone.arg(44100), "-t", "0.6", "-ac", "2", "-c:v", "mpeg4", "-q:v", "4", "-c:a",
          "libmp3lame"}},
        {QStringLiteral("float.ogg"),
         {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
          tone.arg(48000), "-t", "1.5", "-ac", "1", "-c:v", "libtheora", "-c:a", "libvorbis"}},
        {QStringLiteral("left.avi"),
         {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
          tone.arg(44100), "-t", "1.5", "-af", "pan=stereo|c0=c0|c1=0*c0", "-c:v", "mpeg4",
          "-c:a", "pcm_s16le"}},
        {QStringLiteral("silent.avi"),
         {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "1", "-c:v", "mpeg4"}},
        {QStringLiteral("sound.ogg"),
         {"-f", "lavfi", "-i", tone.arg(44100), "-t", "1", "-ac", "2", "-c:a", "libvorbis"}},
        {QStringLiteral("updown.avi"),
         {"-f", "lavfi", "-i",
          "color=c=red:size=64x48:rate=25,drawbox=x=0:y=24:w=64:h=24:color=blue:t=fill", "-t",
          "0.4", "-c:v", "mpeg4", "-q:v", "2"}},
        {QStringLiteral("alpha.mkv"),
         {"-f", "lavfi", "-i", "color=c=red@0.5:size=32x32:rate=25,format=rgba", "-t", "0.2",
          "-c:v", "png"}},
        {QStringLiteral("ten.mkv"),
         {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-f", "lavfi", "-i",
          QStringLiteral("aevalsrc=%1:s=32000").arg(ten), "-t", "1", "-c:v", "mpeg4", "-c:a",
          "pcm_s16le"}},
        {QStringLiteral("huge.avi"),
         {"-f", "lavfi", "-i", "color=c=gray:size=8200x16", "-frames:v", "1", "-c:v", "mjpeg",
          "-pix_fmt", "yuvj420p"}},
    };
    return recipes.value(name);
}

}  // namespace

QString folder()
{
    return temporary().path();
}

QByteArray run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return QByteArray();
    QByteArray out = process.readAllStandardOutput();
    // A null array means failure and an empty one success without output, so a null result of a
    // good run becomes an empty one; movie() tests isNull() only.
    return out.isNull() ? QByteArray("") : out;
}

QString movie(const char* name)
{
    const QString path = folder() + QLatin1Char('/') + QLatin1String(name);
    if (QFileInfo::exists(path))
        return path;
    const QStringList steps = recipe(QLatin1String(name));
    EXPECT_FALSE(steps.isEmpty()) << "no recipe for " << name;
    QStringList arguments{"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    arguments << steps << path;
    const bool made = !run(QStringLiteral("ffmpeg"), arguments).isNull();
    EXPECT_TRUE(made) << "ffmpeg could not make " << name;
    return made ? path : QString();
}

QString writeBytes(const char* name, const QByteArray& bytes)
{
    const QString path = folder() + QLatin1Char('/') + QLatin1String(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    return path;
}

std::string moduleOf(const void* address)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_fname)
        return std::string();
    // Symbolic links are resolved so that two spellings of one module compare equal. With a null
    // second argument realpath() allocates the result, hence the free() below.
    char* resolved = realpath(info.dli_fname, nullptr);
    if (!resolved)
        return info.dli_fname;
    std::string result(resolved);
    free(resolved);
    return result;
}

osg::ref_ptr<osg::ImageStream> open(const QString& path)
{
    // Called for its side effect: the reader is looked up and in place before osgDB picks one by
    // extension.
    reader();
    osg::ref_ptr<osg::Image> image = osgDB::readImageFile((path + QStringLiteral(".ffmpeg")).toStdString());
    return dynamic_cast<osg::ImageStream*>(image.get());
}

uint64_t checksum(const osg::Image* image)
{
    uint64_t hash = 1469598103934665603ull;
    for (int row = 0; row < image->t(); ++row) {
        // Each row is addressed separately, so padding between rows stays out of the hash; a 320
        // pixel row at 24 bits counts 960 bytes.
        const unsigned char* p = image->data(0, row);
        for (unsigned i = 0; i < unsigned(image->s()) * image->getPixelSizeInBits() / 8; ++i)
            hash = (hash ^ p[i]) * 1099511628211ull;
    }
    return hash;
}

Rgb pixel(const osg::Image* image, int s, int row)
{
    const unsigned char* p = image->data(unsigned(s), unsigned(row));
    return Rgb{p[0], p[1], p[2]};
}

bool waitFor(const std::function<bool()>& condition, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // Tested before the deadline, so the condition is evaluated at least once even when
        // `seconds` is 0.
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Polls about every 5 ms and gives up at the first false reading; a lapse that begins and ends
// between two polls goes unnoticed.
bool holdsFor(const std::function<bool()>& condition, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void sleep(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::vector<double> channelOf(const std::vector<int16_t>& samples, int channels, int channel)
{
    std::vector<double> out;
    // Samples are interleaved: channel 1 of 2 reads indices 1, 3, 5 and so on. Dividing by 32768
    // maps them to -1.0 up to just under 1.0.
    for (size_t i = size_t(channel); i < samples.size(); i += size_t(channels))
        out.push_back(samples[i] / 32768.0);
    return out;
}

double goertzel(const std::vector<double>& samples, double frequency, int rate)
{
    const double k = 2.0 * std::cos(2.0 * M_PI * frequency / rate);
    double s1 = 0.0;
    double s2 = 0.0;
    for (double x : samples) {
        const double s0 = x + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    // Dividing by the squared count makes the result independent of length: a sine of amplitude
    // 0.5 at `frequency`, over whole periods, gives about 0.5 * 0.5 / 4 = 0.0625. No samples give
    // 0 rather than a division by zero.
    return samples.empty() ? 0.0 : power / (double(samples.size()) * double(samples.size()));
}

std::vector<int16_t> consume(osg::AudioStream* stream, double seconds)
{
    const size_t frames = size_t(seconds * stream->audioFrequency());
    // One element per channel and frame: 0.5 s of 44100 Hz stereo is 22050 frames, 44100 samples
    // and 88200 bytes, and the stream is asked in bytes.
    std::vector<int16_t> samples(frames * size_t(stream->audioNbChannels()));
    stream->consumeAudioBuffer(samples.data(), samples.size() * sizeof(int16_t));
    return samples;
}

}  // namespace moviefixtures
