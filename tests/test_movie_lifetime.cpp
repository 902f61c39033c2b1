//
// A movie ends with its texture. The graph may hold the movie's image long
// after the VideoTexture that played it has gone: a host keeps the root after
// deleting the scene, a script or the host deletes the element whose movie
// plays. Nothing would stop that movie any more; so the texture pauses it as
// it goes, and its sound, heard through the movie's sink, stops with it.
// Meant for AddressSanitizer and ThreadSanitizer too.

#include "osgelement.h"
#include "osgscene.h"
#include "videotexture.h"

#include "moviesupport.h"
#include "pulsecapture.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>

#include <osg/Group>
#include <osg/ImageStream>
#include <osg/observer_ptr>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>

using namespace testsupport;

namespace {

// The movies' sine (440 Hz) plays at about 4100 in sample units.
constexpr double heard = 1000.0;
constexpr double gone = 100.0;

struct Row {
    const char* name;
    // Makes the texture go; the scene may go with it.
    std::function<void(ScenePtr& scene)> end;
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

class MovieLifetime : public ::testing::TestWithParam<Row> {
protected:
    static void SetUpTestSuite()
    {
        folder = new QTemporaryDir;
        made = moviesupport::writeMovie(folder->filePath(QStringLiteral("clip.avi")),
                                        QStringLiteral("testsrc=size=160x120:rate=25"), 20.0, &errors);
        writeFile(*folder, QStringLiteral("scene.xml"),
                  sceneDocument("<ImageSurface Name=\"screen\"><ImageSurface.Textures>"
                                "<VideoTexture Name=\"clip\" Path=\"clip.avi\" PlayMode=\"LOOPING\"/>"
                                "</ImageSurface.Textures></ImageSurface>"
                                "<Group Name=\"room\"/>"));
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }
    void SetUp() override
    {
        ASSERT_FALSE(PulseCapture::sink().isEmpty()) << "run under scripts/services.sh (services_start)";
        ASSERT_TRUE(made) << errors.toStdString();
    }

    static QTemporaryDir* folder;
    static bool made;
    static QString errors;
};

QTemporaryDir* MovieLifetime::folder = nullptr;
bool MovieLifetime::made = false;
QString MovieLifetime::errors;

TEST_P(MovieLifetime, TheMovieAndItsSoundStopWithTheTexture)
{
    ScenePtr scene = load(folder->filePath(QStringLiteral("scene.xml")));
    OSGScene* s = impl(scene.get());
    // The host's hold on the graph, and so on the movie.
    osg::ref_ptr<osg::Group> root = s->getRootGroup();
    QPointer<VideoTexture> clip = s->findChild<VideoTexture*>(QStringLiteral("clip"));
    ASSERT_FALSE(clip.isNull());
    osg::observer_ptr<osg::ImageStream> stream = moviesupport::streamOf(clip.data());
    ASSERT_TRUE(stream.valid()) << "the movie did not open (is the reader built?)";

    QElapsedTimer clock;
    clock.start();
    PulseCapture capture(clock);
    ASSERT_TRUE(capture.start());
    ASSERT_TRUE(QMetaObject::invokeMethod(clip.data(), "play"));
    ASSERT_TRUE(spinUntil([&] { return stream->getStatus() == osg::ImageStream::PLAYING; }, 5000));
    // Playing and heard: the last half second holds the sine.
    ASSERT_TRUE(spinUntil(
        [&] {
            const qint64 now = clock.elapsed();
            const auto recent = capture.window(now - 500, now);
            return recent.size() > size_t(PulseCapture::rate / 4) && toneAmplitude(recent, 440) > heard;
        },
        10000))
        << "the movie's sound was not heard";

    GetParam().end(scene);
    const qint64 endedAt = clock.elapsed();
    EXPECT_TRUE(clip.isNull()) << "the texture is still there";
    ASSERT_TRUE(stream.valid()) << "the graph no longer holds the movie";
    EXPECT_NE(stream->getStatus(), osg::ImageStream::PLAYING);

    // Silent from a second after the texture went on, for as long as the
    // recording is looked at; the movie stays paused meanwhile.
    ASSERT_TRUE(spinUntil(
        [&] {
            return capture.window(endedAt + 1000, endedAt + 1600).size() >= size_t(PulseCapture::rate / 2);
        },
        15000))
        << "no recording of the time after the texture went";
    capture.stop();
    EXPECT_LT(toneAmplitude(capture.window(endedAt + 1000, endedAt + 1600), 440), gone);
    EXPECT_NE(stream->getStatus(), osg::ImageStream::PLAYING);

    // Released with the graph, the movie goes.
    scene.reset();
    root = nullptr;
    EXPECT_FALSE(stream.valid());
}

const Row rows[] = {
    {"the host deletes the scene and keeps the root", [](ScenePtr& scene) { scene.reset(); }},
    {"a script deletes the element whose movie plays",
     [](ScenePtr& scene) {
         OSGScene* s = impl(scene.get());
         bool failed = false;
         const QString result = scriptText(s, QStringLiteral("screen.deleteLater();"), &failed);
         ASSERT_FALSE(failed) << result.toStdString();
         // As the host's next turn of its event loop does.
         QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
         ASSERT_EQ(s->findChild<QObject*>(QStringLiteral("screen")), nullptr);
     }},
    {"a connected function deletes the element whose movie plays",
     [](ScenePtr& scene) {
         OSGScene* s = impl(scene.get());
         bool failed = false;
         const QString result = scriptText(s, QStringLiteral("room.objectNameChanged.connect(screen.deleteLater); room.objectName = 'hall';"), &failed);
         ASSERT_FALSE(failed) << result.toStdString();
         // As the host's next turn of its event loop does.
         QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
         ASSERT_EQ(s->findChild<QObject*>(QStringLiteral("screen")), nullptr);
     }},
    {"the host deletes the element whose movie plays",
     [](ScenePtr& scene) { delete OSGElement::findElement(impl(scene.get()), QStringLiteral("screen")); }},
};

INSTANTIATE_TEST_SUITE_P(Ends, MovieLifetime, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

}  // namespace
