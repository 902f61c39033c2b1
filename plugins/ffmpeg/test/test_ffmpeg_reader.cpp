// ctest-labels: ffmpeg threads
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
#include <QRandomGenerator>

#include <cmath>

using namespace moviefixtures;

namespace {

osgDB::ReaderWriter::ReadResult readThrough(const std::string& name,
                                            const osgDB::Options* options = nullptr)
{
    osgDB::ReaderWriter* rw = reader();
    if (!rw)
        return osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED;
    return rw->readImage(name, options);
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

}  // namespace

TEST(FFmpegReader, IsTheModuleBuiltInThisTree)
{
    osgDB::ReaderWriter* rw = reader();
    ASSERT_NE(rw, nullptr);
    // The vtable lives in the module that defines the class.
    const void* vtable = *reinterpret_cast<void* const*>(rw);
    EXPECT_EQ(moduleOf(vtable), VELTRANE_FFMPEG_MODULE);
    EXPECT_TRUE(rw->acceptsExtension("ffmpeg"));
    EXPECT_FALSE(rw->acceptsExtension("avi"));
}

TEST(FFmpegReader, LibraryPathStartsWithTheBuildTreePlugins)
{
    reader();
    const osgDB::FilePathList& list = osgDB::Registry::instance()->getLibraryFilePathList();
    ASSERT_FALSE(list.empty());
    const std::string module = VELTRANE_FFMPEG_MODULE;
    // <build>/plugins/osgPlugins-<version>/osgdb_ffmpeg.so
    const std::string plugins = osgDB::getFilePath(osgDB::getFilePath(module));
    EXPECT_EQ(list.front(), plugins);
    EXPECT_EQ(std::count(list.begin(), list.end(), plugins), 1);
}

TEST(FFmpegReader, ResultsByName)
{
    const QString clip = movie("clip.avi");
    ASSERT_FALSE(clip.isEmpty());
    QFile::copy(clip, folder() + "/upper.avi");
    QDir(folder()).mkpath("folder.avi");
    QByteArray noise(64 * 1024, '\0');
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
        EXPECT_NE(stream->data(), nullptr);
        EXPECT_EQ(stream->getStatus(), osg::ImageStream::PAUSED);
        EXPECT_EQ(stream->getAudioStreams().size(), c.audioStreams);
        EXPECT_NEAR(stream->getLength(), c.length, 0.15);
        EXPECT_NEAR(stream->getFrameRate(), c.frameRate, 0.01);
        EXPECT_NEAR(stream->getCurrentTime(), 0.0, 1e-6);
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
    ASSERT_GT(good.size(), 4096);

    QByteArray brokenHeader = good;
    for (int i = 12; i < 400; ++i)
        brokenHeader[i] = char(0xAA);
    QByteArray corruptMiddle = good;
    QRandomGenerator generator(11);
    for (int i = good.size() / 3; i < good.size() / 3 + 8192; ++i)
        corruptMiddle[i] = char(generator.bounded(256));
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
        if (!result.success()) {
            EXPECT_EQ(result.status(), osgDB::ReaderWriter::ReadResult::ERROR_IN_READING_FILE);
            continue;
        }
        osg::ref_ptr<osg::ImageStream> stream = dynamic_cast<osg::ImageStream*>(result.getImage());
        ASSERT_TRUE(stream.valid());
        EXPECT_GT(stream->s(), 0);
        stream->setLoopingMode(osg::ImageStream::NO_LOOPING);
        for (osg::AudioStream* audio : stream->getAudioStreams()) {
            EXPECT_GT(audio->audioFrequency(), 0);
            EXPECT_GT(audio->audioNbChannels(), 0);
        }
        stream->play();
        EXPECT_TRUE(waitFor([&] { return stream->getStatus() == osg::ImageStream::PAUSED; }, 4.0));
        stream->rewind();
        EXPECT_NEAR(stream->getCurrentTime(), 0.0, 1e-6);
    }
}
