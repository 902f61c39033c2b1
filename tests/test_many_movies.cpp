//
// Many playing movies in one process: every movie holds its file, a decoder
// thread and, while its sound plays, a sound thread with an event loop and a
// stream on the sound server. Running short of any of them must leave movies
// without a picture or without sound, with a message, and never hang or abort
// the host.
//
// The scene is loaded in a child process (this program run again with one
// test selected), whose descriptor limit is lowered to a little above what it
// has open, so that a few dozen movies reach the bounds a thousand reach with
// the usual limit of 1024.

#include "osgscene.h"
#include "audiothread.h"
#include "videotexture.h"

#include "moviesupport.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

using namespace moviesupport;

namespace {

constexpr const char* childVariable = "VELTRANE_TEST_MANY_MOVIES_CHILD";
constexpr int movieCount = 40;
constexpr int soundLimit = 3;
// Descriptors the child may open beyond those it has when it starts: about
// twenty movies' worth once the reader's own reserve is taken off.
constexpr int descriptorHeadroom = 84;

int openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
}

}  // namespace

// The child's part, run only by the test below (disabled, so that a plain run
// of the suite leaves it out).
TEST(ManyMovies, DISABLED_ChildLoadsAndPlaysThem)
{
    ASSERT_TRUE(qEnvironmentVariableIsSet(childVariable)) << "run by ManyMovies.DegradeWithoutHangingOrAborting";

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString errors;
    ASSERT_TRUE(writeMovie(dir.filePath(QStringLiteral("clip.avi")),
                           QStringLiteral("testsrc=size=64x48:rate=25"), 0.8, &errors))
        << errors.toStdString();

    // By hand, VELTRANE_TEST_MANY_MOVIES=N loads N movies under the limit the
    // process was given (a thousand under the usual 1024, say).
    const int manual = qEnvironmentVariableIntValue("VELTRANE_TEST_MANY_MOVIES");
    const int movieCount = manual > 0 ? manual : ::movieCount;
    if (manual <= 0) {
        struct rlimit limit {};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
        limit.rlim_cur = rlim_t(openDescriptors() + descriptorHeadroom);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }

    QByteArray body;
    for (int i = 0; i < movieCount; ++i)
        body += QStringLiteral("<ImageSurface Name=\"s%1\"><ImageSurface.Textures>"
                               "<VideoTexture Name=\"v%1\" Path=\"clip.avi\" PlayMode=\"LOOPING\"/>"
                               "</ImageSurface.Textures></ImageSurface>")
                    .arg(i)
                    .toUtf8();
    testsupport::writeFile(dir, QStringLiteral("scene.xml"), testsupport::sceneDocument(body));
    testsupport::ScenePtr scene = testsupport::load(dir.filePath(QStringLiteral("scene.xml")));
    ASSERT_NE(scene, nullptr);
    OSGScene* s = testsupport::impl(scene.get());

    int opened = 0;
    for (int i = 0; i < movieCount; ++i) {
        auto* texture = s->findChild<VideoTexture*>(QStringLiteral("v%1").arg(i));
        ASSERT_NE(texture, nullptr);
        if (streamOf(texture))
            ++opened;
        QMetaObject::invokeMethod(texture, "play");
    }
    // The plays start 100 ms later; the sounds a little after that, never more
    // of them than the limit while they start. (A thread that a sound thread
    // starts bears its name until it names itself: the threads are counted
    // once, after that while.)
    testsupport::spinUntil([] { return AudioThread::outputsInUse() >= 1; }, 30000);
    const bool withinLimit =
        testsupport::holdsFor([] { return AudioThread::outputsInUse() <= AudioThread::outputLimit(); }, 800);
    const int sounds = threadCount("AudioThread");
    std::printf("movies opened: %d of %d, sound threads: %d\n", opened, movieCount, sounds);
    std::fflush(stdout);
    EXPECT_GT(opened, soundLimit);
    if (manual <= 0) {
        EXPECT_LT(opened, movieCount);
    }
    EXPECT_TRUE(withinLimit);
    EXPECT_LE(sounds, AudioThread::outputLimit());
    EXPECT_GE(sounds, 1);

    scene.reset();
    EXPECT_TRUE(spinUntil([] { return threadCount("AudioThread") == 0; }, 30000));
}

TEST(ManyMovies, DegradeWithoutHangingOrAborting)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
    environment.insert(QStringLiteral("VELTRANE_MOVIE_SOUNDS"), QString::number(soundLimit));
    // The reader's refusals during a load go to the readers' category, which
    // is off unless asked for.
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("veltrane.osg.warning=true"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=ManyMovies.DISABLED_ChildLoadsAndPlaysThem"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForStarted(5000));
    const bool ended = child.waitForFinished(180000);
    if (!ended)
        child.kill();
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(child.readAllStandardError());
    ASSERT_TRUE(ended) << "the child hung";
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("movies opened")))
            std::printf("child: %s\n", qPrintable(line));
    }
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << err.right(2000).toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.right(3000).toStdString() << err.right(2000).toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.right(3000).toStdString();
    // Each bound says when it is met.
    EXPECT_TRUE(err.contains(QStringLiteral("file descriptors would be left to the process")))
        << err.right(2000).toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Movie sound not played: %1 movie sounds are playing already").arg(soundLimit)))
        << err.right(2000).toStdString();
}
