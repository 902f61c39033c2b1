// SoundProbe: which files hold sound, told by FFmpeg's demuxers from their
// content, and that nothing but a regular file is ever opened.

#include "moviesupport.h"
#include "reading/soundprobe.h"
#include "testsupport.h"

#include <QElapsedTimer>

#include "libavformat/version_major.h"
#include "libavutil/macros.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// `samples` silent 16-bit samples at 8 kHz, as a WAV file: encoding `tag`,
// `channels` channels, and `between` (whole chunks) between the format chunk
// and the data chunk.
QByteArray wav(int samples, quint32 tag = 1, quint32 channels = 1, const QByteArray& between = QByteArray())
{
    QByteArray bytes;
    auto put = [&bytes](quint32 value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.append(char((value >> (8 * i)) & 0xFF));
    };
    bytes += "RIFF";
    put(quint32(36 + between.size() + 2 * samples), 4);
    bytes += "WAVEfmt ";
    put(16, 4);
    put(tag, 2);
    put(channels, 2);
    put(8000, 4);
    put(16000 * channels, 4);
    put(2 * channels, 2);
    put(16, 2);
    bytes += between;
    bytes += "data";
    put(quint32(2 * samples), 4);
    bytes.append(QByteArray(2 * samples, '\0'));
    return bytes;
}

bool inProcess(const char* library)
{
    void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

TEST(SoundProbe, FilesThatHoldSoundAndFilesThatDoNot)
{
    QTemporaryDir dir;
    const QString sine = QStringLiteral("sine=frequency=440:sample_rate=44100");
    const QString picture = QStringLiteral("testsrc=size=64x48:rate=25");
    ASSERT_TRUE(moviesupport::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      sine, QStringLiteral("-t"), QStringLiteral("0.2"),
                                      dir.filePath(QStringLiteral("tone.mp3"))}));
    ASSERT_TRUE(
        moviesupport::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), sine,
                              QStringLiteral("-t"), QStringLiteral("0.2"), QStringLiteral("-c:a"),
                              QStringLiteral("libvorbis"), dir.filePath(QStringLiteral("tone.ogg"))}));
    ASSERT_TRUE(moviesupport::writeMovie(dir.filePath(QStringLiteral("talkie.avi")), picture, 0.2));
    ASSERT_TRUE(moviesupport::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      picture, QStringLiteral("-t"), QStringLiteral("0.2"),
                                      QStringLiteral("-an"), QStringLiteral("-c:v"), QStringLiteral("mpeg4"),
                                      dir.filePath(QStringLiteral("silent.avi"))}));
    ASSERT_TRUE(moviesupport::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      picture, QStringLiteral("-frames:v"), QStringLiteral("1"),
                                      dir.filePath(QStringLiteral("picture.png"))}));
    QFile png(dir.filePath(QStringLiteral("picture.png")));
    ASSERT_TRUE(png.open(QIODevice::ReadOnly));
    writeFile(dir, QStringLiteral("picture.wav"), png.readAll());
    writeFile(dir, QStringLiteral("sound.wav"), wav(800));
    // "WAVEfmt " without its data chunk.
    writeFile(dir, QStringLiteral("header.wav"), wav(0).left(36) + QByteArray("LIST\xff\xff\xff\x7f", 8));
    // A list chunk of odd length (padded) before the data; an encoding FFmpeg
    // does not know (0x1234); the data chunk longer than the file.
    writeFile(dir, QStringLiteral("listed.wav"), wav(800, 1, 2, QByteArray("LIST\x03\0\0\0abc\0", 12)));
    writeFile(dir, QStringLiteral("unknown.wav"), wav(800, 0x1234));
    writeFile(dir, QStringLiteral("cut.wav"), wav(800).left(44 + 100));
    writeFile(dir, QStringLiteral("notes.wav"), "milk, eggs, bread\n");
    writeFile(dir, QStringLiteral("empty.wav"), QByteArray());
    writeFile(dir, QStringLiteral("folder.wav/inside"), "x");
    ASSERT_EQ(mkfifo(dir.filePath(QStringLiteral("pipe.wav")).toLocal8Bit().constData(), 0600), 0);

    const struct {
        const char* file;
        bool sound;
    } cases[] = {
        {"sound.wav", true},    {"tone.mp3", true},     {"tone.ogg", true},    {"talkie.avi", true},
        {"listed.wav", true},   {"cut.wav", true},      {"silent.avi", false}, {"picture.wav", false},
        {"header.wav", false},  {"unknown.wav", false}, {"notes.wav", false},  {"empty.wav", false},
        {"missing.wav", false}, {"folder.wav", false},  {"pipe.wav", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(SoundProbe::holdsSound(dir.filePath(QString::fromLatin1(c.file))), c.sound);
        // A pipe without a writer would block an open for ever.
        EXPECT_LT(clock.elapsed(), 10000);
    }
}

// Plain WAVE files are told from their chunks: probing them leaves FFmpeg out
// of the process; the first file that is no such WAVE brings it in. (Every
// test of this file runs in a process of its own.)
TEST(SoundProbe, WaveFilesAreToldWithoutFFmpeg)
{
    const char* const format = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);
    ASSERT_FALSE(inProcess(format)) << "the test itself brought FFmpeg in";
    QTemporaryDir dir;
    const struct {
        const char* file;
        QByteArray bytes;
    } waves[] = {
        {"mono.wav", wav(800)},
        {"stereo.wav", wav(800, 1, 2)},
        {"listed.wav", wav(800, 1, 2, QByteArray("LIST\x03\0\0\0abc\0", 12))},
    };
    for (const auto& w : waves) {
        SCOPED_TRACE(w.file);
        EXPECT_TRUE(SoundProbe::holdsSound(writeFile(dir, QString::fromLatin1(w.file), w.bytes)));
        EXPECT_FALSE(inProcess(format));
    }
    EXPECT_FALSE(SoundProbe::holdsSound(writeFile(dir, QStringLiteral("unknown.wav"), wav(800, 0x1234))));
    EXPECT_TRUE(inProcess(format));
}

}  // namespace
