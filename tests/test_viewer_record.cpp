// veltrane-view --record: the frames and the sound heard, encoded into a movie
// file, read back with ffprobe and ffmpeg.

#include "testsupport.h"
#include "viewerrun.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using testsupport::sceneDocument;
using testsupport::writeFile;
using namespace viewerrun;

namespace {

const osg::Vec4 orange(1.0f, 0.5f, 0.0f, 1.0f);

// A 16-bit mono WAV file of a sine tone.
QByteArray toneWav(double seconds, double hz, int rate = 44100)
{
    const int samples = int(seconds * rate);
    QByteArray data(samples * 2, '\0');
    for (int i = 0; i < samples; ++i)
        qToLittleEndian<qint16>(qint16(std::lround(20000.0 * std::sin(2.0 * M_PI * hz * i / rate))),
                                data.data() + 2 * i);
    QByteArray wav("RIFF");
    auto add32 = [&wav](quint32 v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    auto add16 = [&wav](quint16 v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    add32(36 + data.size());
    wav.append("WAVEfmt ");
    add32(16);
    add16(1);
    add16(1);
    add32(rate);
    add32(rate * 2);
    add16(2);
    add16(16);
    wav.append("data");
    add32(data.size());
    return wav + data;
}

QString probe(const QString& file, const QString& stream, const QString& entries)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                              stream, QStringLiteral("-show_entries"), QStringLiteral("stream=") + entries,
                                              QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1"), file});
    ffprobe.waitForFinished(30000);
    return QString::fromLocal8Bit(ffprobe.readAllStandardOutput());
}

QString field(const QString& text, const QString& name)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("(^|\\n)%1=([^\\n]*)").arg(name)).match(text);
    return match.hasMatch() ? match.captured(2) : QString();
}

// The movie's sound, decoded to mono 16-bit samples at `rate`.
std::vector<std::int16_t> soundOf(const QString& file, int rate)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file,
                                            QStringLiteral("-vn"), QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"),
                                            QString::number(rate), QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-")});
    ffmpeg.waitForFinished(60000);
    const QByteArray bytes = ffmpeg.readAllStandardOutput();
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = qFromLittleEndian<qint16>(bytes.constData() + 2 * i);
    return samples;
}

// The picture at `seconds` into the movie.
osg::ref_ptr<osg::Image> pictureAt(const QString& file, double seconds, const QString& png)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                            QStringLiteral("-ss"), QString::number(seconds), QStringLiteral("-i"), file,
                                            QStringLiteral("-frames:v"), QStringLiteral("1"), png});
    ffmpeg.waitForFinished(60000);
    return readPicture(png);
}

// A null sink of the test's own on the private sound server, so that what
// other tests play is not heard in the movie; unloaded when it goes.
class PrivateSink {
public:
    PrivateSink()
    {
        name = QStringLiteral("veltrane_record_%1").arg(QCoreApplication::applicationPid());
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                              QStringLiteral("sink_name=") + name, QStringLiteral("rate=48000"),
                                              QStringLiteral("channels=2")});
        pactl.waitForFinished(10000);
        module = QString::fromLocal8Bit(pactl.readAllStandardOutput()).trimmed();
    }
    ~PrivateSink()
    {
        if (module.isEmpty())
            return;
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module});
        pactl.waitForFinished(10000);
    }
    bool valid() const { return !module.isEmpty(); }
    QString name;

private:
    QString module;
};


}  // namespace

