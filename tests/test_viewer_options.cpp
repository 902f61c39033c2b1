// The options of veltrane-view, each run headlessly as a process and judged by
// its effect: the pictures it writes, the window it opens, the lines it prints.

#include "moviesupport.h"
#include "osgscene.h"
#include "testsupport.h"
#include "viewerrun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <osg/NodeVisitor>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

using testsupport::sceneDocument;
using testsupport::writeFile;
using namespace viewerrun;

namespace {


// The two colours differ in each of red, green and blue, so a comparison with some tolerance can
// still tell the halves of the quad apart.
const osg::Vec4 orange(1.0f, 0.5f, 0.0f, 1.0f);
const osg::Vec4 blue(0.0f, 0.0f, 1.0f, 1.0f);

// A folder with the two-coloured quad model (orange above, blue below) and a
// document showing it, with `more` in the document besides.
struct QuadScene {
    // Writes the model before the document that names it. The extra elements follow the quad, at
    // the same level of the document.
    explicit QuadScene(const QByteArray& more = {}, const QString& name = QStringLiteral("scene.xml"))
    {
        writeQuadModel(dir.filePath(QStringLiteral("quad.osgt")), orange, blue);
        path = writeFile(dir, name, sceneDocument("<Model Name=\"quad\" Path=\"quad.osgt\"/>\n" + more));
    }
    QString file(const QString& name) const { return dir.filePath(name); }
    // The folder is deleted together with this object, so a QuadScene has to outlive the runs that
    // read its files and the pictures still to be read from it.
    QTemporaryDir dir;
    QString path;
};

// Splits at spaces, so an option whose value holds a space can't be written this way. An empty
// text gives an empty list, which runs the viewer with its defaults.
QStringList words(const char* text)
{
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Runs the viewer with `arguments` and the scene, writing the last frame to
// `shot`; the picture, or null when there is none.
osg::ref_ptr<osg::Image> render(const QStringList& arguments, const QString& scene, const QString& shot,
                                Outcome* outcome = nullptr)
{
    // The scene goes last, after the options. The arguments have to end the run themselves, as the
    // callers do with --frames or --duration, for nothing here stops the viewer.
    const Outcome result = run(QStringList(arguments) << QStringLiteral("--screenshot") << shot << scene);
    // Handed over before the checks, so that the caller has the output of a failed run as well.
    if (outcome)
        *outcome = result;
    // These are EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and
    // can't be used in a function that returns one. A failed run therefore still goes on to read
    // the picture.
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    return readPicture(shot);
}

// Counts the different colours by packing the first three bytes of each pixel into one number:
// 255, 128, 0 becomes 0xFF8000. It needs pictures with at least three channels of one byte each; a
// fourth channel is left out of the comparison.
int distinctColours(const osg::Image& image)
{
    std::set<unsigned> colours;
    for (int t = 0; t < image.t(); ++t) {
        for (int s = 0; s < image.s(); ++s) {
            const unsigned char* p = image.data(s, t);
            colours.insert(unsigned(p[0]) << 16 | unsigned(p[1]) << 8 | p[2]);
        }
    }
    return int(colours.size());
}

// What an X tool says about the window titled `title`, once it is there; when
// it never is, what the tool said last, and how it ended.
QString askX(const QString& tool, const QStringList& arguments, const QString& title)
{
    QElapsedTimer clock;
    clock.start();
    QString last;
    // The window appears some time after the viewer starts, so the tool is run again and again for
    // up to 20 seconds.
    while (clock.elapsed() < 20000) {
        QProcess x;
        x.start(tool, QStringList{QStringLiteral("-name"), title} + arguments);
        const bool ended = x.waitForFinished(5000);
        const QString text = QString::fromLocal8Bit(x.readAllStandardOutput());
        // An exit code of 0 is not enough: xprop also ends with 0 when the window exists but does
        // not have the property yet, and then prints "not found".
        if (ended && x.exitCode() == 0 && !text.contains(QLatin1String("not found")) && !text.isEmpty())
            return text;
        // Kept so that a caller whose window never showed up gets the reason. The callers search
        // the returned text and print it when the search fails, so this ends up in the message of
        // the failed test.
        last = QStringLiteral("[%1 %2] ").arg(tool, ended ? QStringLiteral("exit %1").arg(x.exitCode())
                                                          : QStringLiteral("still running after 5 s")) +
               text + QString::fromLocal8Bit(x.readAllStandardError());
        // Polled every tenth of a second until the window is there.
        QThread::msleep(100);
    }
    return last;
}


}  // namespace

// Each case keeps the viewer running while its window is examined from outside with xwininfo and
// xprop, then ends it with a signal and checks the size of the last picture.
TEST(ViewerOptions, WindowOptionsSetThePictureSizeAndTheWindow)
{
    QuadScene scene;
    // The width of the screen depends on the X server in use, so the full-screen case compares
    // with the measured value instead of a number in the table.
    const int fullWidth = screenWidth();
    ASSERT_GT(fullWidth, 0);
    const struct {
        const char* name;
        const char* options;
        int width;   // of the picture; 0: the screen's
        int height;  // 0: any
        int x;       // where the window is (no window manager under Xvfb); -1: not looked at
        int y;
        int decorated;  // the window's Motif decoration hint; -1: not looked at
    } cases[] = {
        {"size", "--size 320x200", 320, 200, -1, -1, -1},
        {"size off screen", "--offscreen --size 300x150", 300, 150, -1, -1, -1},
        {"window", "--window 30 40 320 200", 320, 200, 30, 40, 1},
        {"window off screen takes its size", "--offscreen --window 30 40 256 128", 256, 128, -1, -1, -1},
        {"borderless window", "--borderless-window 60 70 200 100", 200, 100, 60, 70, 0},
        {"full screen", "--fullscreen", 0, 0, 0, 0, -1},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A title of its own for each run: tests share the X server.
        const QString document = writeFile(scene.dir, QStringLiteral("window%1-%2.xml").arg(index).arg(QCoreApplication::applicationPid()),
                                           sceneDocument("<Model Name=\"quad\" Path=\"quad.osgt\"/>"));
        const QString shot = scene.file(QStringLiteral("window%1.png").arg(index));
        // The %d stays in the name for the viewer to fill in, as arg() replaces only markers such
        // as %1. The index is raised here, after its last use, so that the names of one case share
        // a number.
        const QString first = scene.file(QStringLiteral("window%1-first-%d.png").arg(index++));
        // The run lasts until the window has been looked at: it ends at the
        // signal, once its first frame was drawn (the numbered picture of that
        // frame is written then).
        QProcess process;
        // No --frames or --duration is given: the viewer has to stay open for as long as the X
        // tools need. The key "shot" at time 0 makes it write the first numbered picture.
        process.start(program(), words(c.options) << QStringLiteral("--keys") << QStringLiteral("0:shot")
                                                  << QStringLiteral("--shots") << first << QStringLiteral("--screenshot")
                                                  << shot << document);
        // The viewer puts 1 in place of %d for its first picture. Once that file exists a frame
        // has been drawn, so the signal further down can't come before there is something to
        // write.
        ASSERT_TRUE(waitForFile(process, QString(first).replace(QLatin1String("%d"), QLatin1String("1"))));
        // The window is found by its title, which ends with the name of the document. That is why
        // each case writes a document with a name of its own.
        const QString title = QStringLiteral("veltrane-view: ") + QFileInfo(document).fileName();
        if (c.x >= 0) {
            const QString info = askX(QStringLiteral("xwininfo"), {}, title);
            // The line break after the number is part of the search, so that 30 does not match a
            // window at 300.
            EXPECT_TRUE(info.contains(QStringLiteral("Absolute upper-left X:  %1\n").arg(c.x))) << info.toStdString();
            EXPECT_TRUE(info.contains(QStringLiteral("Absolute upper-left Y:  %1\n").arg(c.y))) << info.toStdString();
        }
        if (c.decorated >= 0) {
            // Flags, functions, decorations, ...: OpenSceneGraph sets the
            // decorations to 0 for a window without border and title.
            const QString hints = askX(QStringLiteral("xprop"), {QStringLiteral("_MOTIF_WM_HINTS")}, title);
            static const QRegularExpression fields(QStringLiteral("= (0x[0-9a-f]+), (0x[0-9a-f]+), (0x[0-9a-f]+)"));
            const QRegularExpressionMatch match = fields.match(hints);
            // The third number is the one for decorations. Hints that end in "0x0" there stand for
            // a window without border, and any other value for one with it.
            ASSERT_TRUE(match.hasMatch()) << hints.toStdString();
            EXPECT_EQ(match.captured(3).toInt(nullptr, 16) != 0, c.decorated == 1) << hints.toStdString();
        }
        // On this signal the viewer has to finish in order: it writes the file of --screenshot and
        // ends with status 0. The picture must therefore be read after finish().
        process.terminate();
        const Outcome outcome = finish(process, 30000);
        ASSERT_TRUE(outcome.exited);
        ASSERT_EQ(outcome.status, 0) << outcome.err.toStdString();
        osg::ref_ptr<osg::Image> image = readPicture(shot);
        ASSERT_TRUE(image.valid());
        EXPECT_EQ(image->s(), c.width ? c.width : fullWidth);
        // The height of the full-screen picture is left open; only its width is compared with the
        // screen.
        if (c.height) {
            EXPECT_EQ(image->t(), c.height);
        }
        // The quad is in the middle of every picture.
        EXPECT_TRUE(sameColour(colourAt(*image, 0.5, 0.6), orange)) << describe(colourAt(*image, 0.5, 0.6));
    }
}

// The same two choices are tried in a window and off screen, as --screen has to be checked against
// the display in both modes.
TEST(ViewerOptions, ScreenOptionPicksAScreenOrSaysThereIsNone)
{
    QuadScene scene;
    // An absent screen gives status 1 and not the 2 of a usage error: the option is well formed,
    // and only the display can show that it has no such screen.
    const struct {
        const char* name;
        const char* options;
        int status;
        const char* message;  // on the standard error, unless null
    } cases[] = {
        {"the first screen, windowed", "--screen 0", 0, nullptr},
        {"the first screen, off screen", "--offscreen --screen 0", 0, nullptr},
        {"a screen the display does not have", "--screen 7", 1, "there is no screen 7 on the display"},
        {"the same off screen", "--offscreen --screen 7", 1, "there is no screen 7 on the display"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shot = scene.file(QStringLiteral("screen%1.png").arg(index++));
        const Outcome outcome = run(words(c.options) << QStringLiteral("--frames") << QStringLiteral("3")
                                                     << QStringLiteral("--screenshot") << shot << scene.path);
        // The message tells a run that was still going at the deadline from one that crashed,
        // since both fail this check.
        ASSERT_TRUE(outcome.exited) << (outcome.timedOut ? "still running at the deadline" : "crashed") << "\n"
                                    << outcome.err.toStdString();
        EXPECT_EQ(outcome.status, c.status) << outcome.err.toStdString();
        if (c.message) {
            EXPECT_TRUE(outcome.err.contains(QLatin1String(c.message))) << outcome.err.toStdString();
        }
        // There must be a picture exactly when the run succeeded. Each case has its own file name,
        // so a picture left by an earlier case can't be taken for this one's.
        EXPECT_EQ(readPicture(shot).valid(), c.status == 0);
    }
}

// The colour is read close to a corner, which the quad does not reach, and the middle is checked
// as well, so a picture filled with nothing but the background would fail.
TEST(ViewerOptions, ClearColourFillsTheBackground)
{
    QuadScene scene;
    // The rows cover the default, three numbers, four numbers with alpha, and the form with "=",
    // which is also the one that runs in a window.
    const struct {
        const char* name;
        const char* options;
        osg::Vec4 expected;  // at a corner
    } cases[] = {
        {"default", "--offscreen", defaultClearColour()},
        {"red", "--offscreen --clear-color 1,0,0", osg::Vec4(1, 0, 0, 1)},
        {"with alpha", "--offscreen --clear-color 0,0.4,0.2,1", osg::Vec4(0, 0.4f, 0.2f, 1)},
        {"in a window", "--clear-color=0.8,0.8,0", osg::Vec4(0.8f, 0.8f, 0, 1)},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        osg::ref_ptr<osg::Image> image =
            render(words(c.options) << QStringLiteral("--frames") << QStringLiteral("3"), scene.path,
                   scene.file(QStringLiteral("clear%1.png").arg(index++)));
        ASSERT_TRUE(image.valid());
        EXPECT_TRUE(sameColour(colourAt(*image, 0.02, 0.02), c.expected))
            << describe(colourAt(*image, 0.02, 0.02)) << " instead of " << describe(c.expected);
        EXPECT_TRUE(sameColour(colourAt(*image, 0.5, 0.6), orange));
    }
}

TEST(ViewerOptions, SamplesSmoothTheEdges)
{
    // One colour on another, its edges slanted: without multisampling every
    // pixel is one of the two; with it the edges take shades between them.
    QTemporaryDir dir;
    // A single colour is given here, so that without smoothing the picture holds just two colours:
    // the quad's and the background's.
    writeQuadModel(dir.filePath(QStringLiteral("quad.osgt")), orange);
    // The quad stands upright and faces along Y, so a turn about that axis tilts it within the
    // picture. Edges along the rows and columns of pixels could come out without any mixed shades
    // even with multisampling.
    const QString scene = writeFile(dir, QStringLiteral("scene.xml"), sceneDocument(R"(
  <MatrixTransform Name="turn">
    <MatrixTransform.SetMatrix><Rotate Parametr="{Angle=30, Axis=Y}"/></MatrixTransform.SetMatrix>
    <Model Name="quad" Path="quad.osgt"/>
  </MatrixTransform>)"));
    // The first row gives no --samples at all, so it also checks that pictures off screen are not
    // smoothed by default.
    const struct {
        const char* name;
        const char* options;
        bool smooth;
    } cases[] = {
        {"off screen, none", "--offscreen", false},
        {"off screen, four", "--offscreen --samples 4", true},
        {"window, none", "--samples 0", false},
        {"window, four", "--samples 4", true},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        osg::ref_ptr<osg::Image> image =
            render(words(c.options) << QStringLiteral("--frames") << QStringLiteral("3"), scene,
                   dir.filePath(QStringLiteral("samples%1.png").arg(index++)));
        ASSERT_TRUE(image.valid());
        const int colours = distinctColours(*image);
        // With smoothing the number of shades depends on the renderer, so more than two is all
        // that is asked. Without it the count has to be exactly two, and one more colour anywhere
        // fails the case.
        if (c.smooth) {
            EXPECT_GT(colours, 2);
        } else {
            EXPECT_EQ(colours, 2);
        }
    }
}

// Each model has to draw the same picture. Whether it really uses more threads is seen from
// outside, by counting the threads of the running process.
TEST(ViewerOptions, EveryThreadingModelRendersTheScene)
{
    QuadScene scene;
    // The rows of a threaded model are compared with the last single-threaded row before them, so
    // "single" has to stay first. For "auto" and the default, the expectation follows the number
    // of cores.
    const struct {
        const char* name;
        const char* options;
        bool threaded;
    } cases[] = {
        {"single", "--threading single", false},
        // osgViewer's choice: a draw thread where there is more than one core.
        {"auto", "--threading auto", QThread::idealThreadCount() > 1},
        {"the default", "", QThread::idealThreadCount() > 1},
        {"osgviewer's single", "--SingleThreaded", false},
        {"context", "--threading context", true},
        {"osgviewer's context", "--CullDrawThreadPerContext", true},
        {"draw", "--threading draw", true},
        {"osgviewer's draw", "--DrawThreadPerContext", true},
        {"cull-draw", "--threading cull-draw", true},
        {"osgviewer's cull-draw", "--CullThreadPerCameraDrawThreadPerContext", true},
    };
    int singleThreads = 0;
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The index is raised here, so the pattern for the first picture below carries the next
        // number: the first case uses threads0.png and threads1-first-1.png. The names only have
        // to differ between the cases.
        const QString shot = scene.file(QStringLiteral("threads%1.png").arg(index++));
        QProcess process;
        // The list of watched files comes once the viewer is realized and its
        // threads run; the threads are counted once a frame was drawn (its
        // numbered picture is written then).
        const QString first = scene.file(QStringLiteral("threads%1-first-%d.png").arg(index));
        // --watch with --print-reloads makes the viewer print the line that the test waits for,
        // and the 1.5 seconds leave time to count the threads before the run ends by itself.
        process.start(program(), words(c.options) << QStringLiteral("--offscreen") << QStringLiteral("--watch")
                                                  << QStringLiteral("--print-reloads") << QStringLiteral("--duration")
                                                  << QStringLiteral("1.5") << QStringLiteral("--keys")
                                                  << QStringLiteral("0:shot") << QStringLiteral("--shots") << first
                                                  << QStringLiteral("--screenshot") << shot << scene.path);
        QString out;
        ASSERT_TRUE(waitFor(process, QStringLiteral("watching: "), &out));
        ASSERT_TRUE(waitForFile(process, QString(first).replace(QLatin1String("%d"), QLatin1String("1"))));
        // On Linux /proc/PID/task holds one folder for each thread of a process. It is gone once
        // the process has ended, so the count has to come before finish().
        const int threads =
            QDir(QStringLiteral("/proc/%1/task").arg(process.processId())).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
        const Outcome outcome = finish(process, 30000);
        ASSERT_TRUE(outcome.exited);
        ASSERT_EQ(outcome.status, 0) << outcome.err.toStdString();
        osg::ref_ptr<osg::Image> image = readPicture(shot);
        ASSERT_TRUE(image.valid());
        // Points just above and just below the middle are compared, so a picture that is upside
        // down or shows only half of the quad fails as well.
        EXPECT_TRUE(sameColour(colourAt(*image, 0.5, 0.6), orange));
        EXPECT_TRUE(sameColour(colourAt(*image, 0.5, 0.4), blue));
        if (!c.threaded) {
            singleThreads = threads;
        } else {
            // The cull and draw threads come on top of the single-threaded
            // viewer's (the renderer's own threads are the same in both).
            EXPECT_GT(threads, singleThreads);
        }
    }
}

// The view is judged by three points on the vertical middle line. The quad is orange above and
// blue below, so its position and which way is up can both be read from their colours.
TEST(ViewerOptions, StartViewPlacesTheCamera)
{
    QuadScene scene;
    const osg::Vec4 clear = defaultClearColour();
    // With eye and target at a height of 0.5, the middle of the picture lies inside the orange
    // half, so both points near it are orange, while the one at 0.8 is above the quad's top edge.
    // Turning --up around swaps the two colours. From behind, the order stays, since up is still
    // up.
    const struct {
        const char* name;
        const char* options;
        osg::Vec4 centre;  // the picture's centre a little above and below the middle
        osg::Vec4 below;
        osg::Vec4 high;    // at 0.8 of the picture's height, above the middle
    } cases[] = {
        {"home", "", orange, blue, orange},
        {"in front, near", "--eye 0,-4,0", orange, blue, orange},
        {"in front, looking at the upper half", "--eye 0,-4,0.5 --center 0,0,0.5", orange, orange, clear},
        {"upside down", "--eye 0,-4,0 --center 0,0,0 --up 0,0,-1", blue, orange, blue},
        {"looking away", "--eye 0,-4,0 --center 10,-4,0", clear, clear, clear},
        {"behind, far", "--eye 0,30,0", orange, blue, clear},
        {"behind, near, upside down", "--eye 0,3,0 --up 0,0,-1", blue, orange, blue},
        {"fitted without margin", "--fit 0", orange, blue, orange},
        {"fitted with a wide margin", "--fit 0.6", orange, blue, clear},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        osg::ref_ptr<osg::Image> image =
            render(words(c.options) << QStringLiteral("--offscreen") << QStringLiteral("--frames") << QStringLiteral("3"),
                   scene.path, scene.file(QStringLiteral("view%1.png").arg(index++)));
        ASSERT_TRUE(image.valid());
        // Heights count from the bottom of the picture, so 0.55 lies just above the middle and
        // 0.45 just below it.
        EXPECT_TRUE(sameColour(colourAt(*image, 0.5, 0.55), c.centre)) << describe(colourAt(*image, 0.5, 0.55));
        EXPECT_TRUE(sameColour(colourAt(*image, 0.5, 0.45), c.below)) << describe(colourAt(*image, 0.5, 0.45));
        EXPECT_TRUE(sameColour(colourAt(*image, 0.5, 0.8), c.high)) << describe(colourAt(*image, 0.5, 0.8));
    }

    // The margin: without it the quad's box touches the picture's upper and
    // lower edges (the square is higher than the picture's 4:3 is wide); a
    // margin of 0.6 keeps it within 0.4 of the half height.
    osg::ref_ptr<osg::Image> tight = render({QStringLiteral("--offscreen"), QStringLiteral("--frames"), QStringLiteral("3"),
                                             QStringLiteral("--fit"), QStringLiteral("0")},
                                            scene.path, scene.file(QStringLiteral("fit0.png")));
    // The same scene with a margin of 0.6. The quad then reaches 0.4 of the half height from the
    // middle, which is 0.3 to 0.7 of the picture's height.
    osg::ref_ptr<osg::Image> wide = render({QStringLiteral("--offscreen"), QStringLiteral("--frames"), QStringLiteral("3"),
                                            QStringLiteral("--fit"), QStringLiteral("0.6")},
                                           scene.path, scene.file(QStringLiteral("fit6.png")));
    ASSERT_TRUE(tight.valid() && wide.valid());
    // The table keeps plain pointers to the two pictures, which stay valid because tight and wide
    // own them to the end of the test. The points at 0.68 and 0.72 lie on either side of the wide
    // view's top edge at 0.7.
    const struct {
        const char* name;
        const osg::Image* image;
        double x, y;
        osg::Vec4 colour;
    } places[] = {
        {"tight: near the top edge", tight.get(), 0.5, 0.98, orange},
        {"tight: near the bottom edge", tight.get(), 0.5, 0.02, blue},
        // 2 wide in a view 8/3 wide at that distance: from 0.125 to 0.875.
        {"tight: inside the left side", tight.get(), 0.14, 0.5, orange},
        {"tight: beside the left side", tight.get(), 0.11, 0.5, clear},
        {"wide: inside its top", wide.get(), 0.5, 0.68, orange},
        {"wide: beyond its top", wide.get(), 0.5, 0.72, clear},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.name);
        EXPECT_TRUE(sameColour(colourAt(*place.image, place.x, place.y), place.colour))
            << describe(colourAt(*place.image, place.x, place.y));
    }
    // At 0.4 of the size in both directions the quad covers 0.16 of the area, so the tight picture
    // should hold about 6.25 times as much orange. Asking for more than 5 leaves room for the
    // pixels at the edges.
    EXPECT_GT(shareOf(*tight, orange), 5.0 * shareOf(*wide, orange));
}

// Each manipulator is run without input, with the button held and with a drag. The part of the
// picture that the quad covers stands for the camera's place: it grows when the camera comes
// nearer and changes when it turns.
TEST(ViewerOptions, ManipulatorsMoveTheCameraTheirWay)
{
    QuadScene scene;
    // The pointer to the centre; the left button held there for most of a
    // second; then a drag to the right.
    const QString hold = QStringLiteral("0.05:move=0/0,0.1:left-down,0.8:left-up");
    // The pointer moves in two steps while the button is down, since a manipulator works from the
    // difference between positions. The button is up again at 0.4 s, well before the run ends at 1
    // s.
    const QString drag =
        QStringLiteral("0.05:move=0/0,0.1:left-down,0.2:move=0.3/0,0.3:move=0.6/0,0.4:left-up");
    const struct {
        const char* name;
        bool startsClose;  // its home view is on the ground, the quad filling it
        // What holding the left button does: 0 nothing, 1 flies towards the
        // quad, -1 not looked at (driving speeds up slowly from a stand, on
        // the ground, already at the quad).
        int hold;
    } cases[] = {
        {"trackball", false, 0},
        {"orbit", false, 0},
        {"terrain", false, 0},
        {"flight", false, 1},
        {"drive", true, -1},
    };
    // Filled in the order of the table. The last check of the test reads entries 0 and 1 as
    // trackball and orbit, so these two rows have to stay first.
    QVector<double> afterDrag;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs the viewer for one second and returns the part of the picture in either of the
        // quad's colours, from 0 to 1. It gives -1 when there is no picture, a value that no real
        // picture can have.
        auto share = [&](const QString& keys, const QString& file) {
            QStringList arguments = {QStringLiteral("--offscreen"), QStringLiteral("--duration"), QStringLiteral("1"),
                                     QStringLiteral("--manipulator"), QLatin1String(c.name)};
            if (!keys.isEmpty())
                arguments << QStringLiteral("--keys") << keys;
            osg::ref_ptr<osg::Image> image = render(arguments, scene.path, scene.file(file));
            return image.valid() ? shareOf(*image, orange) + shareOf(*image, blue) : -1.0;
        };
        const double still = share(QString(), QStringLiteral("%1-still.png").arg(QLatin1String(c.name)));
        // Where holding is not looked at, the run is left out and the still value stands in for
        // it.
        const double held = c.hold >= 0 ? share(hold, QStringLiteral("%1-hold.png").arg(QLatin1String(c.name))) : still;
        const double dragged = share(drag, QStringLiteral("%1-drag.png").arg(QLatin1String(c.name)));
        // A drive starts with the quad over more than nine tenths of the picture, the others with
        // it over less than half. This tells the two kinds of home view apart.
        if (c.startsClose) {
            EXPECT_GT(still, 0.9);
        } else {
            EXPECT_LT(still, 0.5);
        }
        // For the manipulators that should stay put, the two pictures may differ by 0.002 of their
        // area. Flying has to make the quad at least a twentieth larger. The value -1 matches
        // neither branch.
        if (c.hold == 0) {
            EXPECT_NEAR(held, still, 0.002);
        } else if (c.hold == 1) {
            EXPECT_GT(held, still * 1.05);
        }
        // The drag may make the quad look larger or smaller; either way the change has to be more
        // than a hundredth of the picture.
        EXPECT_GT(std::fabs(dragged - still), 0.01);
        afterDrag.append(dragged);
    }
    // A trackball and an orbit turn the same drag into different views.
    EXPECT_GT(std::fabs(afterDrag.at(0) - afterDrag.at(1)), 0.005);
}

