// What a host's output shows of a load besides the findings: nothing for a
// healthy scene; OpenSceneGraph's and FFmpeg's own words only in the category
// "veltrane.osg" (the findings say once what matters); and outside loads the
// readers' messages go where they went before.

#include "messagecapture.h"
#include "moviesupport.h"
#include "osgscene.h"
#include "testsupport.h"

#include <QFile>
#include <QLoggingCategory>
#include <QStringList>

#include <osg/Notify>

extern "C" {
#include <libavutil/log.h>
}

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Every Qt message, and everything written to the standard error stream (the
// readers write there directly), while it lives.
class Output {
public:
    explicit Output(const QString& rules) : capture(rules)
    {
        std::fflush(stderr);
        saved = dup(2);
        errors = std::tmpfile();
        dup2(fileno(errors), 2);
    }
    ~Output() { restore(); }

    // The standard error stream's text since the start.
    QByteArray end()
    {
        restore();
        return err;
    }

    // "category: text" of every Qt message.
    QStringList messages() const
    {
        QStringList lines;
        for (const CapturedMessage& m : capture.messages())
            lines << m.category + QStringLiteral(": ") + m.text;
        return lines;
    }

private:
    void restore()
    {
        if (saved < 0)
            return;
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        saved = -1;
        std::rewind(errors);
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, errors)) > 0;)
            err.append(buffer, int(n));
        std::fclose(errors);
        capture.end();
    }

    MessageCapture capture;
    int saved = -1;
    std::FILE* errors = nullptr;
    QByteArray err;
};

class Recorder : public osg::NotifyHandler {
public:
    void notify(osg::NotifySeverity, const char* message) override
    {
        heard << QString::fromLocal8Bit(message);
    }
    QStringList heard;
};

// Files of a scene with every kind of media, all of them sound.
void writeMedia(const QTemporaryDir& dir)
{
    ASSERT_TRUE(moviesupport::writeMovie(dir.filePath(QStringLiteral("clip.avi")),
                                         QStringLiteral("testsrc=size=64x48:rate=25"), 0.5));
    ASSERT_TRUE(
        moviesupport::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                              QStringLiteral("sine=frequency=440:sample_rate=44100"), QStringLiteral("-t"),
                              QStringLiteral("0.2"), dir.filePath(QStringLiteral("bell.wav"))}));
    ASSERT_TRUE(moviesupport::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("testsrc=size=16x16"), QStringLiteral("-frames:v"),
                                      QStringLiteral("1"), dir.filePath(QStringLiteral("poster.png"))}));
    // With its material: OpenSceneGraph's OBJ reader warns of a face without one.
    writeFile(dir, QStringLiteral("box.obj"),
              "mtllib box.mtl\no lid\nusemtl paint\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    writeFile(dir, QStringLiteral("box.mtl"), "newmtl paint\nKd 1 1 1\n");
}

const char* const healthy =
    "<OSGStructure>\n"
    "  <Group Name=\"room\">\n"
    "    <Group.SetResources><AudioPlayer Name=\"bell\" Path=\"bell.wav\"/></Group.SetResources>\n"
    "    <ImageSurface Name=\"screen\" Stretch=\"{Type=Uniform, TargetName=clip}\">\n"
    "      <ImageSurface.Textures>\n"
    "        <VideoTexture Name=\"clip\" Path=\"clip.avi\" PlayMode=\"LOOPING\"/>\n"
    "        <Texture2D Name=\"poster\" Path=\"poster.png\"/>\n"
    "      </ImageSurface.Textures>\n"
    "    </ImageSurface>\n"
    "    <Model Name=\"box\" Path=\"box.obj\">\n"
    "      <Model.Textures><Texture2D Name=\"lid\" Path=\"poster.png\" "
    "TargetMesh=\"lid\"/></Model.Textures>\n"
    "    </Model>\n"
    "  </Group>\n"
    "</OSGStructure>\n";

// A healthy scene prints nothing, with its findings switched on or off; with
// the readers' warnings on, nothing either: the movie's file is not first read
// as a still image, which no image reader takes.
TEST(ReaderMessages, AHealthySceneSaysNothing)
{
    QTemporaryDir dir;
    writeMedia(dir);
    const QString scene = writeFile(dir, QStringLiteral("scene.xml"), healthy);
    for (const char* rules : {"", "veltrane.scene.warning=true\nveltrane.osg.warning=true"}) {
        SCOPED_TRACE(rules);
        Output output{QString::fromLatin1(rules)};
        {
            ScenePtr loaded = load(scene);
            ASSERT_EQ(impl(loaded.get())->objectName(), QStringLiteral("OSGStructure"));
            EXPECT_NE(moviesupport::streamOf(impl(loaded.get())->findChild<QObject*>(QStringLiteral("clip"))),
                      nullptr);
        }
        EXPECT_EQ(output.end(), QByteArray());
        EXPECT_EQ(output.messages(), QStringList());
    }
}