TEST(ViewerRecord, TheMovieHoldsThePicturesAndTheSoundHeard)
{
    QTemporaryDir dir;
    writeQuadModel(dir.filePath(QStringLiteral("quad.osgt")), orange);
    writeFile(dir, QStringLiteral("tone.wav"), toneWav(1.5, 1000.0));
    const QString scene = writeFile(dir, QStringLiteral("scene.xml"), sceneDocument(R"(
  <Model Name="quad" Path="quad.osgt"/>
  <Group Name="sounds">
    <Group.SetTriggers><KeyTrigger Name="toneKey" Key="KEY_T"/></Group.SetTriggers>
    <Group.SetResources><AudioPlayer Name="tone" Path="tone.wav"/></Group.SetResources>
  </Group>
  <OSGStructure.Scripts><Script Path="tone.js"/></OSGStructure.Scripts>)"));
    writeFile(dir, QStringLiteral("tone.js"), "sounds.toneKey.keyDown.connect(sounds.tone.play);\n");

    const QString fullWidth = QString::number(screenWidth());
    const struct {
        const char* name;
        const char* file;
        QStringList options;
        const char* keys;  // null: none
        bool sound;
        QString width;     // of the movie
    } cases[] = {
        {"a tone played at 0.5 s", "tone.mp4",
         {QStringLiteral("--offscreen"), QStringLiteral("--size"), QStringLiteral("320x240")}, "0.5:t", true,
         QStringLiteral("320")},
        {"nothing played", "silent.mkv",
         {QStringLiteral("--offscreen"), QStringLiteral("--size"), QStringLiteral("320x240")}, nullptr, false,
         QStringLiteral("320")},
        // The movie takes the size of the screen; the window it then becomes
        // is scaled to it.
        {"full screen, then a window", "screen.mp4", {QStringLiteral("--fullscreen")}, "0.6:f", false, fullWidth},
    };
    constexpr double seconds = 2.5;
    const PrivateSink sink;
    ASSERT_TRUE(sink.valid()) << "pactl could not make a null sink; PULSE_SERVER=" << qgetenv("PULSE_SERVER").constData();
    // The scene plays to the private sink, and the viewer records its monitor.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SINK"), sink.name);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString movie = dir.filePath(QLatin1String(c.file));
        QStringList arguments = QStringList(c.options) << QStringLiteral("--duration") << QString::number(seconds)
                                                       << QStringLiteral("--record") << movie;
        if (c.keys)
            arguments << QStringLiteral("--keys") << QLatin1String(c.keys);
        const Outcome outcome = run(arguments << scene, environment);
        ASSERT_TRUE(outcome.exited);
        ASSERT_EQ(outcome.status, 0) << outcome.err.toStdString();

        const QString video = probe(movie, QStringLiteral("v:0"), QStringLiteral("codec_name,width,height,r_frame_rate"));
        EXPECT_EQ(field(video, QStringLiteral("codec_name")), QStringLiteral("h264")) << video.toStdString();
        EXPECT_EQ(field(video, QStringLiteral("width")), c.width);
        EXPECT_EQ(field(video, QStringLiteral("r_frame_rate")), QStringLiteral("60/1"));
        const QString audio = probe(movie, QStringLiteral("a:0"), QStringLiteral("codec_name,sample_rate,channels"));
        EXPECT_EQ(field(audio, QStringLiteral("codec_name")), QStringLiteral("aac")) << audio.toStdString();
        EXPECT_EQ(field(audio, QStringLiteral("channels")), QStringLiteral("2"));

        // The picture is the scene's, all along.
        for (double at : {0.5, 2.0}) {
            osg::ref_ptr<osg::Image> picture =
                pictureAt(movie, at, dir.filePath(QStringLiteral("%1-%2.png").arg(QLatin1String(c.file)).arg(at)));
            ASSERT_TRUE(picture.valid());
            const osg::Vec4 centre = colourAt(*picture, 0.5, 0.5);
            // H.264 at its default quality moves colours a little.
            EXPECT_NEAR(centre.r(), orange.r(), 0.08f) << describe(centre);
            EXPECT_NEAR(centre.g(), orange.g(), 0.08f) << describe(centre);
            EXPECT_NEAR(centre.b(), orange.b(), 0.08f) << describe(centre);
        }

        // The sound lasts as long as the pictures, and the tone is heard from
        // its key on, not before.
        constexpr int rate = 8000;
        const std::vector<std::int16_t> sound = soundOf(movie, rate);
        EXPECT_NEAR(double(sound.size()) / rate, seconds, 0.3);
        constexpr int window = rate / 50;
        double firstLoud = -1.0;
        double loudest = 0.0;
        for (size_t start = 0; start + window <= sound.size(); start += window) {
            double sum = 0.0;
            for (int i = 0; i < window; ++i)
                sum += double(sound[start + i]) * sound[start + i];
            const double rms = std::sqrt(sum / window);
            loudest = std::max(loudest, rms);
            if (firstLoud < 0.0 && rms > 2000.0)
                firstLoud = double(start) / rate;
        }
        if (c.sound) {
            ASSERT_GE(firstLoud, 0.0) << "no tone in the movie; loudest " << loudest;
            EXPECT_GE(firstLoud, 0.45);
            // The sound player's own start takes a few hundred milliseconds.
            EXPECT_LE(firstLoud, 1.4);
        } else {
            EXPECT_LT(loudest, 100.0);
        }
    }
}