// The camera is driven by files given with -p and judged by two points: one near the middle and
// one near the upper right corner, which the quad covers only from close by.
TEST(ViewerOptions, CameraPathMovesTheCamera)
{
    QuadScene scene;
    const osg::Vec4 clear = defaultClearColour();
    // osgGA's path lines: time, position, rotation quaternion. The identity
    // looks along -z with y up; a quarter turn about x looks along +y with z
    // up, at the quad from the front.
    const double s = std::sqrt(0.5);
    // The first line reads: time 0, position 0, -2, 0, then the quaternion. The last row has a
    // second point at 10 s and y = -500, so after the half second of the run the camera is at
    // about -2 - 498 * 0.05 = -26.9. The corner is then clear, while a camera that did not move
    // would still show orange there.
    const struct {
        const char* name;
        QByteArray path;
        osg::Vec4 centre;
        osg::Vec4 corner;
    } cases[] = {
        {"close in front", QByteArray("0 0 -2 0 ") + QByteArray::number(s) + " 0 0 " + QByteArray::number(s) + "\n",
         orange, orange},
        {"far in front", QByteArray("0 0 -20 0 ") + QByteArray::number(s) + " 0 0 " + QByteArray::number(s) + "\n",
         orange, clear},
        {"beside it", QByteArray("0 30 -10 0 ") + QByteArray::number(s) + " 0 0 " + QByteArray::number(s) + "\n",
         clear, clear},
        {"moving away over ten seconds",
         QByteArray("0 0 -2 0 ") + QByteArray::number(s) + " 0 0 " + QByteArray::number(s) + "\n10 0 -500 0 " +
             QByteArray::number(s) + " 0 0 " + QByteArray::number(s) + "\n",
         orange, clear},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeFile(scene.dir, QStringLiteral("camera%1.path").arg(index), c.path);
        osg::ref_ptr<osg::Image> image =
            render({QStringLiteral("--offscreen"), QStringLiteral("--duration"), QStringLiteral("0.5"), QStringLiteral("-p"), path},
                   scene.path, scene.file(QStringLiteral("path%1.png").arg(index)));
        // Raised only here, as both the path file and the picture of a case use the number.
        ++index;
        ASSERT_TRUE(image.valid());
        EXPECT_TRUE(sameColour(colourAt(*image, 0.5, 0.55), c.centre)) << describe(colourAt(*image, 0.5, 0.55));
        EXPECT_TRUE(sameColour(colourAt(*image, 0.9, 0.9), c.corner)) << describe(colourAt(*image, 0.9, 0.9));
    }

    // A path line needs eight numbers: the time, three for the position and four for the rotation.
    // The second row has seven, and an empty file holds no line at all.
    const struct {
        const char* name;
        QByteArray text;
    } broken[] = {
        {"words", "not a path\n"},
        {"a number short", "0 0 -2 0 0.7 0 0\n"},
        {"empty", ""},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.name);
        const QString file = writeFile(scene.dir, QStringLiteral("broken.path"), b.text);
        // Nothing in these arguments ends the run, so a viewer that accepted the broken path would
        // go on drawing. The deadline of 10 seconds turns that into a failure.
        const Outcome outcome = run({QStringLiteral("-p"), file, scene.path}, QProcessEnvironment::systemEnvironment(), 10000);
        ASSERT_TRUE(outcome.exited);
        // The status is 2, the one for wrong arguments, because a file without a path makes the
        // option itself unusable.
        EXPECT_EQ(outcome.status, 2);
        EXPECT_TRUE(outcome.err.contains(QLatin1String("holds no camera path"))) << outcome.err.toStdString();
    }
}

