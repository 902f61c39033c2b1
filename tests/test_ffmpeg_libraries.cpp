// FFmpeg comes into the process with the first movie or sound probe that needs
// it, not with the library: a scene of models, images, sounds and scripts
// loads without it, and a WAVE sound is probed without it.
// (One process, one sequence: a library once loaded stays.)

#include "mediafixtures.h"
#include "messagecapture.h"
#include "moviesupport.h"
#include "osgscene.h"
#include "pulsecapture.h"
#include "testsupport.h"
#include "videotexture.h"

#include <osg/ImageStream>

#include "libavformat/version_major.h"
#include "libavutil/version.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

using namespace testsupport;
using namespace moviesupport;

namespace {

// RTLD_NOLOAD makes dlopen answer for a library that is already loaded without bringing it in, so
// asking does not change what is being measured.
bool inProcess(const char* library)
{
    void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
    // A successful dlopen counts as one more use even with RTLD_NOLOAD, so it is given back here.
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

// The major version comes from the headers and AV_STRINGIFY turns its value into text: a major of
// 58 would give "libavutil.so.58". The name must match the one the process loads, or the check
// would find nothing.
const char* const utility = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
const char* const format = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);

// The steps run from what must not load the libraries to what must, and cannot be reordered,
// because a later check would see what an earlier step brought in.
TEST(FFmpegLibraries, OpenedForTheFirstProbeOrMovie)
{
    // The starting condition: if the libraries were present already, the later checks for their
    // absence would say nothing about the scene.
    ASSERT_FALSE(inProcess(utility)) << "the test itself brought FFmpeg in";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(mediafixtures::writeModel(dir.filePath(QStringLiteral("box.osgt")), *mediafixtures::meshes({"box"})));
    ASSERT_TRUE(mediafixtures::writeSolidImage(dir.filePath(QStringLiteral("image.png")), 4, 4));
    ASSERT_TRUE(writeTone(dir.filePath(QStringLiteral("tone.wav")), 440, 0.5));
    QString errors;
    // The clip is made before the first absence check, so making it must leave FFmpeg out of this
    // process too.
    ASSERT_TRUE(writeMovie(dir.filePath(QStringLiteral("clip.avi")), QStringLiteral("testsrc=size=64x48:rate=25"),
                           1.0, &errors))
        << errors.toStdString();
    const QString still = writeFile(
        dir, QStringLiteral("still.xml"),
        sceneDocument("<Group Name=\"g\"><Group.SetResources><AudioPlayer Name=\"tone\" Path=\"tone.wav\"/>"
                      "</Group.SetResources>"
                      "<Model Name=\"box\" Path=\"box.osgt\"/>"
                      "<ImageSurface Name=\"s\"><ImageSurface.Textures><Texture2D Name=\"t\" Path=\"image.png\"/>"
                      "</ImageSurface.Textures></ImageSurface></Group>"
                      "<OSGStructure.Scripts><Script Path=\"a.js\"/></OSGStructure.Scripts>"));
    // Leaves a value in `t` that is read back after loading, which proves that the script ran and
    // was not just listed.
    writeFile(dir, QStringLiteral("a.js"), "var t = g.getType();");
    const QString movie = writeFile(
        dir, QStringLiteral("movie.xml"),
        sceneDocument("<ImageSurface Name=\"screen\"><ImageSurface.Textures>"
                      "<VideoTexture Name=\"clip\" Path=\"clip.avi\"/></ImageSurface.Textures></ImageSurface>"));

    {
        ScenePtr scene = load(still);
        EXPECT_EQ(scriptText(impl(scene.get()), QStringLiteral("t")), QStringLiteral("Group"));
        EXPECT_EQ(impl(scene.get())->getRootGroup()->getNumChildren(), 1u);
    }
    EXPECT_FALSE(inProcess(utility));
    EXPECT_FALSE(inProcess(format));

    // Findings probe the sounds: a plain WAVE file is told from its chunks,
    // any other with FFmpeg's demuxers.
    ASSERT_TRUE(ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("sine=frequency=440:sample_rate=44100"), QStringLiteral("-t"),
                        QStringLiteral("0.2"), QStringLiteral("-c:a"), QStringLiteral("libvorbis"),
                        dir.filePath(QStringLiteral("tone.ogg"))}));
    const QString vorbis = writeFile(
        dir, QStringLiteral("vorbis.xml"),
        sceneDocument("<Group Name=\"g\"><Group.SetResources><AudioPlayer Name=\"tone\" Path=\"tone.ogg\"/>"
                      "</Group.SetResources></Group>"));
    // Starts as true so that the check fails unless the real answer is stored below.
    bool afterWave = true;
    {
        const MessageCapture quiet(QStringLiteral("veltrane.scene.warning=true"));
        { ScenePtr scene = load(still); }
        // Taken between the two loads, since the Vorbis sound then brings the demuxers in and the
        // answer for the WAVE sound alone would be lost.
        afterWave = inProcess(format);
        ScenePtr scene = load(vorbis);
    }
    EXPECT_FALSE(afterWave);
    EXPECT_TRUE(inProcess(format));
    EXPECT_TRUE(inProcess(utility));

    // A movie still opens and plays its pictures.
    ScenePtr scene = load(movie);
    // The texture is found by its object name among all descendants of the scene. Its stream must
    // exist, which shows that the movie was opened after the earlier probing.
    VideoTexture* clip = impl(scene.get())->findChild<VideoTexture*>(QStringLiteral("clip"));
    ASSERT_NE(clip, nullptr);
    EXPECT_NE(streamOf(clip), nullptr);
}

}  // namespace