// A file a reader cannot read is said once, by the finding; what the readers
// say about it goes to "veltrane.osg": OpenSceneGraph's model reader and the
// FFmpeg demuxer that probes the sound.
TEST(ReaderMessages, TheReadersWordsGoToTheirCategory)
{
    QTemporaryDir dir;
    writeFile(dir, QStringLiteral("bad.osgt"), "#Ascii Scene\n{ } } osg::Geode { UniqueID -7 {{{\n");
    // A WAV header whose data chunk never comes.
    writeFile(dir, QStringLiteral("header.wav"),
              QByteArray("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0"
                         "LIST\xff\xff\xff\x7f",
                         44));
    const QString scene = writeFile(dir, QStringLiteral("scene.xml"),
                                    "<OSGStructure>\n<Model Name=\"bad\" Path=\"bad.osgt\"/>\n"
                                    "<Group><Group.SetResources><AudioPlayer Name=\"s\" Path=\"header.wav\"/>"
                                    "</Group.SetResources></Group>\n</OSGStructure>\n");
    for (const bool readers : {false, true}) {
        SCOPED_TRACE(readers ? "with veltrane.osg" : "without");
        Output output(QStringLiteral("veltrane.scene.warning=true") +
                      (readers ? QStringLiteral("\nveltrane.osg*=true") : QString()));
        {
            ScenePtr loaded = load(scene);
        }
        EXPECT_EQ(output.end(), QByteArray());
        QStringList osg;
        QStringList findings;
        for (const QString& m : output.messages()) {
            if (m.startsWith(QLatin1String("veltrane.osg: ")))
                osg << m;
            else
                findings << m;
        }
        EXPECT_EQ(findings,
                  (QStringList{QStringLiteral("veltrane.scene: ") + scene +
                                   QStringLiteral(":2: model file \"bad.osgt\" does not load"),
                               QStringLiteral("veltrane.scene: ") + scene +
                                   QStringLiteral(":3: sound file \"header.wav\" holds no sound")}));
        if (!readers) {
            EXPECT_EQ(osg, QStringList());
            continue;
        }
        EXPECT_EQ(osg.filter(QStringLiteral("Error reading file")).size(), 1) << osg.join('\n').toStdString();
        EXPECT_EQ(osg.filter(QStringLiteral("no 'data' tag found")).size(), 1)
            << osg.join('\n').toStdString();
    }
}

// Outside a load the readers' messages go to the notify handler the host has,
// also one it installed after an earlier load, and to FFmpeg's own output;
// during a load they reach neither.
// The library puts handlers of its own in front of the host's, one for the
// loads and one for each model read; however often they come and go, a message
// outside a load reaches the host's handler once, and nothing passes it round
// in a ring (which span for ever on the second load of a model).
TEST(ReaderMessages, HandlersOfLoadsAndModelReadsNeverFormARing)
{
    QTemporaryDir dir;
    writeFile(dir, QStringLiteral("bad.osgt"), "#Ascii Scene\n{ } } osg::Geode { UniqueID -7 {{{\n");
    const QString scene = writeFile(dir, QStringLiteral("scene.xml"),
                                    "<OSGStructure><Model Name=\"bad\" Path=\"bad.osgt\"/></OSGStructure>");
    osg::ref_ptr<osg::NotifyHandler> before = osg::getNotifyHandler();
    osg::ref_ptr<Recorder> host = new Recorder;
    osg::setNotifyHandler(host.get());
    Output output{QString()};
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        {
            ScenePtr loaded = load(scene);
        }
        host->heard.clear();
        auto told = std::async(std::launch::async, [] {
            osg::notify(osg::WARN) << "the host's own warning" << std::endl;
        });
        if (told.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "a message outside a load went round the handlers for ever";
            std::_Exit(1);
        }
        EXPECT_EQ(host->heard, QStringList{QStringLiteral("the host's own warning\n")});
    }
    output.end();
    osg::setNotifyHandler(before.get());
}

TEST(ReaderMessages, OutsideALoadMessagesGoWhereTheyWent)
{
    QTemporaryDir dir;
    writeFile(dir, QStringLiteral("bad.osgt"), "#Ascii Scene\n{ } } osg::Geode { UniqueID -7 {{{\n");
    const QString scene = writeFile(dir, QStringLiteral("scene.xml"),
                                    "<OSGStructure><Model Name=\"bad\" Path=\"bad.osgt\"/></OSGStructure>");
    osg::ref_ptr<osg::NotifyHandler> before = osg::getNotifyHandler();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        osg::ref_ptr<Recorder> host = new Recorder;
        osg::setNotifyHandler(host.get());
        Output output{QString()};
        {
            ScenePtr loaded = load(scene);
        }
        EXPECT_EQ(host->heard, QStringList());
        osg::notify(osg::WARN) << "the host's own warning" << std::endl;
        av_log(nullptr, AV_LOG_ERROR, "an FFmpeg error outside a load\n");
        EXPECT_EQ(host->heard, QStringList{QStringLiteral("the host's own warning\n")});
        EXPECT_TRUE(output.end().contains("an FFmpeg error outside a load"));
        EXPECT_EQ(output.messages(), QStringList());
    }
    osg::setNotifyHandler(before.get());
}

}  // namespace
