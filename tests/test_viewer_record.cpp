// veltrane-view --record: the frames and the sound heard, encoded into a movie
// file, read back with ffprobe and ffmpeg.

#include "moviesupport.h"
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
#include <map>
#include <vector>

using testsupport::sceneDocument;
using testsupport::writeFile;
using namespace viewerrun;

namespace {

// Runs the viewer on a small scene of an orange quad and a key-triggered tone, has it record a
// movie, and checks that movie with separate ffprobe and ffmpeg processes. The test writes the
// scene files into a temporary directory, routes the sound through a null sink of its own, and
// runs the viewer once per table row. Each movie then goes through the helpers: stream properties
// as text, still pictures as PNG files, and sound as raw samples. The sink must exist before the
// first run and outlive the last one.
const osg::Vec4 orange(1.0f, 0.5f, 0.0f, 1.0f);

// A 16-bit mono WAV file of a sine tone.
QByteArray toneWav(double seconds, double hz, int rate = 44100)
{
    // The fraction is cut off; 1.5 s at 44100 Hz gives 66150 samples, so 132300 bytes of data.
    const int samples = int(seconds * rate);
    QByteArray data(samples * 2, '\0');
    // The peak of 20000 stays inside the 16-bit range of 32767, and gives an RMS of about 14100,
    // far above the 2000 that the test takes as loud.
    for (int i = 0; i < samples; ++i)
        qToLittleEndian<qint16>(qint16(std::lround(20000.0 * std::sin(2.0 * M_PI * hz * i / rate))),
                                data.data() + 2 * i);
    QByteArray wav("RIFF");
    auto add32 = [&wav](quint32 v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    auto add16 = [&wav](quint16 v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    // The RIFF size counts everything after itself: 4 bytes of "WAVE", 24 of the format chunk, 8
    // of the data chunk's header, then the samples. For 132300 bytes of samples it is 132336.
    add32(36 + data.size());
    wav.append("WAVEfmt ");
    add32(16);
    // The format fields follow in fixed order: PCM, one channel, sample rate, bytes per second,
    // bytes per frame, bits per sample. With 16-bit mono a frame is 2 bytes, hence rate * 2. A
    // change of channels or depth must change all the derived fields together.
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

// Returns the asked entries of one stream as bare key=value lines, the form that field() takes
// apart. Error output is not part of the result, so a missing stream or a failed run shows up as
// absent fields.
QString probe(const QString& file, const QString& stream, const QString& entries)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                              stream, QStringLiteral("-show_entries"), QStringLiteral("stream=") + entries,
                                              QStringLiteral("-of"), QStringLiteral("default=noprint_wrappers=1"), file});
    ffprobe.waitForFinished(30000);
    return QString::fromLocal8Bit(ffprobe.readAllStandardOutput());
}

// The name has to start a line, so that asking for "width" can't match inside a longer key such as
// "coded_width". It goes into the pattern unescaped and so must hold no regular expression
// characters. A missing key gives a null string, which fails the comparisons in the test.
QString field(const QString& text, const QString& name)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("(^|\\n)%1=([^\\n]*)").arg(name)).match(text);
    return match.hasMatch() ? match.captured(2) : QString();
}

// Records `scene` for `seconds` into `movie` with `keys`, playing to `sink`.
Outcome record(const QString& scene, const QString& movie, double seconds, const QString& keys,
               const QString& sink, const QStringList& more = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SINK"), sink);
    return run(QStringList(more) << QStringLiteral("--offscreen") << QStringLiteral("--duration")
                                 << QString::number(seconds) << QStringLiteral("--keys") << keys
                                 << QStringLiteral("--record") << movie << scene,
               environment);
}

// When the last picture of the movie `file` ends, in seconds: its time and one
// frame slot.
double picturesEnd(const QString& file)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                              QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                              QStringLiteral("packet=pts_time"), QStringLiteral("-of"),
                                              QStringLiteral("csv=p=0"), file});
    ffprobe.waitForFinished(30000);
    double last = 0.0;
    for (const QString& line : QString::fromLocal8Bit(ffprobe.readAllStandardOutput()).split(QLatin1Char('\n')))
        last = std::max(last, line.toDouble());
    return last + 1.0 / 60.0;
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
    // Two bytes make a sample, and an odd last byte is dropped. If ffmpeg gave nothing, the vector
    // is empty and the test's check of the length fails.
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = qFromLittleEndian<qint16>(bytes.constData() + 2 * i);
    return samples;
}

