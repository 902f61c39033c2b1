// SoundProbe: which files hold sound, told by FFmpeg's demuxers from their
// content, and that nothing but a regular file is ever opened.

#include "moviesupport.h"
#include "soundprobe.h"
#include "testsupport.h"

#include <QElapsedTimer>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// `samples` silent 16-bit mono samples at 8 kHz, as a WAV file.
QByteArray wav(int samples)
{
    // For 800 samples the result is a 44-byte header followed by 1600 zero bytes. The "data" tag
    // starts at byte 36, so cutting there leaves a complete format chunk and no sound.
    QByteArray bytes;
    // Appends the low bytes of the value, least significant first, as RIFF needs: put(8000, 4)
    // gives 40 1F 00 00 in hex.
    auto put = [&bytes](quint32 value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.append(char((value >> (8 * i)) & 0xFF));
    };
    bytes += "RIFF";
    // The RIFF size leaves out the eight bytes up to its own end: 36 more header bytes plus two
    // per sample, so 1636 for 800 samples.
    put(36 + 2 * samples, 4);
    bytes += "WAVEfmt ";
    put(16, 4);
    // The format fields must agree with each other: PCM, one channel, 8000 samples a second, hence
    // 16000 bytes a second, 2 bytes a sample and 16 bits.
    put(1, 2);
    put(1, 2);
    put(8000, 4);
    put(16000, 4);
    put(2, 2);
    put(16, 2);
    bytes += "data";
    put(2 * samples, 4);
    bytes.append(QByteArray(2 * samples, '\0'));
    return bytes;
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
    // With -an the AVI gets a picture stream only. Beside talkie.avi it shows that the container
    // type alone doesn't decide the answer.
    ASSERT_TRUE(moviesupport::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      picture, QStringLiteral("-t"), QStringLiteral("0.2"),
                                      QStringLiteral("-an"), QStringLiteral("-c:v"), QStringLiteral("mpeg4"),
                                      dir.filePath(QStringLiteral("silent.avi"))}));
    ASSERT_TRUE(moviesupport::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      picture, QStringLiteral("-frames:v"), QStringLiteral("1"),
                                      dir.filePath(QStringLiteral("picture.png"))}));
    // The PNG's bytes are stored again under a .wav name, so an answer drawn from the extension
    // would fail the picture.wav case.
    QFile png(dir.filePath(QStringLiteral("picture.png")));
    ASSERT_TRUE(png.open(QIODevice::ReadOnly));
    writeFile(dir, QStringLiteral("picture.wav"), png.readAll());
    writeFile(dir, QStringLiteral("sound.wav"), wav(800));
    // "WAVEfmt " without its data chunk.
    writeFile(dir, QStringLiteral("header.wav"), wav(0).left(36) + QByteArray("LIST\xff\xff\xff\x7f", 8));
    writeFile(dir, QStringLiteral("notes.wav"), "milk, eggs, bread\n");
    writeFile(dir, QStringLiteral("empty.wav"), QByteArray());
    writeFile(dir, QStringLiteral("folder.wav/inside"), "x");
    // Nothing in this test opens the pipe for writing, so a plain blocking open for reading would
    // wait on it.
    ASSERT_EQ(mkfifo(dir.filePath(QStringLiteral("pipe.wav")).toLocal8Bit().constData(), 0600), 0);

    // missing.wav is deliberately never created, and folder.wav is the directory that holds the
    // file "inside".
    const struct {
        const char* file;
        bool sound;
    } cases[] = {
        {"sound.wav", true},   {"tone.mp3", true},     {"tone.ogg", true},    {"talkie.avi", true},
        {"silent.avi", false}, {"picture.wav", false}, {"header.wav", false}, {"notes.wav", false},
        {"empty.wav", false},  {"missing.wav", false}, {"folder.wav", false}, {"pipe.wav", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        QElapsedTimer clock;
        // The clock starts afresh for each file, so one slow case can't use up the time of the
        // next.
        clock.start();
        EXPECT_EQ(SoundProbe::holdsSound(dir.filePath(QString::fromLatin1(c.file))), c.sound);
        // A pipe without a writer would block an open for ever.
        EXPECT_LT(clock.elapsed(), 10000);
    }
}

}  // namespace
