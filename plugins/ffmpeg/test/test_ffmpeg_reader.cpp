// The movie reader as osgDB sees it: which names it takes, what it returns for
// good, bad and hostile files, and where it was loaded from.
#include "moviefixtures.h"

#include <gtest/gtest.h>

#include <osg/AudioStream>
#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <osg/Notify>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>
#include <mutex>

using namespace moviefixtures;

namespace {

// Asks the plugin directly rather than through osgDB::readImageFile(), so a test sees the plugin's
// own status. Without a plugin the answer is FILE_NOT_HANDLED, the same status as for a name it
// does not take.
osgDB::ReaderWriter::ReadResult readThrough(const std::string& name,
                                            const osgDB::Options* options = nullptr)
{
    osgDB::ReaderWriter* rw = reader();
    if (!rw)
        return osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED;
    return rw->readImage(name, options);
}

// An unreadable file gives an empty array, not a failure; the caller has to check the size.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Collects what osg::notify is given while it exists.
class NotifyCapture : public osg::NotifyHandler {
public:
    // The reads run on a std::async thread while the test thread calls taken(), so both sides lock
    // the mutex.
    void notify(osg::NotifySeverity, const char* message) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        text += message;
    }
    // Hands over the text and leaves it empty, so each call returns only what was said since the
    // one before.
    std::string taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::string all;
        all.swap(text);
        return all;
    }

private:
    std::mutex mutex;
    std::string text;
};

// A FIFO below folder() that nothing writes to: opening it for reading blocks.
QString fifo(const char* name)
{
    const QString path = folder() + QLatin1Char('/') + QLatin1String(name);
    // folder() is shared by the whole test binary, and mkfifo() fails on a name that exists, so a
    // FIFO made earlier is used again.
    if (!QFileInfo::exists(path)) {
        EXPECT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }
    return path;
}

// Lets whatever is blocked opening `path` for reading go on: a writer opens
// it and closes it again, so the reader sees the end at once.
void releaseFifo(const QString& path)
{
    // With O_NONBLOCK, opening a FIFO for writing fails at once when nobody is reading it, instead
    // of blocking the test in turn. In that case fd is negative and there is nothing to close.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0)
        ::close(fd);
}

}  // namespace

TEST(FFmpegReader, IsTheModuleBuiltInThisTree)
{
    osgDB::ReaderWriter* rw = reader();
    ASSERT_NE(rw, nullptr);
    // The vtable lives in the module that defines the class.
    const void* vtable = *reinterpret_cast<void* const*>(rw);
    // Compares whole paths, so a reader of the same name loaded from another folder, such as a
    // system-wide OSG, fails here.
    EXPECT_EQ(moduleOf(vtable), VELTRANE_FFMPEG_MODULE);
    EXPECT_TRUE(rw->acceptsExtension("ffmpeg"));
    EXPECT_FALSE(rw->acceptsExtension("avi"));
}

TEST(FFmpegReader, LibraryPathStartsWithTheBuildTreePlugins)
{
    // Called for its side effect: finding the reader puts the plugin folder on the library path.
    // The test then holds even when it runs alone.
    reader();
    const osgDB::FilePathList& list = osgDB::Registry::instance()->getLibraryFilePathList();
    ASSERT_FALSE(list.empty());
    // getFilePath() drops the last part of a path, so two calls go from
    // /b/plugins/osgPlugins-1/osgdb_ffmpeg.so to /b/plugins. The list holds that folder, not the
    // versioned one.
    const std::string module = VELTRANE_FFMPEG_MODULE;
    // <build>/plugins/osgPlugins-<version>/osgdb_ffmpeg.so
    const std::string plugins = osgDB::getFilePath(osgDB::getFilePath(module));
    EXPECT_EQ(list.front(), plugins);
    // The tests of this binary share one registry and call reader() many times; the folder must
    // not be added again each time.
    EXPECT_EQ(std::count(list.begin(), list.end(), plugins), 1);
}