// The picture at `seconds` into the movie.
osg::ref_ptr<osg::Image> pictureAt(const QString& file, double seconds, const QString& png)
{
    QProcess ffmpeg;
    // With -ss ahead of -i, ffmpeg seeks in the input before it decodes, and a single frame is
    // then written to `png`.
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
        // The process id keeps the names apart when several test processes use the same sound
        // server at once.
        name = QStringLiteral("veltrane_record_%1").arg(QCoreApplication::applicationPid());
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                              QStringLiteral("sink_name=") + name, QStringLiteral("rate=48000"),
                                              QStringLiteral("channels=2")});
        pactl.waitForFinished(10000);
        // pactl prints the index of the loaded module, which the destructor needs to unload it.
        // Empty output means that the load failed; valid() reports this, and the destructor then
        // has nothing to undo.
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
        // A run ends with the first frame at its time or later, which a slow
        // build (a full screen read back and encoded) draws well after it.
        const double pictures = picturesEnd(movie);
        EXPECT_GE(pictures, seconds - 0.05);
        EXPECT_NEAR(double(sound.size()) / rate, pictures, 0.1);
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
            // The sound player's first sound takes what making its sound
            // objects takes: a few hundred milliseconds, about a second in a
            // sanitizer build.
            EXPECT_LE(firstLoud, 2.0);
        } else {
            EXPECT_LT(loudest, 100.0);
        }
    }
}