// Pressing H in the middle of the run takes the quad away, so each numbered picture shows whether
// it was taken before or after that moment.
TEST(ViewerOptions, NumberedPicturesShowTheSceneEvolve)
{
    // H switches the quad off.
    QuadScene scene;
    // The quad has to be a child of the switch, as the script turns it off by its name with
    // setStateNode on the switch.
    const QString switched = writeFile(scene.dir, QStringLiteral("switched.xml"), sceneDocument(R"(
  <Group Name="controls"><Group.SetTriggers><KeyTrigger Name="hide" Key="KEY_H"/></Group.SetTriggers></Group>
  <Switch Name="panel"><Model Name="quad" Path="quad.osgt"/></Switch>
  <OSGStructure.Scripts><Script Path="switch.js"/></OSGStructure.Scripts>)"));
    writeFile(scene.dir, QStringLiteral("switch.js"),
              "controls.hide.keyDown.connect(function() { panel.setStateNode(\"quad\", false); });\n");
    // Every 0.25 s in a run of one second makes four pictures, at 0.25, 0.5, 0.75 and 1 s. With H
    // pressed at 0.6 s, the first two show the quad and the last two do not. In the second case
    // the shots at 0.2 and 0.7 s lie on either side of the key at 0.4 s.
    const struct {
        const char* name;
        QStringList options;
        QStringList files;     // relative to the folder, in number order
        QVector<bool> shown;   // the quad in each
    } cases[] = {
        {"every quarter second",
         {QStringLiteral("--duration"), QStringLiteral("1"), QStringLiteral("--keys"), QStringLiteral("0.6:h"),
          QStringLiteral("--screenshot-every"), QStringLiteral("0.25"), QStringLiteral("every-%02d.png")},
         {QStringLiteral("every-01.png"), QStringLiteral("every-02.png"), QStringLiteral("every-03.png"),
          QStringLiteral("every-04.png")},
         {true, true, false, false}},
        {"at the times of --keys",
         {QStringLiteral("--duration"), QStringLiteral("1"), QStringLiteral("--keys"),
          QStringLiteral("0.2:shot,0.4:h,0.7:shot"), QStringLiteral("--shots"), QStringLiteral("key-%d.png")},
         {QStringLiteral("key-1.png"), QStringLiteral("key-2.png")},
         {true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList arguments = QStringList{QStringLiteral("--offscreen")} + c.options;
        // An argument with a percent sign is a file pattern. It gets the folder put before it
        // here, because the table is written without a path and the viewer would otherwise write
        // to its current folder.
        for (QString& argument : arguments) {
            if (argument.contains(QLatin1Char('%')))
                argument = scene.file(argument);
        }
        const Outcome outcome = run(arguments << switched);
        ASSERT_TRUE(outcome.exited);
        ASSERT_EQ(outcome.status, 0) << outcome.err.toStdString();
        for (int i = 0; i < c.files.size(); ++i) {
            SCOPED_TRACE(c.files.at(i).toStdString());
            osg::ref_ptr<osg::Image> image = readPicture(scene.file(c.files.at(i)));
            ASSERT_TRUE(image.valid());
            // Both sides are truth values, so the test also fails when the quad is still there
            // after it should have gone.
            EXPECT_EQ(sameColour(colourAt(*image, 0.5, 0.6), orange), c.shown.at(i));
        }
        // No picture beyond the last one.
        const QString next = scene.file(c.files.last()).replace(QLatin1String("04"), QLatin1String("05"))
                                 .replace(QLatin1String("key-2"), QLatin1String("key-3"));
        // The name is that of the last expected picture with its number raised by one,
        // every-05.png or key-3.png. Each of the two replacements leaves the other case's name as
        // it is.
        EXPECT_FALSE(QFileInfo::exists(next)) << next.toStdString();
    }
}

namespace {

// Counts nodes and drawables of a graph for comparison with the figures that the viewer prints. An
// object with several parents is reached more than once but counted once.
class GraphCounter : public osg::NodeVisitor {
public:
    // Visits all children and not just the active ones, so that branches which are switched off or
    // hidden are counted too.
    GraphCounter() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    // One overload is enough: by default the visitor's overloads for derived node types pass the
    // node on to this one, so drawables arrive here as well and are told apart by asDrawable().
    void apply(osg::Node& node) override
    {
        // Returning before traverse() also keeps the visitor out of a shared branch on the second
        // visit, since everything below it has been counted already.
        if (!seen.insert(&node).second)
            return;
        (node.asDrawable() ? drawables : nodes) += 1;
        traverse(node);
    }
    // These are plain pointers that own nothing. They serve only while the graph is alive; after
    // that, only the two counts may be used.
    std::set<const osg::Node*> seen;
    int nodes = 0;
    int drawables = 0;
};

}  // namespace

// Loads the scene once with the library in this process to learn the right figures, then runs the
// viewer on the same file and compares what it prints.
TEST(ViewerOptions, StatsPrintLoadSceneAndFrameFigures)
{
    // Holds the same model twice, one group without a name and one that is hidden, so that the
    // count has to cope with repeated models and with parts that are not shown.
    QuadScene scene(R"(
  <Group Name="hall">
    <MatrixTransform Name="turned"><Model Name="second" Path="quad.osgt"/></MatrixTransform>
    <Switch Name="lights"><Group/><Group Name="night" Visible="false"/></Switch>
  </Group>
  <OSGStructure.Scripts><Script Path="s.js"/></OSGStructure.Scripts>)");
    writeFile(scene.dir, QStringLiteral("s.js"), "var loaded = 1;\n");

    // What the scene holds, as the library builds it.
    testsupport::ScenePtr loaded = testsupport::load(scene.path);
    // The elements are direct children of the object that impl() returns. They are picked by class
    // name, because other objects may be children there too.
    int elements = 0;
    for (QObject* child : testsupport::impl(loaded.get())->children())
        elements += child->inherits("OSGElement") ? 1 : 0;
    GraphCounter graph;
    loaded->getRootGroup()->accept(graph);
    // The counts have been taken, so the scene is let go before the viewer loads it in its own
    // process.
    loaded.reset();

    const Outcome outcome = run({QStringLiteral("--offscreen"), QStringLiteral("--frames"), QStringLiteral("12"),
                                 QStringLiteral("--stats"), scene.path});
    ASSERT_TRUE(outcome.exited);
    ASSERT_EQ(outcome.status, 0) << outcome.err.toStdString();
    // The first number is the whole load and the five in brackets are its parts. The multiline
    // option lets ^ and $ match at each line, so the line may stand anywhere in the output.
    static const QRegularExpression load(QStringLiteral(
        "^load: ([0-9.]+) ms \\(document ([0-9.]+) ms, elements ([0-9.]+) ms, graph ([0-9.]+) ms, "
        "scripts ([0-9.]+) ms, checks ([0-9.]+) ms\\)$"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch loadLine = load.match(outcome.out);
    ASSERT_TRUE(loadLine.hasMatch()) << outcome.out.toStdString();
    // Adds up captures 2 to 6, the five parts; capture 1 is the whole.
    double phases = 0.0;
    for (int i = 2; i <= 6; ++i)
        phases += loadLine.captured(i).toDouble();
    // The phases are parts of the whole, which also holds the viewer's own
    // look at the document.
    EXPECT_LE(phases, loadLine.captured(1).toDouble() + 0.5);
    EXPECT_GT(loadLine.captured(1).toDouble(), 0.0);

    // The line breaks at both ends make this a comparison with a whole line: a count of 12 could
    // not pass for a 1 at its start.
    EXPECT_TRUE(outcome.out.contains(QStringLiteral("\nscene: %1 elements, %2 nodes, %3 drawables\n")
                                         .arg(elements)
                                         .arg(graph.nodes)
                                         .arg(graph.drawables)))
        << outcome.out.toStdString() << "expected " << elements << " " << graph.nodes << " " << graph.drawables;
    // The document has at least this many elements. Without a lower limit, a count of 0 on both
    // sides would pass as equal.
    EXPECT_GE(elements, 6);

    static const QRegularExpression frames(QStringLiteral(
        "^frames: (\\d+); frame time median ([0-9.]+) ms, 99th percentile ([0-9.]+) ms; between frames median "
        "([0-9.]+) ms, 99th percentile ([0-9.]+) ms$"),
        QRegularExpression::MultilineOption);
    const QRegularExpressionMatch frameLine = frames.match(outcome.out);
    ASSERT_TRUE(frameLine.hasMatch()) << outcome.out.toStdString();
    // The viewer has to count exactly the frames that --frames asked for.
    EXPECT_EQ(frameLine.captured(1).toInt(), 12);
    EXPECT_GT(frameLine.captured(2).toDouble(), 0.0);
    // A 99th percentile can't be below the median of the same values, so this catches figures that
    // were swapped or taken from unsorted times.
    EXPECT_GE(frameLine.captured(3).toDouble(), frameLine.captured(2).toDouble());
    // Frames are due every 1/60 s: no two start closer together than the
    // timer's millisecond allows.
    EXPECT_GE(frameLine.captured(4).toDouble(), 15.5);
    EXPECT_GE(frameLine.captured(5).toDouble(), frameLine.captured(4).toDouble());
}

// Checks the text that --dump prints for a scene: which picture file is on which texture unit of
// each drawable.
TEST(ViewerOptions, DumpShowsTheTextureOfEachDrawable)
{
    QTemporaryDir dir;
    writeQuadModel(dir.filePath(QStringLiteral("quad.osgt")), orange, blue);
    osg::ref_ptr<osg::Image> red = new osg::Image;
    red->allocateImage(4, 4, 1, GL_RGB, GL_UNSIGNED_BYTE);
    // Every byte is 0xff, so the picture is white in spite of its name. The colour does not matter
    // here, as only file names are compared.
    std::memset(red->data(), 0xff, red->getTotalSizeInBytes());
    // The folder has to exist first, for writing an image into a missing folder fails.
    QDir().mkpath(dir.filePath(QStringLiteral("images")));
    ASSERT_TRUE(osgDB::writeImageFile(*red, dir.filePath(QStringLiteral("images/red.png")).toStdString()));
    ASSERT_TRUE(osgDB::writeImageFile(*red, dir.filePath(QStringLiteral("images/other.png")).toStdString()));
    // Lines are compared by their ends. "osg::Geometry "quad"" therefore matches only if nothing
    // follows the name, which shows that the mesh which was not aimed at got no texture. In the
    // second case the order of the two textures decides their units, 0 and 1.
    const struct {
        const char* name;
        QByteArray body;
        QStringList lines;  // each must be in the dump, as a line's end
    } cases[] = {
        {"a model's mesh by name",
         R"(<Model Name="m" Path="quad.osgt"><Model.Textures>
              <Texture2D Name="t" Path="images/red.png" TargetMesh="quadBottom"/></Model.Textures></Model>)",
         {QStringLiteral("osg::Geometry \"quadBottom\" texture 0: images/red.png"),
          QStringLiteral("osg::Geometry \"quad\"")}},
        {"two units on an image surface",
         R"(<ImageSurface Name="s"><ImageSurface.Textures>
              <Texture2D Name="a" Path="images/red.png"/><Texture2D Name="b" Path="images/other.png"/>
            </ImageSurface.Textures></ImageSurface>)",
         {QStringLiteral(" texture 0: images/red.png texture 1: images/other.png")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString scene = writeFile(dir, QStringLiteral("scene.xml"), sceneDocument(c.body));
        const Outcome outcome = run({QStringLiteral("--dump"), scene});
        ASSERT_TRUE(outcome.exited);
        ASSERT_EQ(outcome.status, 0) << outcome.err.toStdString();
        const QStringList printed = outcome.out.split(QLatin1Char('\n'));
        for (const QString& expected : c.lines) {
            // The start of a dumped line is left out of the comparison, so its indentation may
            // change freely.
            const bool found = std::any_of(printed.begin(), printed.end(),
                                           [&](const QString& line) { return line.endsWith(expected); });
            EXPECT_TRUE(found) << expected.toStdString() << "\n" << outcome.out.toStdString();
        }
    }
}

// Two scenes get the same keys. In the one without triggers the viewer acts on F and Space itself;
// in the other the script must receive them and the viewer must do nothing.
TEST(ViewerOptions, KeysThatTheSceneNamesAreTheScenes)
{
    QuadScene free;
    QuadScene taken(R"(
  <Group Name="keys"><Group.SetTriggers>
    <KeyTrigger Name="f" Key="KEY_F"/><KeyTrigger Name="space" Key="KEY_Space"/>
  </Group.SetTriggers></Group>
  <OSGStructure.Scripts><Script Path="keys.js"/></OSGStructure.Scripts>)");
    // The script prints a line for each key, which is how the test learns that the scene received
    // it.
    writeFile(taken.dir, QStringLiteral("keys.js"),
              "keys.f.keyDown.connect(function() { print(\"scene f\"); });\n"
              "keys.space.keyDown.connect(function() { print(\"scene space\"); });\n");
    const int fullWidth = screenWidth();
    // A drag turns the camera away from its start; Space brings it back.
    const QString dragThenSpace =
        QStringLiteral("0.05:move=0/0,0.1:left-down,0.2:move=0.3/0,0.3:move=0.6/0,0.4:left-up,0.6:space");
    // The first word of the options also decides how a case is judged below: "--size" stands for a
    // comparison of widths, anything else for a comparison of views.
    const struct {
        const char* name;
        bool sceneTakes;
        QStringList options;
        const char* printed;  // by the scene's script, unless null
    } cases[] = {
        {"f goes full screen", false, {QStringLiteral("--size"), QStringLiteral("320x240"), QStringLiteral("--keys"), QStringLiteral("0.3:f")}, nullptr},
        {"f is the scene's", true, {QStringLiteral("--size"), QStringLiteral("320x240"), QStringLiteral("--keys"), QStringLiteral("0.3:f")}, "scene f"},
        {"Space sends the camera home", false, {QStringLiteral("--offscreen"), QStringLiteral("--keys"), dragThenSpace}, nullptr},
        {"Space is the scene's", true, {QStringLiteral("--offscreen"), QStringLiteral("--keys"), dragThenSpace}, "scene space"},
    };
    // The picture of the start view, to know home when it comes back.
    osg::ref_ptr<osg::Image> start = render({QStringLiteral("--offscreen"), QStringLiteral("--frames"), QStringLiteral("3")},
                                            free.path, free.file(QStringLiteral("start.png")));
    ASSERT_TRUE(start.valid());
    const double startShare = shareOf(*start, orange);
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QuadScene& scene = c.sceneTakes ? taken : free;
        Outcome outcome;
        osg::ref_ptr<osg::Image> image;
        // A window's change of size comes from the X server a while after the
        // key; a loaded machine (the test command runs many tests at once)
        // takes longer. A window that is to grow is drawn until a picture
        // shows it grown; one that is to keep its size is given the time a
        // change of size takes.
        const bool resizes = c.options.first() == QLatin1String("--size");
        const QString shot = scene.file(QStringLiteral("gate%1.png").arg(index));
        // Only the window that should grow takes this way: it is watched until it has grown and
        // then ended by a signal, as no fixed length of the run would suit every machine.
        if (resizes && !c.sceneTakes) {
            const QString pattern = scene.file(QStringLiteral("gate%1-%d.png").arg(index));
            QProcess process;
            process.start(program(), QStringList(c.options) << QStringLiteral("--screenshot-every")
                                                            << QStringLiteral("0.2") << pattern
                                                            << QStringLiteral("--screenshot") << shot << scene.path);
            // A picture is read once the next one exists: then it is whole.
            bool grown = false;
            // Looks at up to 300 pictures, which at one every 0.2 s is about a minute of the
            // viewer's time. Picture n is read after picture n + 1 has appeared.
            for (int n = 1; !grown && n <= 300; ++n) {
                const QString next = QString(pattern).replace(QLatin1String("%d"), QString::number(n + 1));
                // When the next picture does not come, the viewer has most likely ended. The
                // checks below then report its status and output.
                if (!waitForFile(process, next))
                    break;
                osg::ref_ptr<osg::Image> picture =
                    readPicture(QString(pattern).replace(QLatin1String("%d"), QString::number(n)));
                grown = picture.valid() && picture->s() == fullWidth;
            }
            // Ending by signal makes the viewer write the file of --screenshot, which now shows
            // the window at its new size.
            process.terminate();
            outcome = finish(process, 30000);
            EXPECT_TRUE(outcome.exited);
            EXPECT_EQ(outcome.status, 0) << outcome.err.toStdString();
            image = readPicture(shot);
        } else {
            // The window that is to keep its size gets 2.5 seconds, which leaves more than two
            // after the key at 0.3 s for a wrong change to show. The runs off screen need just
            // enough time for the drag and Space at 0.6 s.
            image = render(QStringList(c.options) << QStringLiteral("--duration")
                                                  << QLatin1String(resizes ? "2.5" : "1"),
                           scene.path, shot, &outcome);
        }
        ++index;
        ASSERT_TRUE(image.valid());
        if (c.printed) {
            // What a script prints arrives on the viewer's error output.
            EXPECT_TRUE(outcome.err.contains(QLatin1String(c.printed))) << outcome.err.toStdString();
        }
        if (resizes) {
            EXPECT_EQ(image->s(), c.sceneTakes ? 320 : fullWidth);
        } else {
            // Home again, the picture is the start's.
            const double share = shareOf(*image, orange);
            // Compares two truth values: the picture has to match the start when Space belongs to
            // the viewer, and has to differ when the scene took the key, as the camera then stays
            // where the drag left it.
            EXPECT_EQ(std::fabs(share - startShare) < 0.002, !c.sceneTakes) << share << " against " << startShare;
        }
    }
}

// The same document is run twice, with --check and normally. The normal run must give the number
// of findings in one line but neither list them nor fail because of them.
TEST(ViewerOptions, ANormalRunCountsTheFindingsAsCheckDoes)
{
    // In the third case the findings are the unknown element, the second group named "a" and the
    // note on KEY_S. Notes are thus part of the number.
    const struct {
        const char* name;
        QByteArray body;
        int findings;
    } cases[] = {
        {"clean", "<Group Name=\"a\"/>", 0},
        {"one mistake", "<Grop Name=\"typo\"/>", 1},
        {"three, one of them a key the viewer uses",
         "<Grop Name=\"typo\"/>\n<Group Name=\"a\"/>\n<Group Name=\"a\"/>\n"
         "<Group Name=\"k\"><Group.SetTriggers><KeyTrigger Name=\"s\" Key=\"KEY_S\"/></Group.SetTriggers></Group>",
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString scene = writeFile(dir, QStringLiteral("scene.xml"), sceneDocument(c.body));
        const Outcome check = run({QStringLiteral("--check"), scene});
        ASSERT_TRUE(check.exited);
        // Each finding takes one line, so the lines without the empty ones give the number to
        // compare with.
        const int listed = check.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size();
        EXPECT_EQ(listed, c.findings) << check.out.toStdString();
        const Outcome normal = run({QStringLiteral("--offscreen"), QStringLiteral("--frames"), QStringLiteral("2"), scene});
        ASSERT_TRUE(normal.exited);
        // Findings do not stop a normal run: the status stays 0 even with mistakes in the scene.
        EXPECT_EQ(normal.status, 0) << normal.err.toStdString();
        // One finding is written in the singular, any other number with an "s".
        const QString summary = QStringLiteral("%1: %2 finding%3; run with --check to list them")
                                    .arg(scene)
                                    .arg(c.findings)
                                    .arg(c.findings == 1 ? QString() : QStringLiteral("s"));
        // A clean scene must not print the summary at all, so the phrase is counted and not merely
        // looked for.
        EXPECT_EQ(normal.err.count(QLatin1String("; run with --check to list them")), c.findings ? 1 : 0)
            << normal.err.toStdString();
        if (c.findings) {
            EXPECT_TRUE(normal.err.contains(summary)) << normal.err.toStdString();
        }
        // The findings themselves are --check's to print.
        for (const QString& finding : check.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            EXPECT_FALSE(normal.err.contains(finding)) << normal.err.toStdString();
    }
}

TEST(ViewerOptions, WithoutASoundServerOneLineSaysSo)
{
    const QString showroom = QStringLiteral(VELTRANE_TEST_BINARY_DIR "/examples/showroom/scene.xml");
    // The showroom is made by another part of the build, so its absence skips the test instead of
    // failing it.
    if (!QFileInfo::exists(showroom))
        GTEST_SKIP() << "the showroom is built with the tools";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Points the PulseAudio client at a socket that does not exist. The connection then fails on
    // every machine, even on one that has a running sound server.
    environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/veltrane-no-pulse"));
    // M plays the movie and its sound, B rings the bell. The sound output is
    // opened a while after the key, seconds later in a sanitizer build on a
    // loaded machine: the run goes on until the viewer has said that there is
    // none, and for two seconds more, in which the backends would say what
    // they have to say after it; then it is ended.
    const QString line = QStringLiteral("veltrane-view: no sound output: sounds are silent\n");
    QProcess process;
    process.setProcessEnvironment(environment);
    // No length is given for the run, because it has to last until the message has come; the
    // signal below ends it.
    process.start(program(), {QStringLiteral("--offscreen"), QStringLiteral("--keys"), QStringLiteral("0.1:m,0.2:b"),
                              showroom});
    QString err;
    // The time limit is two minutes here. When it runs out, the output so far and the state of the
    // threads go into the message, to show what the viewer was waiting for.
    ASSERT_TRUE(waitFor(process, line, &err, QProcess::StandardError, 120000))
        << err.toStdString() << threadWaits(process.processId()).toStdString();
    QElapsedTimer after;
    after.start();
    // Reads in steps of at most 100 ms and keeps adding to the same text, so that late messages
    // are not lost. The loop ends early if the viewer stops by itself.
    while (after.elapsed() < 2000 && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        err += QString::fromLocal8Bit(process.readAllStandardError());
    }
    process.terminate();
    const Outcome outcome = finish(process, 30000);
    // The counts below are about the whole run, so what came out while the viewer was ending has
    // to be added first.
    err += outcome.err;
    ASSERT_TRUE(outcome.exited);
    // Missing sound is no error: the viewer still ends with status 0.
    EXPECT_EQ(outcome.status, 0) << err.toStdString();
    // One line, and nothing of the backends'.
    EXPECT_EQ(err.count(line), 1) << err.toStdString();
    // Parts of messages that sound libraries and the player could print when there is no output.
    // None of them may reach the user next to the viewer's own line.
    for (const char* backend :
         {"pa_context_connect", "using null output device", "Default format not supported",
          "the audio output did not start", "there is no sound output", "Aborting aboutToFinish handling."})
        EXPECT_FALSE(err.contains(QLatin1String(backend))) << err.toStdString();
}

// Without a sound server a movie's sound cannot play, and its picture runs by
// the wall clock: from its start 100 ms after play(), as with no sound at all.
TEST(ViewerOptions, WithoutASoundServerAMovieStartsAtOnce)
{
    QTemporaryDir dir;
    QString errors;
    ASSERT_TRUE(moviesupport::writeCountingMovie(dir.filePath(QStringLiteral("count.avi")), 3, &errors))
        << errors.toStdString();
    const QString scene = writeFile(dir, QStringLiteral("scene.xml"), sceneDocument(R"(
  <ImageSurface Name="screen">
    <ImageSurface.SetTriggers><KeyTrigger Name="m" Key="KEY_M"/></ImageSurface.SetTriggers>
    <ImageSurface.Textures><VideoTexture Name="clip" Path="count.avi"/></ImageSurface.Textures>
  </ImageSurface>
  <OSGStructure.Scripts><Script Path="play.js"/></OSGStructure.Scripts>)"));
    // Joins the key directly to the movie's play slot, so the movie starts when M is pressed and
    // not when the scene is loaded.
    writeFile(dir, QStringLiteral("play.js"), "screen.m.keyDown.connect(screen.clip.play);\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/veltrane-no-pulse"));
    // Has to agree with the time of the key in --keys below, "0.5:m". The expected place in the
    // movie is worked out from it.
    constexpr double played = 0.5;
    // The number is read from the whole area of the picture, so the surface has to fill it: the
    // picture is square and --fit 0 leaves no margin.
    const Outcome outcome = run(
        {QStringLiteral("--offscreen"), QStringLiteral("--size"), QStringLiteral("240x240"),
         QStringLiteral("--fit"), QStringLiteral("0"), QStringLiteral("--duration"), QStringLiteral("1.6"),
         QStringLiteral("--keys"), QStringLiteral("0.5:m"), QStringLiteral("--screenshot-every"),
         QStringLiteral("0.1"), dir.filePath(QStringLiteral("shot-%02d.png")), scene},
        environment);
    ASSERT_TRUE(outcome.exited);
    ASSERT_EQ(outcome.status, 0) << outcome.err.toStdString();
    // Pictures 9 to 16 are those from 0.9 s to 1.6 s. Less the key at 0.5 s and the start 0.1 s
    // later, the movie should be between 0.3 and 1 s into its run.
    for (int n = 9; n <= 16; ++n) {
        SCOPED_TRACE(n);
        osg::ref_ptr<osg::Image> shot =
            readPicture(dir.filePath(QStringLiteral("shot-%1.png").arg(n, 2, 10, QLatin1Char('0'))));
        ASSERT_TRUE(shot.valid());
        int number = 0;
        // Each picture of the movie carries its number in twelve cells, four across and three
        // down, with the lowest bit in the upper left. Bit 5 is in column 1 and row 1, so it is
        // read at 0.375 across and 0.5 up.
        for (int bit = 0; bit < 12; ++bit) {
            const osg::Vec4 c = colourAt(*shot, ((bit % 4) + 0.5) / 4.0, 1.0 - ((bit / 4) + 0.5) / 3.0);
            // A cell counts as set when its three channels add up to more than half of the largest
            // sum, 3. Slight changes of colour from the video's compression thus do no harm.
            if (c.r() + c.g() + c.b() > 1.5f)
                number |= 1 << bit;
        }
        // Picture n of the run is the first frame at n tenths of a second or
        // later: a busy machine draws it late, never early. A slow build or a
        // busy machine starts the movie a little late (Qt's audio plug-in is
        // loaded when the first movie sound starts); one that waited for its
        // sound would be a second behind.
        const double movieTime = n * 0.1 - played - 0.1;
        // The movie may be ten pictures behind or half a second ahead of the computed time. For
        // picture 9 that time is 0.9 - 0.5 - 0.1 = 0.3 s.
        EXPECT_GE(number, int(movieTime * moviesupport::countingFps) - 10);
        EXPECT_LE(number, int((movieTime + 0.5) * moviesupport::countingFps));
    }
}

// A script that never returns keeps the load from finishing, so the signal must end the process
// without waiting for the script.
TEST(ViewerOptions, ASignalDuringALoadEndsTheProcess)
{
    QTemporaryDir dir;
    const QString scene = writeFile(dir, QStringLiteral("scene.xml"), sceneDocument(R"(
  <Group Name="a"/>
  <OSGStructure.Scripts><Script Path="forever.js"/></OSGStructure.Scripts>)"));
    // The printed word tells the test that the script is running; from then on the loop holds the
    // load.
    writeFile(dir, QStringLiteral("forever.js"), "print(\"looping\");\nwhile (true) {}\n");
    // The three modes reach the load in different ways, and the signal has to work in each of
    // them.
    const struct {
        const char* name;
        QStringList options;
    } cases[] = {
        {"rendering", {QStringLiteral("--offscreen")}},
        {"watching", {QStringLiteral("--offscreen"), QStringLiteral("--watch")}},
        {"dumping", {QStringLiteral("--dump")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess process;
        process.start(program(), QStringList(c.options) << scene);
        QString err;
        // Sending the signal only after this word makes sure that it comes during the load and not
        // while the process is still starting.
        ASSERT_TRUE(waitFor(process, QStringLiteral("looping"), &err, QProcess::StandardError)) << err.toStdString();
        QElapsedTimer clock;
        clock.start();
        process.terminate();
        const bool ended = process.waitForFinished(3000);
        // A viewer that ignored the signal would loop for ever, so it is killed before the test
        // reports the failure.
        if (!ended) {
            process.kill();
            process.waitForFinished(2000);
        }
        // Only the end of the process and its time are judged. The exit status is left open, as
        // the signal itself may end the process.
        EXPECT_TRUE(ended) << "still loading " << clock.elapsed() << " ms after SIGTERM";
        EXPECT_LT(clock.elapsed(), 3000);
    }
}

// A wrong command line must give status 2, nothing on standard output and exactly two lines on the
// error output: the mistake and the short usage.
TEST(ViewerOptions, UsageErrorsAreOneLineWithAHint)
{
    QTemporaryDir dir;
    const QString scene = writeFile(dir, QStringLiteral("scene.xml"), sceneDocument("<Group Name=\"a\"/>"));
    // The first rows are about the suggestion: it has to find options despite a missing dash,
    // swapped or missing letters, different case or a value after "=". A name that resembles no
    // option gets none. The other rows are about values and about options that do not go together.
    const struct {
        const char* name;
        QStringList arguments;
        const char* line;  // the first line, after "veltrane-view: "
    } cases[] = {
        {"one dash", {QStringLiteral("-check"), scene}, "unknown option -check; did you mean --check?"},
        {"a letter swapped", {QStringLiteral("--framse"), QStringLiteral("3"), scene},
         "unknown option --framse; did you mean --frames?"},
        {"a letter missing", {QStringLiteral("--fulscreen"), scene},
         "unknown option --fulscreen; did you mean --fullscreen?"},
        {"osgviewer's case", {QStringLiteral("--singlethreaded"), scene},
         "unknown option --singlethreaded; did you mean --SingleThreaded?"},
        {"with a value", {QStringLiteral("--screenshot-evry=1"), scene},
         "unknown option --screenshot-evry=1; did you mean --screenshot-every?"},
        {"nothing close", {QStringLiteral("--no-such-option"), scene}, "unknown option --no-such-option"},
        {"values missing", {QStringLiteral("--window"), QStringLiteral("1"), QStringLiteral("2")},
         "--window needs X Y W H"},
        {"a bad value", {QStringLiteral("--clear-color"), QStringLiteral("red"), scene},
         "--clear-color needs R,G,B or R,G,B,A, each from 0 to 1, not \"red\""},
        {"no value with =", {QStringLiteral("--fullscreen=yes"), scene}, "--fullscreen takes no value, not \"=\""},
        {"a key after the end", {QStringLiteral("--duration"), QStringLiteral("1"), QStringLiteral("--keys"), QStringLiteral("0.5:a,2:b"), scene},
         "--keys: \"2:b\" comes after the end of the run at 1 s (--duration)"},
        {"a shot without a pattern", {QStringLiteral("--keys"), QStringLiteral("1:shot"), scene},
         "--keys: a shot needs a file pattern, from --shots or --screenshot-every"},
        {"a pattern without a number", {QStringLiteral("--screenshot-every"), QStringLiteral("1"), QStringLiteral("shot.png"), scene},
         "--screenshot-every needs a file pattern with one %d or %04d for the number, not \"shot.png\""},
        {"a margin too wide", {QStringLiteral("--fit"), QStringLiteral("1"), scene},
         "--fit needs a margin from 0 to below 1, not \"1\""},
        {"two start views", {QStringLiteral("--eye"), QStringLiteral("0,-5,0"), QStringLiteral("--fit"), QStringLiteral("0.1"), scene},
         "--eye and --fit each choose the start view; give one"},
        {"a centre without an eye", {QStringLiteral("--center"), QStringLiteral("0,0,0"), scene}, "--center goes with --eye"},
        {"a move out of the window", {QStringLiteral("--keys"), QStringLiteral("0.5:move=2/0"), scene},
         "--keys: \"0.5:move=2/0\": a move goes to X/Y, each from -1 to 1."},
        {"an unknown key", {QStringLiteral("--keys"), QStringLiteral("0.5:middle"), scene},
         "--keys: unknown key \"middle\" in \"0.5:middle\"."},
        {"an unknown threading model", {QStringLiteral("--threading"), QStringLiteral("many"), scene},
         "--threading is auto, single, context, draw or cull-draw, not \"many\""},
        {"an unknown manipulator", {QStringLiteral("--manipulator"), QStringLiteral("spin"), scene},
         "--manipulator is trackball, flight, drive, terrain or orbit, not \"spin\""},
        {"full screen off screen", {QStringLiteral("--fullscreen"), QStringLiteral("--offscreen"), scene},
         "--fullscreen covers a screen with a window; it does not go with --offscreen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = run(c.arguments);
        ASSERT_TRUE(outcome.exited);
        // Status 2 sets a wrong command line apart from status 1, which stands for a run that
        // failed or a check with findings.
        EXPECT_EQ(outcome.status, 2);
        const QStringList lines = outcome.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The mistake, then the short usage line; not the whole help.
        ASSERT_EQ(lines.size(), 2) << outcome.err.toStdString();
        // The whole line is compared, so the texts in the table have to be changed together with
        // the viewer's messages.
        EXPECT_EQ(lines.at(0), QStringLiteral("veltrane-view: ") + QString::fromUtf8(c.line));
        EXPECT_TRUE(lines.at(1).startsWith(QLatin1String("Usage: veltrane-view [options] SCENE.xml")));
        EXPECT_TRUE(outcome.out.isEmpty()) << outcome.out.toStdString();
    }
}

// A file that can't be written has to be reported before the scene's script has run, so that a
// long run is not lost at its end.
TEST(ViewerOptions, OutputsAreCheckedBeforeTheSceneRuns)
{
    QTemporaryDir dir;
    // The script says when the scene runs.
    const QString scene = writeFile(dir, QStringLiteral("scene.xml"), sceneDocument(R"(
  <Group Name="a"/>
  <OSGStructure.Scripts><Script Path="s.js"/></OSGStructure.Scripts>)"));
    writeFile(dir, QStringLiteral("s.js"), "print(\"the scene runs\");\n");
    // A folder whose name ends like a picture's: the format is fine, so only a look at the path
    // itself can find the mistake.
    QDir().mkpath(dir.filePath(QStringLiteral("folder.png")));
    // The rows cover a missing folder, an unknown format and a folder in the file's place. The
    // webm row has a known format that can't hold the codecs which the viewer writes.
    const struct {
        const char* name;
        QStringList options;
        const char* message;
    } cases[] = {
        {"screenshot in a missing folder",
         {QStringLiteral("--screenshot"), dir.filePath(QStringLiteral("no/shot.png"))},
         "could not write the screenshot"},
        {"screenshot without a writer",
         {QStringLiteral("--screenshot"), dir.filePath(QStringLiteral("shot.unknownformat"))},
         "no image writer for \"unknownformat\" files"},
        {"screenshot on a folder",
         {QStringLiteral("--screenshot"), dir.filePath(QStringLiteral("folder.png"))},
         "is a folder"},
        {"pictures in a missing folder",
         {QStringLiteral("--screenshot-every"), QStringLiteral("1"),
          dir.filePath(QStringLiteral("no/%d.png"))},
         "could not write the pictures"},
        {"movie without a format",
         {QStringLiteral("--record"), dir.filePath(QStringLiteral("movie.unknownformat"))},
         "could not write the movie"},
        {"movie in a missing folder",
         {QStringLiteral("--record"), dir.filePath(QStringLiteral("no/movie.mp4"))},
         "could not write the movie"},
        {"movie in a container for other codecs",
         {QStringLiteral("--record"), dir.filePath(QStringLiteral("movie.webm"))},
         "the webm format holds no H.264 pictures with AAC sound (try .mp4, .mkv or .mov)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The plus binds tighter than <<, so the lists are joined first and the scene is added at
        // the very end.
        const Outcome outcome = run(QStringList{QStringLiteral("--offscreen"), QStringLiteral("--frames"), QStringLiteral("2")}
                                    + c.options << scene);
        ASSERT_TRUE(outcome.exited);
        // The status is 1 and not 2: the options are well formed, and it is the output that can't
        // be made.
        EXPECT_EQ(outcome.status, 1);
        EXPECT_TRUE(outcome.err.contains(QLatin1String(c.message))) << outcome.err.toStdString();
        // The script prints its line as soon as it runs, so the absence of the line shows that the
        // check came first.
        EXPECT_FALSE(outcome.err.contains(QLatin1String("the scene runs"))) << outcome.err.toStdString();
    }
}

// A capital letter in --keys is accepted and pressed with Shift. The viewer says so with one note
// for each such letter and still ends with status 0.
TEST(ViewerOptions, AnUpperCaseLetterIsReportedAsShifted)
{
    QTemporaryDir dir;
    const QString scene = writeFile(dir, QStringLiteral("scene.xml"), sceneDocument("<Group Name=\"a\"/>"));
    // In the third row "A" and "Q" are capitals and "b" is not, which makes two notes. A digit has
    // no case and brings none.
    const struct {
        const char* name;
        const char* keys;
        int notes;
    } cases[] = {
        {"lower case", "0.1:a", 0},
        {"upper case", "0.1:A", 1},
        {"two of them", "0.1:A,0.2:b,0.3:Q", 2},
        {"not a letter", "0.1:7", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = run({QStringLiteral("--offscreen"), QStringLiteral("--duration"), QStringLiteral("0.5"),
                                     QStringLiteral("--keys"), QLatin1String(c.keys), scene});
        ASSERT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.err.count(QLatin1String("presses Shift with the letter")), c.notes) << outcome.err.toStdString();
    }
}

namespace {

// The options and keys that a markdown file's tables list: the first cell of
// each row, split at commas, keeping the words in backquotes.
QSet<QString> tableEntries(const QString& text, const QString& startHeading, const QRegularExpression& shape)
{
    // A set, so an entry that stands in several rows or tables counts once, and the order in the
    // document does not matter.
    QSet<QString> entries;
    bool inside = false;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // Each heading decides anew, whatever its level: the section ends at the next heading that
        // does not contain the wanted text, even if that is a subheading.
        if (line.startsWith(QLatin1String("#")))
            inside = line.contains(startHeading);
        // Rows with an entry start with a bar, a space and a backquote. This leaves out the
        // table's head and the line of dashes below it.
        if (!inside || !line.startsWith(QLatin1String("| `")))
            continue;
        // Field 1 is the text between the first two bars, so words in backquotes in the
        // description are not taken for entries.
        const QString cell = line.section(QLatin1Char('|'), 1, 1);
        static const QRegularExpression quoted(QStringLiteral("`([^`]+)`"));
        for (auto match = quoted.globalMatch(cell); match.hasNext();) {
            // Only the first word counts, as an option may be followed by its values: "--size WxH"
            // gives "--size".
            const QString word = match.next().captured(1).section(QLatin1Char(' '), 0, 0);
            // The caller's pattern separates options, which start with a dash, from keys, which do
            // not.
            if (shape.match(word).hasMatch())
                entries.insert(word);
        }
    }
    return entries;
}

// The pixels of `image` in the given share of its width and height from its
// upper left corner that are not `colour`.
int pixelsOtherThan(const osg::Image& image, const osg::Vec4& colour, double width, double height)
{
    int other = 0;
    // Rows of an osg::Image count from the bottom, so the upper part is at the high numbers. For a
    // picture 200 high and a height of 0.5, the loop runs over rows 100 to 199.
    for (int t = int(image.t() * (1.0 - height)); t < image.t(); ++t) {
        for (int s = 0; s < int(image.s() * width); ++s)
            other += sameColour(image.getColor(s, t), colour) ? 0 : 1;
    }
    return other;
}

// What osgViewer draws over the scene is in the pictures the viewer writes:
// the statistics (s, offscreen too) and the keys (F1, in a window: osgViewer
// puts its help only in windows).
TEST(ViewerOptions, PicturesShowTheOverlays)
{
    QTemporaryDir dir;
    // The scene has nothing to draw, so any pixel that differs from the background must come from
    // an overlay.
    const QString scene =
        writeFile(dir, QStringLiteral("scene.xml"), sceneDocument("<Group Name=\"empty\"/>"));
    const osg::Vec4 clear = defaultClearColour();
    // In the last row F1 is pressed twice, and the list must be gone again without leaving a pixel
    // behind.
    const struct {
        const char* name;
        const char* options;
        bool overlay;
    } cases[] = {
        {"nothing pressed", "--offscreen --duration 1", false},
        {"statistics", "--offscreen --duration 1 --keys 0.1:s", true},
        {"the keys, in a window", "--duration 1 --keys 0.1:F1", true},
        {"the keys shown and hidden", "--duration 1 --keys 0.1:F1,0.3:F1", false},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        osg::ref_ptr<osg::Image> image =
            render(words(c.options), scene, dir.filePath(QStringLiteral("overlay%1.png").arg(index++)));
        ASSERT_TRUE(image.valid());
        // The statistics stand in the upper left corner, the keys' list at
        // the left from the upper quarter down.
        const int other = pixelsOtherThan(*image, clear, 0.5, 0.6);
        // The number of pixels in an overlay depends on its text, so a modest minimum is enough
        // there. Without an overlay the count has to be exactly zero.
        if (c.overlay)
            EXPECT_GT(other, 200);
        else
            EXPECT_EQ(other, 0);
    }
}

// F12 writes the frame to the next free veltrane-view-N.png of the current
// folder, and says so.
TEST(ViewerOptions, TheScreenshotKeyWritesNumberedPictures)
{
    QTemporaryDir dir;
    QuadScene scene;
    // The file is not a picture at all; that it exists is enough to make its number taken. The
    // numbering has to go on at 2.
    writeFile(dir, QStringLiteral("veltrane-view-1.png"), "taken already");
    QProcess process;
    // The pictures of F12 go to the current folder, so the viewer is started in an empty one that
    // is not the scene's.
    process.setWorkingDirectory(dir.path());
    process.start(program(),
                  {QStringLiteral("--offscreen"), QStringLiteral("--duration"), QStringLiteral("1.5"),
                   QStringLiteral("--keys"), QStringLiteral("0.2:F12,0.6:F12"), scene.path});
    const Outcome outcome = finish(process, 60000);
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0) << outcome.err.toStdString();
    // The whole output is compared, so there must be one line for each press, in order, with the
    // name relative to the folder.
    EXPECT_EQ(outcome.out, QStringLiteral("veltrane-view: wrote veltrane-view-2.png\n"
                                          "veltrane-view: wrote veltrane-view-3.png\n"));
    for (const char* name : {"veltrane-view-2.png", "veltrane-view-3.png"}) {
        SCOPED_TRACE(name);
        osg::ref_ptr<osg::Image> shot = readPicture(dir.filePath(QLatin1String(name)));
        ASSERT_TRUE(shot.valid());
        EXPECT_TRUE(sameColour(colourAt(*shot, 0.5, 0.6), orange)) << describe(colourAt(*shot, 0.5, 0.6));
    }
}

// --keys takes the names the key table writes, in any letter case; a single
// letter keeps its case (an upper-case one is pressed with Shift).
TEST(ViewerOptions, KeysAreNamedAsTheKeyTableWritesThem)
{
    QuadScene scene;
    // The first three rows differ only in the case of the letters. The fourth presses several
    // named keys before Escape. F13 and the short form Esc are not in the table and have to be
    // refused.
    const struct {
        const char* keys;
        const char* error;  // null: the run ends at the key
    } cases[] = {
        {"0.2:Escape", nullptr},
        {"0.2:ESCAPE", nullptr},
        {"0.2:escape", nullptr},
        {"0.2:Space,0.3:F1,0.4:F12,0.5:Up,0.6:Escape", nullptr},
        {"0.2:F13", "unknown key \"F13\""},
        {"0.2:Esc", "unknown key \"Esc\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        QTemporaryDir dir;
        QProcess process;
        // One of the rows presses F12, which writes a picture, so each run gets an empty folder of
        // its own to write to.
        process.setWorkingDirectory(dir.path());
        process.start(program(),
                      {QStringLiteral("--offscreen"), QStringLiteral("--frames"), QStringLiteral("100000"),
                       QStringLiteral("--keys"), QLatin1String(c.keys), scene.path});
        // The deadline of a minute is far shorter than the run would last, so a key that did
        // nothing shows as a failure here.
        const Outcome outcome = finish(process, 60000);
        ASSERT_TRUE(outcome.exited);
        // An unknown name is found while the arguments are read, which gives the status 2 of usage
        // errors.
        if (c.error) {
            EXPECT_EQ(outcome.status, 2);
            EXPECT_TRUE(outcome.err.contains(QLatin1String(c.error))) << outcome.err.toStdString();
        } else {
            // 100000 frames are half an hour: only the key ends it.
            EXPECT_EQ(outcome.status, 0) << outcome.err.toStdString();
        }
    }
}

}  // namespace

// Compares the tables of docs/viewer.md with what --help and --help-keys print. An option or key
// that is added to or removed from only one of them fails the test, so both have to be changed
// together.
TEST(ViewerOptions, TheDocsListEveryOptionAndKeyThatTheHelpLists)
{
    QFile docs(QStringLiteral(VELTRANE_TEST_SOURCE_DIR "/docs/viewer.md"));
    ASSERT_TRUE(docs.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(docs.readAll());

    const Outcome help = run({QStringLiteral("--help")});
    ASSERT_TRUE(help.exited);
    EXPECT_EQ(help.status, 0);
    QSet<QString> helped;
    // Matches a help line that starts with two spaces and an option, with or without a second
    // spelling after a comma. Captures 1 and 3 are the two spellings; capture 2 holds the comma as
    // well and is not used.
    static const QRegularExpression option(QStringLiteral("^  (-[-A-Za-z]+)(, (-[-A-Za-z]+))?"),
                                           QRegularExpression::MultilineOption);
    for (auto match = option.globalMatch(help.out); match.hasNext();) {
        const QRegularExpressionMatch m = match.next();
        helped.insert(m.captured(1));
        if (!m.captured(3).isEmpty())
            helped.insert(m.captured(3));
    }
    // Guards against a pattern that no longer fits the layout of the help: two sets that are both
    // empty would otherwise be equal.
    EXPECT_GT(helped.size(), 30);
    static const QRegularExpression optionShape(QStringLiteral("^-"));
    // Sets are equal only if neither holds an entry that the other lacks, so this checks the help
    // against the docs and the docs against the help.
    EXPECT_EQ(tableEntries(text, QStringLiteral("Options"), optionShape), helped);

    const Outcome keys = run({QStringLiteral("--help-keys")});
    ASSERT_TRUE(keys.exited);
    EXPECT_EQ(keys.status, 0);
    // --help ends with the same list.
    EXPECT_TRUE(help.out.endsWith(keys.out));
    QSet<QString> listed;
    // A key's line has two spaces, the name, at least one space and then the description. The name
    // can't contain a space itself.
    static const QRegularExpression key(QStringLiteral("^  (\\S+) +\\S"), QRegularExpression::MultilineOption);
    // Keeps only the part before the paragraph that starts with "A key that". Its lines are
    // indented too, and their first words would otherwise be read as keys.
    const QString keyBlock = keys.out.section(QStringLiteral("  A key that"), 0, 0);
    for (auto match = key.globalMatch(keyBlock); match.hasNext();)
        listed.insert(match.next().captured(1));
    // Two keys that must be there, one with a long name and one with a single letter, show that
    // the pattern found real entries.
    EXPECT_TRUE(listed.contains(QStringLiteral("Escape")) && listed.contains(QStringLiteral("f")));
    static const QRegularExpression keyShape(QStringLiteral("^[^-]"));
    EXPECT_EQ(tableEntries(text, QStringLiteral("In the window"), keyShape), listed);
    // The mouse of each manipulator.
    for (const char* manipulator : {"trackball", "orbit", "terrain", "flight", "drive"})
        EXPECT_TRUE(keys.out.contains(QLatin1String(manipulator))) << manipulator;
}