TEST(FFmpegReader, ResultsByName)
{
    const QString clip = movie("clip.avi");
    ASSERT_FALSE(clip.isEmpty());
    QFile::copy(clip, folder() + "/upper.avi");
    // A folder with a movie's name: the path exists, yet the reader must answer as for a missing
    // file.
    QDir(folder()).mkpath("folder.avi");
    QByteArray noise(64 * 1024, '\0');
    // The fixed seed gives the same 64 KiB on every run, so a failure can be repeated.
    QRandomGenerator generator(7);
    for (char& c : noise)
        c = char(generator.bounded(256));
    writeBytes("random.avi", noise);
    writeBytes("empty.avi", QByteArray());
    writeBytes("text.avi", QByteArray("this is not a movie\n").repeated(100));
    const QString huge = movie("huge.avi");
    ASSERT_FALSE(huge.isEmpty());

    using Status = osgDB::ReaderWriter::ReadResult::ReadStatus;
    const std::string dir = folder().toStdString();
    // The statuses separate three stages: FILE_NOT_HANDLED when the name is not the reader's,
    // FILE_NOT_FOUND when no regular file is left after taking off ".ffmpeg", and
    // ERROR_IN_READING_FILE when the file is there but gives no movie. The huge picture is 8200
    // wide, just 8 over the limit.
    struct {
        const char* name;
        std::string file;
        Status expected;
    } cases[] = {
        {"a movie", dir + "/clip.avi.ffmpeg", Status::FILE_LOADED},
        {"pseudo-extension in capitals", dir + "/upper.avi.FFMPEG", Status::FILE_LOADED},
        {"no pseudo-extension", dir + "/clip.avi", Status::FILE_NOT_HANDLED},
        {"another extension", dir + "/clip.avi.png", Status::FILE_NOT_HANDLED},
        {"bare pseudo-extension", ".ffmpeg", Status::FILE_NOT_HANDLED},
        {"folder and bare pseudo-extension", dir + "/.ffmpeg", Status::FILE_NOT_HANDLED},
        {"missing file", dir + "/missing.avi.ffmpeg", Status::FILE_NOT_FOUND},
        {"a folder", dir + "/folder.avi.ffmpeg", Status::FILE_NOT_FOUND},
        {"random bytes", dir + "/random.avi.ffmpeg", Status::ERROR_IN_READING_FILE},
        {"empty file", dir + "/empty.avi.ffmpeg", Status::ERROR_IN_READING_FILE},
        {"text", dir + "/text.avi.ffmpeg", Status::ERROR_IN_READING_FILE},
        {"picture wider than 8192", dir + "/huge.avi.ffmpeg", Status::ERROR_IN_READING_FILE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        osgDB::ReaderWriter::ReadResult result = readThrough(c.file);
        EXPECT_EQ(result.status(), c.expected);
        if (c.expected == Status::FILE_LOADED)
            EXPECT_NE(dynamic_cast<osg::ImageStream*>(result.getImage()), nullptr);
        else
            EXPECT_EQ(result.getImage(), nullptr);
    }
}

TEST(FFmpegReader, FindsRelativeNamesThroughTheDataPath)
{
    ASSERT_FALSE(movie("clip.avi").isEmpty());
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    options->getDatabasePathList().push_back(folder().toStdString());
    osgDB::ReaderWriter::ReadResult result = readThrough("clip.avi.ffmpeg", options.get());
    EXPECT_TRUE(result.success());
    // The counter-check: the same name without the options is not found, so the read above
    // succeeded through the database path and not through the working directory.
    EXPECT_EQ(readThrough("clip.avi.ffmpeg").status(),
              osgDB::ReaderWriter::ReadResult::FILE_NOT_FOUND);
}

TEST(FFmpegReader, OpensPausedOnTheFirstPicture)
{
    struct {
        const char* name;
        int width, height;
        GLenum format;
        unsigned audioStreams;
        double length, frameRate;
    } cases[] = {
        {"clip.avi", 320, 240, GL_RGB, 1, 2.0, 25.0},
        {"float.ogg", 160, 120, GL_RGB, 1, 1.5, 25.0},
        {"silent.avi", 320, 240, GL_RGB, 0, 1.0, 25.0},
        {"alpha.mkv", 32, 32, GL_RGBA, 0, 0.2, 25.0},
        {"ten.mkv", 64, 48, GL_RGB, 1, 1.0, 25.0},
        // No picture: one black pixel, and the sound.
        {"sound.ogg", 1, 1, GL_RGB, 1, 1.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = movie(c.name);
        ASSERT_FALSE(path.isEmpty());
        osg::ref_ptr<osg::ImageStream> stream = open(path);
        ASSERT_TRUE(stream.valid());
        EXPECT_EQ(stream->s(), c.width);
        EXPECT_EQ(stream->t(), c.height);
        EXPECT_EQ(stream->getPixelFormat(), c.format);
        EXPECT_EQ(stream->getDataType(), GLenum(GL_UNSIGNED_BYTE));
        // The first picture is there before any play() or update().
        EXPECT_NE(stream->data(), nullptr);
        EXPECT_EQ(stream->getStatus(), osg::ImageStream::PAUSED);
        EXPECT_EQ(stream->getAudioStreams().size(), c.audioStreams);
        // The tolerance is wide because containers round their durations to whole frames or
        // packets: float.ogg may report from 1.35 to 1.65 s.
        EXPECT_NEAR(stream->getLength(), c.length, 0.15);
        EXPECT_NEAR(stream->getFrameRate(), c.frameRate, 0.01);
        EXPECT_NEAR(stream->getCurrentTime(), 0.0, 1e-6);
        // OSG textures install the callback that calls update() only for images that ask for it;
        // with false here the update traversal would not drive the movie.
        EXPECT_TRUE(stream->requiresUpdateCall());
    }
}

TEST(FFmpegReader, PicturesAreTopRowFirst)
{
    const QString path = movie("updown.avi");
    ASSERT_FALSE(path.isEmpty());
    osg::ref_ptr<osg::ImageStream> stream = open(path);
    ASSERT_TRUE(stream.valid());
    EXPECT_EQ(stream->getOrigin(), osg::Image::TOP_LEFT);
    // Row 4 lies in the red upper half and row 48 - 5 = 43 in the blue lower half, both away from
    // the border at 24, where colours may blend. The limits of 200 and 60 leave room for colour
    // conversion.
    const Rgb top = pixel(stream.get(), 32, 4);
    const Rgb bottom = pixel(stream.get(), 32, stream->t() - 5);
    EXPECT_GT(top.r, 200);
    EXPECT_LT(top.b, 60);
    EXPECT_GT(bottom.b, 200);
    EXPECT_LT(bottom.r, 60);
}

TEST(FFmpegReader, DamagedFilesOpenOrFailButPlayToTheirEnd)
{
    const QString clip = movie("short.avi");
    ASSERT_FALSE(clip.isEmpty());
    const QByteArray good = fileBytes(clip);
    // Also catches a file that could not be read, whose bytes come back empty, and keeps the
    // 2048-byte cut below a real cut.
    ASSERT_GT(good.size(), 4096);

    // Bytes 0 to 11 stay as they are: the RIFF tag, the size and the AVI type. The file is still
    // recognised as an AVI, and the damage hits the parsing of its headers.
    QByteArray brokenHeader = good;
    for (int i = 12; i < 400; ++i)
        brokenHeader[i] = char(0xAA);
    QByteArray corruptMiddle = good;
    QRandomGenerator generator(11);
    for (int i = good.size() / 3; i < good.size() / 3 + 8192; ++i)
        corruptMiddle[i] = char(generator.bounded(256));
    // Leaves the first 2048 bytes alone, then changes one byte in every 997, at 2048, 3045, 4042
    // and so on. XOR with a value other than zero changes the byte whatever it was.
    QByteArray sprinkled = good;
    for (int i = 2048; i < sprinkled.size(); i += 997)
        sprinkled[i] = char(sprinkled[i] ^ 0x5A);

    struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"cut.avi", good.left(good.size() * 2 / 5)},
        {"headeronly.avi", good.left(2048)},
        {"brokenheader.avi", brokenHeader},
        {"corruptmiddle.avi", corruptMiddle},
        {"sprinkled.avi", sprinkled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeBytes(c.name, c.bytes);
        osgDB::ReaderWriter::ReadResult result = readThrough((path + ".ffmpeg").toStdString());
        // Either outcome is allowed, but a refusal must be a read error, since the file exists and
        // its name is the reader's.
        if (!result.success()) {
            EXPECT_EQ(result.status(), osgDB::ReaderWriter::ReadResult::ERROR_IN_READING_FILE);
            continue;
        }
        osg::ref_ptr<osg::ImageStream> stream = dynamic_cast<osg::ImageStream*>(result.getImage());
        ASSERT_TRUE(stream.valid());
        EXPECT_GT(stream->s(), 0);
        // A looping stream would start over at the end and never reach the PAUSED that is waited
        // for below.
        stream->setLoopingMode(osg::ImageStream::NO_LOOPING);
        for (osg::AudioStream* audio : stream->getAudioStreams()) {
            EXPECT_GT(audio->audioFrequency(), 0);
            EXPECT_GT(audio->audioNbChannels(), 0);
        }
        stream->play();
        // Nothing here calls pause(), so PAUSED means that playback got past the damage and ended
        // by itself.
        EXPECT_TRUE(waitFor([&] { return stream->getStatus() == osg::ImageStream::PAUSED; }, 30.0));
        stream->rewind();
        EXPECT_NEAR(stream->getCurrentTime(), 0.0, 1e-6);
    }
}

// Formats that name other inputs (playlists, lists of files, image sequences)
// would make a movie open whatever they name: a FIFO that blocks the open for
// ever, another file, a network address. None is followed: the reader gives
// no stream, at once, and says why.
TEST(FFmpegReader, FilesThatNameOtherInputsOpenNothing)
{
    const QString clip = movie("clip.avi");
    ASSERT_FALSE(clip.isEmpty());
    const QString pipe = fifo("pipe.ts");
    // Matches the pattern seq%d.png as its second picture, after the real seq0.png written below.
    const QString framePipe = fifo("seq1.png");
    const QByteArray png = run(QStringLiteral("ffmpeg"),
                               {"-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                "color=c=red:size=8x4", "-frames:v", "1", "-c:v", "png", "-f", "image2pipe", "-"});
    ASSERT_FALSE(png.isEmpty());
    auto hls = [](const QString& segment) {
        return QByteArray("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
                          "#EXTINF:2.0,\n") +
               QFile::encodeName(segment) + "\n#EXT-X-ENDLIST\n";
    };
    // Only the file name goes into the list, so pipe.ts is looked up beside the list itself.
    // FFmpeg's concat format refuses absolute paths by default, which would hide the refusal
    // tested here.
    auto concat = [](const QString& file) {
        return QByteArray("ffconcat version 1.0\nfile '") + QFile::encodeName(QFileInfo(file).fileName()) +
               "'\n";
    };
    // A followed FIFO shows as a blocked read, a followed movie as a stream that opens. The
    // entries under a movie's name show that the content decides, not the extension.
    struct {
        const char* name;
        const char* file;
        QByteArray bytes;
        const char* said;  // in the reader's warning
    } cases[] = {
        {"HLS playlist naming a FIFO", "fifo.m3u8", hls(QStringLiteral("pipe.ts")), "hls"},
        {"HLS playlist naming another movie", "movie.m3u8", hls(QStringLiteral("clip.avi")), "hls"},
        {"HLS playlist naming a network address", "net.m3u8", hls(QStringLiteral("http://127.0.0.1:9/a.ts")),
         "hls"},
        {"HLS playlist under a movie's name", "playlist.avi", hls(QStringLiteral("pipe.ts")), "hls"},
        {"ffconcat list naming a FIFO", "fifo.ffconcat", concat(pipe), "concat"},
        {"ffconcat list naming another movie", "movie.ffconcat", concat(clip), "concat"},
        {"ffconcat list under a movie's name", "list.avi", concat(pipe), "concat"},
        {"image sequence whose second picture is a FIFO", "seq%d.png", png, "image2"},
    };
    writeBytes("seq0.png", png);
    osg::ref_ptr<NotifyCapture> capture = new NotifyCapture;
    // Holds a reference, since setNotifyHandler() drops OSG's own and could delete the handler
    // that is put back at the end.
    osg::ref_ptr<osg::NotifyHandler> previous = osg::getNotifyHandler();
    osg::setNotifyHandler(capture.get());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeBytes(c.file, c.bytes);
        const std::string name = (path + ".ffmpeg").toStdString();
        // The read gets its own thread so that the test can time it. Without std::launch::async it
        // might be deferred, and wait_for() would never report it ready.
        auto result = std::async(std::launch::async, [&] { return readThrough(name); });
        const bool quick = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        EXPECT_TRUE(quick) << "the read was still blocked after 10 s";
        // Without a writer the blocked read would never return, and get() below would hang the
        // whole test binary.
        if (!quick) {
            releaseFifo(pipe);
            releaseFifo(framePipe);
        }
        osgDB::ReaderWriter::ReadResult read = result.get();
        EXPECT_EQ(read.status(), osgDB::ReaderWriter::ReadResult::ERROR_IN_READING_FILE);
        EXPECT_EQ(read.getImage(), nullptr);
        // Taken in every case, which also clears the text, so a warning from one case cannot
        // satisfy the next.
        const std::string said = capture->taken();
        EXPECT_NE(said.find(path.toStdString()), std::string::npos) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_NE(said.find("names other inputs"), std::string::npos) << said;
    }
    osg::setNotifyHandler(previous.get());
}

// A movie path that is no regular file is refused before anything opens it:
// a FIFO would block the open until a writer came.
TEST(FFmpegReader, MoviePathsThatAreNoFilesAreNotOpened)
{
    const QString pipe = fifo("movie-pipe.avi");
    // Opening /dev/zero does not block, but reading it never ends; the time limit below covers
    // that as well as a blocked open.
    struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"a FIFO", pipe.toStdString()},
        {"a character device", "/dev/zero"},
        {"a terminal", "/dev/tty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = std::async(std::launch::async, [&] { return readThrough(c.file + ".ffmpeg"); });
        const bool quick = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        EXPECT_TRUE(quick);
        if (!quick)
            releaseFifo(pipe);
        osgDB::ReaderWriter::ReadResult read = result.get();
        EXPECT_FALSE(read.success());
        EXPECT_EQ(read.getImage(), nullptr);
    }
}