// What happens in a run is in its recording when it happens: a key's sound
// from the key on (by what the sound output takes to start it), every one of
// sounds with silences between them, one in the run's last second too; a
// key's picture from its frame on; and a movie playing in the scene runs by
// the clock of the sound heard, with the pictures that go with it.
TEST(ViewerRecord, SoundsAndPicturesAreWhereTheyHappened)
{
    QTemporaryDir dir;
    const osg::Vec4 blue(0.0f, 0.0f, 1.0f, 1.0f);
    writeQuadModel(dir.filePath(QStringLiteral("orange.osgt")), orange);
    writeQuadModel(dir.filePath(QStringLiteral("blue.osgt")), blue);
    writeFile(dir, QStringLiteral("tone.wav"), toneWav(0.2, 1000.0));
    const QString scene = writeFile(dir, QStringLiteral("scene.xml"), sceneDocument(R"(
  <Switch Name="lights">
    <Switch.SetTriggers><KeyTrigger Name="change" Key="KEY_C"/></Switch.SetTriggers>
    <Model Name="day" Path="orange.osgt"/>
    <Model Name="night" Path="blue.osgt" Visible="false"/>
  </Switch>
  <Group Name="sounds">
    <Group.SetTriggers><KeyTrigger Name="toneKey" Key="KEY_T"/></Group.SetTriggers>
    <Group.SetResources><AudioPlayer Name="tone" Path="tone.wav"/></Group.SetResources>
  </Group>
  <OSGStructure.Scripts><Script Path="keys.js"/></OSGStructure.Scripts>)"));
    writeFile(dir, QStringLiteral("keys.js"),
              "sounds.toneKey.keyDown.connect(function () { sounds.tone.stop(); sounds.tone.play(); });\n"
              "lights.change.keyDown.connect(function () {\n"
              "    lights.setStateNode('day', false);\n"
              "    lights.setStateNode('night', true);\n"
              "});\n");
    const PrivateSink sink;
    ASSERT_TRUE(sink.valid());
    const QString movie = dir.filePath(QStringLiteral("keys.mp4"));
    const double presses[] = {0.5, 2.0, 2.7, 3.4};
    constexpr double seconds = 4.0;
    const Outcome outcome = record(scene, movie, seconds, QStringLiteral("0.5:t,1.5:c,2.0:t,2.7:t,3.4:t"),
                                   sink.name, {QStringLiteral("--size"), QStringLiteral("320x240")});
    ASSERT_TRUE(outcome.exited);
    ASSERT_EQ(outcome.status, 0) << outcome.err.toStdString();

    // The tones: one after each press, none elsewhere.
    constexpr int rate = 8000;
    const std::vector<std::int16_t> sound = soundOf(movie, rate);
    EXPECT_NEAR(double(sound.size()) / rate, seconds, 0.2);
    constexpr int window = rate / 100;
    std::vector<double> onsets;
    bool loud = false;
    for (size_t start = 0; start + window <= sound.size(); start += window) {
        double sum = 0.0;
        for (int i = 0; i < window; ++i)
            sum += double(sound[start + i]) * sound[start + i];
        const double rms = std::sqrt(sum / window);
        if (rms > 2000.0 && !loud)
            onsets.push_back(double(start) / rate);
        loud = rms > 2000.0 || (loud && rms > 500.0);
    }
    ASSERT_EQ(onsets.size(), std::size(presses)) << ::testing::PrintToString(onsets);
    for (size_t i = 0; i < onsets.size(); ++i) {
        SCOPED_TRACE(presses[i]);
        // The sound output's own start: a few tens of milliseconds for the
        // player that has played before; its first sound also takes what
        // making its sound objects takes (about a second in a sanitizer
        // build).
        EXPECT_GE(onsets[i], presses[i] - 0.02);
        EXPECT_LE(onsets[i], presses[i] + (i == 0 ? 1.2 : 0.35));
    }

    // The picture changes with the frame of its key.
    for (const auto& at :
         {std::make_pair(1.3, orange), std::make_pair(1.7, blue), std::make_pair(3.9, blue)}) {
        SCOPED_TRACE(at.first);
        osg::ref_ptr<osg::Image> picture =
            pictureAt(movie, at.first, dir.filePath(QStringLiteral("keys-%1.png").arg(at.first)));
        ASSERT_TRUE(picture.valid());
        const osg::Vec4 centre = colourAt(*picture, 0.5, 0.5);
        EXPECT_NEAR(centre.r(), at.second.r(), 0.08f) << describe(centre);
        EXPECT_NEAR(centre.b(), at.second.b(), 0.08f) << describe(centre);
    }
}

TEST(ViewerRecord, AMovieInTheSceneRunsByTheSoundHeard)
{
    QTemporaryDir dir;
    QString errors;
    ASSERT_TRUE(moviesupport::writeCountingMovie(dir.filePath(QStringLiteral("count.avi")), 5, &errors))
        << errors.toStdString();
    const QString scene = writeFile(dir, QStringLiteral("scene.xml"), sceneDocument(R"(
  <ImageSurface Name="screen">
    <ImageSurface.SetTriggers><KeyTrigger Name="m" Key="KEY_M"/></ImageSurface.SetTriggers>
    <ImageSurface.Textures><VideoTexture Name="clip" Path="count.avi"/></ImageSurface.Textures>
  </ImageSurface>
  <OSGStructure.Scripts><Script Path="play.js"/></OSGStructure.Scripts>)"));
    writeFile(dir, QStringLiteral("play.js"), "screen.m.keyDown.connect(screen.clip.play);\n");
    const PrivateSink sink;
    ASSERT_TRUE(sink.valid());
    const QString movie = dir.filePath(QStringLiteral("count.mp4"));
    constexpr double played = 0.5;
    constexpr double seconds = 4.5;
    // A square view on the square surface, which fills it.
    const Outcome outcome = record(
        scene, movie, seconds, QStringLiteral("0.5:m"), sink.name,
        {QStringLiteral("--size"), QStringLiteral("240x240"), QStringLiteral("--fit"), QStringLiteral("0")});
    ASSERT_TRUE(outcome.exited);
    ASSERT_EQ(outcome.status, 0) << outcome.err.toStdString();

    // The number of the movie's picture in the recording at `at`.
    auto shown = [&](double at) {
        osg::ref_ptr<osg::Image> picture =
            pictureAt(movie, at, dir.filePath(QStringLiteral("count-%1.png").arg(at)));
        if (!picture.valid())
            return -1;
        int number = 0;
        for (int bit = 0; bit < 12; ++bit) {
            const osg::Vec4 c = colourAt(*picture, ((bit % 4) + 0.5) / 4.0, 1.0 - ((bit / 4) + 0.5) / 3.0);
            if (c.r() + c.g() + c.b() > 1.5f)
                number |= 1 << bit;
        }
        return number;
    };

    // The seconds of the movie's sound as heard, by its bursts.
    const std::vector<std::int16_t> sound = soundOf(movie, moviesupport::countingRate);
    const std::map<int, double> bursts = moviesupport::numberedBursts(moviesupport::burstOnsets(sound));
    ASSERT_GE(bursts.size(), 3u) << "the movie's sound is not in the recording: " << outcome.err.toStdString();
    const double heardStart = bursts.begin()->second / moviesupport::countingRate;
    // It starts 100 ms after play(), by what the output takes to start it.
    EXPECT_GE(heardStart, played + 0.1 - 0.02);
    EXPECT_LE(heardStart, played + 0.1 + 0.35);

    // The picture runs with the sound heard, from its start to the run's end:
    // the picture of each second's first frame is on when its burst is heard.
    int checked = 0;
    for (const auto& burst : bursts) {
        const double at = burst.second / moviesupport::countingRate;
        if (at > seconds - 0.2)
            continue;
        SCOPED_TRACE(burst.first);
        const int expected = burst.first * moviesupport::countingFps;
        // A picture is on for 40 ms; the recording's frames are 17 ms apart,
        // and the clock may follow the sound by up to 100 ms.
        EXPECT_NEAR(shown(at + 0.02), expected, 3);
        ++checked;
    }
    EXPECT_GE(checked, 3);
    // And between the bursts it keeps running.
    const int early = shown(heardStart + 0.5);
    const int late = shown(seconds - 0.3);
    EXPECT_NEAR(late - early, (seconds - 0.3 - heardStart - 0.5) * moviesupport::countingFps, 4);
}
