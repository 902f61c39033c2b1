// The installed reader: an install of this build into a temporary prefix, the
// installed library loaded with dlopen (nothing of the build tree is linked
// in), and osgDB finding the installed reader through it.
#include "moviefixtures.h"

#include <veltrane.h>

#include <gtest/gtest.h>

#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osg/Version>

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <dlfcn.h>

using namespace moviefixtures;

// Here the installed library does the finding (see the test); this only asks.
osgDB::ReaderWriter* moviefixtures::reader()
{
    return osgDB::Registry::instance()->getReaderWriterForExtension("ffmpeg");
}

TEST(FFmpegInstall, InstalledLibraryFindsTheInstalledReader)
{
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    const QByteArray installed =
        run(VELTRANE_CMAKE_COMMAND,
            {"--install", VELTRANE_TEST_BINARY_DIR, "--prefix", prefix.path()});
    ASSERT_FALSE(installed.isNull()) << "cmake --install failed";

    const QString libdir = prefix.path() + "/" VELTRANE_INSTALL_LIBDIR;
    const QString module = libdir + "/" VELTRANE_NAME "/osgPlugins-" + osgGetVersion() + "/osgdb_ffmpeg.so";
    ASSERT_TRUE(QFileInfo::exists(module)) << module.toStdString();

    // Nothing has found a reader for "ffmpeg" yet in this process.
    ASSERT_EQ(osgDB::Registry::instance()->getReaderWriterForExtension("ffmpeg"), nullptr);

    void* library = dlopen((libdir + "/lib" VELTRANE_NAME ".so").toLocal8Bit().constData(), RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    using Create = IOSGScene* (*)(QString);
    auto create = reinterpret_cast<Create>(dlsym(library, "_ZN8Veltrane6CreateE7QString"));
    ASSERT_NE(create, nullptr) << dlerror();
    // Loading any scene makes the library register its reader folder.
    delete create(prefix.path() + "/no-such-scene.xml");

    const osgDB::FilePathList& list = osgDB::Registry::instance()->getLibraryFilePathList();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front(), QFileInfo(libdir + "/" VELTRANE_NAME).canonicalFilePath().toStdString());

    const QString clip = movie("clip.avi");
    ASSERT_FALSE(clip.isEmpty());
    osg::ref_ptr<osg::Image> image = osgDB::readImageFile((clip + ".ffmpeg").toStdString());
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->s(), 320);
    osgDB::ReaderWriter* rw = osgDB::Registry::instance()->getReaderWriterForExtension("ffmpeg");
    ASSERT_NE(rw, nullptr);
    const void* vtable = *reinterpret_cast<void* const*>(rw);
    EXPECT_EQ(moduleOf(vtable), QFileInfo(module).canonicalFilePath().toStdString());
    image = nullptr;
    // The library stays loaded: osgDB keeps references into it.
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
