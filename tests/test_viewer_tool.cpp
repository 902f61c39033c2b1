// The veltrane-view host program, run as a process: usage errors, load
// failures, headless rendering with screenshots, scheduled keys reaching the
// scene's triggers, and reloading on change.

#include "testsupport.h"
#include "viewerrun.h"

#include "osgelement.h"
#include "osgscene.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Image>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>
#include <osgViewer/View>

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>
#include <cstdio>
#include <functional>

using testsupport::sceneDocument;
using testsupport::writeFile;

namespace {

// The tests that must act on a running viewer, or set its working directory, start this path
// through a QProcess of their own; the rest go through runViewer. The macro has to expand to a
// string literal, because QStringLiteral builds its data at compile time.
const QString viewerProgram = QStringLiteral(VELTRANE_TEST_VIEWER);
// The macro and the path are two adjacent literals that the compiler joins. Several tests need
// this scene to load, and the dump test looks for its Switch "lights", so an edit of the example
// can fail tests here.
const QString roomsExample = QStringLiteral(VELTRANE_TEST_SOURCE_DIR "/examples/rooms/scene.xml");

// One 8-bit step either way: the read-back is exact, the PNG round trip too,
// but a driver may dither.
constexpr float colourTolerance = 1.5f / 255.0f;

// The green part falls between two 8-bit values: 0.5 * 255 is 127.5, stored as 127 or 128. Either
// is half a step off and stays within colourTolerance. The colour must also differ from the clear
// colour, or a hidden quad would look like a shown one.
const osg::Vec4 quadColour(1.0f, 0.5f, 0.0f, 1.0f);

using viewerrun::countLines;
using viewerrun::Outcome;
using viewerrun::finish;

// The default argument is evaluated anew at each call, so a run inherits the test's environment as
// it is then. A test that must act while the viewer runs cannot use this, since it gets the
// outcome and not the process.
Outcome runViewer(const QStringList& arguments,
                  const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    return viewerrun::run(arguments, environment);
}

// Reads standard output until `marker` appears; what was read is appended to
// `out`. False at the deadline or when the process ends first.
bool waitForOutput(QProcess& process, const QString& marker, QString* out, int timeoutMs = 20000)
{
    // What this reads is gone from the process, so the outcome that finish() returns later lacks
    // it. A test that checks the whole output has to put `out` back in front, as the watch tests
    // do.
    return viewerrun::waitFor(process, marker, out, QProcess::StandardOutput, timeoutMs);
}

// An unlit square of two by two units in the x-z plane, facing the default
// camera of a trackball manipulator, in one flat colour.
void writeQuadModel(const QString& path, const osg::Vec4& colour)
{
    // A corner and two edge vectors: x and z both run from -1 to 1, so the square is centred on
    // the origin. That is what lets the tests find it in the centre pixel of a picture.
    osg::ref_ptr<osg::Geometry> quad = osg::createTexturedQuadGeometry(
        osg::Vec3(-1.0f, 0.0f, -1.0f), osg::Vec3(2.0f, 0.0f, 0.0f), osg::Vec3(0.0f, 0.0f, 2.0f));
    // An overall binding takes one colour for the whole geometry, so a single element is enough; a
    // per-vertex binding would need four.
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(colour);
    quad->setColorArray(colours.get(), osg::Array::BIND_OVERALL);
    quad->setName("quad");
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(quad.get());
    // With lighting on, the shade would depend on the light and the angle, and the pixel could not
    // be compared with the plain colour.
    geode->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    // A failed ASSERT returns from this helper alone, which is why it returns void; the calling
    // test goes on without a model file. The writer is chosen by the extension of the path.
    ASSERT_TRUE(osgDB::writeNodeFile(*geode, path.toStdString())) << path.toStdString();
}

// The colour osgViewer clears to when the host sets none, as the viewer
// inside veltrane-view sees it.
osg::Vec4 defaultClearColour()
{
    // Asking a fresh view keeps the expected colour in step with the OSG in use, where a constant
    // copied here could differ. The view is not realized, so this needs no display.
    osg::ref_ptr<osgViewer::View> view = new osgViewer::View;
    return view->getCamera()->getClearColor();
}

// Alpha is left out, since only the visible colour matters and a picture's alpha need not match
// that of the clear colour. With a tolerance of 1.5 steps, 128/255 matches 0.5 (half a step away),
// while two steps, about 0.0078, are too many.
bool sameColour(const osg::Vec4& a, const osg::Vec4& b)
{
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(a[i] - b[i]) > colourTolerance)
            return false;
    }
    return true;
}

// For failure messages; leaves alpha out just as sameColour does, so the text shows exactly the
// values that were compared.
std::string describe(const osg::Vec4& c)
{
    return "(" + std::to_string(c.r()) + ", " + std::to_string(c.g()) + ", " +
           std::to_string(c.b()) + ")";
}

// The result is null when the file is missing or unreadable, so callers test valid() before they
// touch the image.
osg::ref_ptr<osg::Image> readScreenshot(const QString& path)
{
    return osgDB::readImageFile(path.toStdString());
}

// Integer division picks the pixel just past the middle of an even size: (400, 300) for 800x600.
// The quad covers the middle with room to spare, so the half pixel does not matter.
osg::Vec4 centrePixel(const osg::Image& image)
{
    return image.getColor(image.s() / 2, image.t() / 2);
}

// The Model element has to load its file for the scenes with quads to show
// anything; until it does, those tests have nothing to look at.
bool modelsLoad(const QString& scenePath, const QString& modelName)
{
    // Loads the scene inside the test process, not in the viewer, so the model file and the scene
    // must be written before the call. The element is looked at while `scene` still holds the
    // structure; nothing of it outlives the return.
    testsupport::ScenePtr scene = testsupport::load(scenePath);
    OSGElement* model = OSGElement::findElement(testsupport::impl(scene.get()), modelName);
    return model && model->getNode();
}

// Shared by the tests that skip themselves when modelsLoad() says no; they skip instead of failing
// because their pixel checks would say nothing about the viewer.
const char* const modelSkipMessage =
    "the Model element does not load model files yet (its node is null), so the scene shows "
    "no quad to look at";

// A scene with the quad model in a switch, and a trigger on key H whose script
// switches the quad off.
QByteArray switchedQuadScene()
{
    // quad.osgt and hide.js are named without a folder, and the test writes both next to the scene
    // file. The names controls, hide, panel and quad are the ones hideScript uses, so the two must
    // be changed together.
    return sceneDocument(R"(
  <Group Name="controls">
    <Group.SetTriggers>
      <KeyTrigger Name="hide" Key="KEY_H"/>
    </Group.SetTriggers>
  </Group>
  <Switch Name="panel">
    <Model Name="quad" Path="quad.osgt"/>
  </Switch>
  <OSGStructure.Scripts>
    <Script Path="hide.js"/>
  </OSGStructure.Scripts>)");
}

// Reaches the trigger through its group and the switch by its name. The handler names the child to
// switch off, "quad", which is the Name of the Model element and not its file.
const QByteArray hideScript =
    "controls.hide.keyDown.connect(function() { panel.setStateNode(\"quad\", false); });\n";

}  // namespace

// A wrong command line has its own status, 2, apart from the 1 that a scene or an output that
// fails gives, so a calling script can tell the two.
TEST(ViewerTool, BadUsageExitsWithStatusTwo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A scene that is fine in itself, so that in each case only the arguments can be the reason
    // for the refusal.
    const QString scene = writeFile(dir, QStringLiteral("scene.xml"), sceneDocument(""));
    // Besides plain nonsense the table holds values that look nearly right: "inf", which many
    // number parsers accept, 99999x10, which has the right form but is too large, and "1:a,",
    // whose last entry is empty. The "=" form passes an empty value for the screenshot without
    // taking the scene as the value.
    const struct {
        const char* name;
        QStringList arguments;
    } cases[] = {
        {"no scene", {}},
        {"two scenes", {scene, scene}},
        {"unknown option", {QStringLiteral("--no-such-option"), scene}},
        {"frames not a number", {QStringLiteral("--frames"), QStringLiteral("many"), scene}},
        {"frames zero", {QStringLiteral("--frames"), QStringLiteral("0"), scene}},
        {"duration zero", {QStringLiteral("--duration"), QStringLiteral("0"), scene}},
        {"duration negative", {QStringLiteral("--duration"), QStringLiteral("-1"), scene}},
        {"duration not a number", {QStringLiteral("--duration"), QStringLiteral("inf"), scene}},
        {"size without height", {QStringLiteral("--size"), QStringLiteral("640"), scene}},
        {"size zero", {QStringLiteral("--size"), QStringLiteral("0x480"), scene}},
        {"size too large", {QStringLiteral("--size"), QStringLiteral("99999x10"), scene}},
        {"threading unknown", {QStringLiteral("--threading"), QStringLiteral("many"), scene}},
        {"keys without time", {QStringLiteral("--keys"), QStringLiteral("space"), scene}},
        {"keys with unknown name", {QStringLiteral("--keys"), QStringLiteral("1:enter"), scene}},
        {"keys with negative time", {QStringLiteral("--keys"), QStringLiteral("-1:a"), scene}},
        {"keys with empty entry", {QStringLiteral("--keys"), QStringLiteral("1:a,"), scene}},
        {"screenshot empty", {QStringLiteral("--screenshot="), scene}},
        {"reload lines without watching", {QStringLiteral("--print-reloads"), scene}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = runViewer(c.arguments);
        // Without a normal exit the status means nothing, so this ends the test and skips the
        // cases that remain. The EXPECT lines below let the other cases run on.
        ASSERT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_TRUE(outcome.err.startsWith(QLatin1String("veltrane-view: ")))
            << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains(QLatin1String("Usage:"))) << outcome.err.toStdString();
        // Both the message and the usage text belong on the standard error stream; a program that
        // reads a dump from standard output must not receive them.
        EXPECT_TRUE(outcome.out.isEmpty()) << outcome.out.toStdString();
    }
}

TEST(ViewerTool, SceneThatIsNotAcceptedExitsWithStatusOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        const char* name;
        const char* file;  // written below the folder unless null
        QByteArray contents;
    } documents[] = {
        {"missing file", nullptr, {}},
        {"other root element", "other.xml", "<?xml version=\"1.0\"?>\n<Scene><Group/></Scene>\n"},
        {"not well-formed", "broken.xml", "<?xml version=\"1.0\"?>\n<OSGStructure><Group>\n"},
    };
    const struct {
        const char* name;
        QStringList options;
    } modes[] = {
        {"dump only", {QStringLiteral("--dump")}},
        {"rendering",
         {QStringLiteral("--offscreen"), QStringLiteral("--frames"), QStringLiteral("2")}},
    };
    // Three documents in two modes give six runs. The failure has to look the same whether the
    // scene would be dumped or rendered.
    for (const auto& d : documents) {
        // absent.xml is not written, but its folder exists, so just the file is missing.
        const QString path = d.file ? writeFile(dir, QLatin1String(d.file), d.contents)
                                    : dir.filePath(QStringLiteral("absent.xml"));
        for (const auto& m : modes) {
            SCOPED_TRACE(std::string(d.name) + ", " + m.name);
            // The table is const, so the options are copied before the path is appended.
            const Outcome outcome = runViewer(QStringList(m.options) << path);
            ASSERT_TRUE(outcome.exited);
            EXPECT_EQ(outcome.status, 1);
            EXPECT_TRUE(
                outcome.err.contains(QStringLiteral("could not load the scene from %1").arg(path)))
                << outcome.err.toStdString();
        }
    }
}

// The viewer reads the document itself too (the keys that --check compares,
// the files --watch follows): a document that the library refuses must not
// crash or block the viewer in those reads either.
TEST(ViewerTool, HostileDocumentsEndTheRunWithAMessage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Each level costs 15 bytes, 7 for the opening tag and 8 for the closing one, so the file is
    // about 3 MB. The nesting is what matters: code that calls itself once per level would run out
    // of stack at such a depth.
    constexpr int depth = 200000;
    QByteArray deep = "<OSGStructure>";
    deep += QByteArray("<Group>").repeated(depth) + QByteArray("</Group>").repeated(depth) + "</OSGStructure>\n";
    QByteArray entities = "<?xml version=\"1.0\"?>\n<!DOCTYPE OSGStructure [\n<!ENTITY a \"aaaaaaaaaa\">\n";
    // Each entity refers ten times to the one before it. "a" is 10 characters, "b" 100, "c" 1,000,
    // and "j", the tenth letter, 10^10. The file itself stays below a few kilobytes, so its size
    // gives no hint of what it expands to.
    for (char c = 'b'; c <= 'j'; ++c) {
        // The subtraction yields an int; the cast back to char makes append() add the letter.
        const char before = char(c - 1);
        entities += QByteArray("<!ENTITY ") + c + " \"" + QByteArray("&").append(before).append(';').repeated(10) +
                    "\">\n";
    }
    // The large entity stands in the attributes that the viewer's own reads look at, Key and Path,
    // and in a Name as well.
    entities += "]>\n<OSGStructure><Group Name=\"&j;\"><Group.SetTriggers><KeyTrigger Key=\"&j;\"/>"
                "</Group.SetTriggers></Group><Model Path=\"&j;\"/></OSGStructure>\n";
    const QString pipe = dir.filePath(QStringLiteral("pipe.xml"));
    // Opening a pipe for reading blocks until somebody opens it for writing, and nobody does here.
    // A reader that simply opens the path would hang, and the run would not end by itself.
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const struct {
        const char* name;
        QString path;
    } documents[] = {
        {"nested 200,000 levels deep", writeFile(dir, QStringLiteral("deep.xml"), deep)},
        {"entities that expand to ten billion characters", writeFile(dir, QStringLiteral("entities.xml"), entities)},
        {"a pipe without a writer", pipe},
    };
    // Nine runs in all. The last mode has --watch and a frame limit together: a first load that
    // fails must end the run with status 1 instead of waiting for the document to be mended.
    const struct {
        const char* name;
        QStringList options;
    } modes[] = {
        {"check", {QStringLiteral("--check")}},
        {"dump only", {QStringLiteral("--dump")}},
        {"rendering and watching",
         {QStringLiteral("--offscreen"), QStringLiteral("--frames"), QStringLiteral("3"), QStringLiteral("--watch")}},
    };
    for (const auto& d : documents) {
        for (const auto& m : modes) {
            SCOPED_TRACE(std::string(d.name) + ", " + m.name);
            const Outcome outcome = runViewer(QStringList(m.options) << d.path);
            ASSERT_TRUE(outcome.exited) << outcome.err.toStdString();
            EXPECT_EQ(outcome.status, 1) << outcome.err.toStdString();
            // The modes may report on different streams, so the path is looked for in both joined
            // together.
            EXPECT_TRUE((outcome.out + outcome.err).contains(d.path)) << (outcome.out + outcome.err).toStdString();
        }
    }
}

// A file that a reader cannot read is told once, by its finding; --verbose
// adds what the reader itself said while the scene loaded.
TEST(ViewerTool, VerboseAddsTheReadersOwnWords)
{
    QTemporaryDir dir;
    // The first line is the header of OSG's ASCII format, so the file gets as far as that reader;
    // the braces after it do not fit together, and reading fails there.
    writeFile(dir, QStringLiteral("bad.osgt"), "#Ascii Scene\n{ } } osg::Geode { UniqueID -7 {{{\n");
    const QString scene = writeFile(dir, QStringLiteral("scene.xml"),
                                    "<OSGStructure>\n<Model Name=\"bad\" Path=\"bad.osgt\"/>\n</OSGStructure>\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Rules inherited from the caller's shell could silence or add log lines and so change what is
    // counted below.
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    // Each mode runs once plain and once verbose. `readers` says whether the reader's own error
    // line is expected as well.
    const struct {
        const char* name;
        QStringList options;
        bool readers;
    } cases[] = {
        {"dump", {QStringLiteral("--dump")}, false},
        {"dump, verbose", {QStringLiteral("--dump"), QStringLiteral("--verbose")}, true},
        {"rendering", {QStringLiteral("--offscreen"), QStringLiteral("--frames"), QStringLiteral("2")}, false},
        {"rendering, verbose",
         {QStringLiteral("--verbose"), QStringLiteral("--offscreen"), QStringLiteral("--frames"), QStringLiteral("2")},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = runViewer(QStringList(c.options) << scene, environment);
        ASSERT_TRUE(outcome.exited);
        // A model that cannot be read is a finding and not a failure of the load: the scene is
        // still shown or dumped, and the status stays 0.
        EXPECT_EQ(outcome.status, 0) << outcome.err.toStdString();
        // The count has to be exactly one, so a finding that is told twice fails as well as one
        // that is not told at all.
        EXPECT_EQ(countLines(outcome.err, QStringLiteral("veltrane-view: %1: 1 finding; run with --check").arg(scene)), 1)
            << outcome.err.toStdString();
        // Comparing with the flag checks both directions: the line must be there with --verbose
        // and must be absent without it.
        EXPECT_EQ(outcome.err.contains(QStringLiteral("Error reading file %1").arg(dir.filePath(QStringLiteral("bad.osgt")))),
                  c.readers)
            << outcome.err.toStdString();
    }
}

TEST(ViewerTool, DumpAlonePrintsTheSceneWithoutRendering)
{
    // No display: a dump that tried to open one would fail.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    // --dump is the sole option here. With options such as --offscreen or --frames the same scene
    // would be rendered too, and that needs a display.
    const Outcome outcome = runViewer({QStringLiteral("--dump"), roomsExample}, environment);
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0) << outcome.err.toStdString();
    // Matching from the very start means that nothing else, such as a log line, may come before
    // the dump on standard output.
    EXPECT_TRUE(outcome.out.startsWith(QLatin1String("scene: OSGStructure\n")))
        << outcome.out.toStdString();
    EXPECT_TRUE(outcome.out.contains(QLatin1String("Switch \"lights\"")))
        << outcome.out.toStdString();
    EXPECT_TRUE(outcome.out.contains(QLatin1String("\ngraph:\n"))) << outcome.out.toStdString();
}

TEST(ViewerTool, NoGraphicsContextExitsWithStatusOne)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A display number no X server here answers to.
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":4711"));
    // The same unreachable display is tried on both ways to a context, and each has its own
    // message. The window case has no options because a window is the default.
    const struct {
        const char* name;
        QStringList options;
        const char* message;
    } cases[] = {
        {"pbuffer", {QStringLiteral("--offscreen")}, "could not create an off-screen pbuffer"},
        {"window", {}, "could not open a window"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit of one frame matters should a display answer after all: the run then ends
        // quickly and fails the test on its status instead of staying open.
        const Outcome outcome =
            runViewer(QStringList(c.options)
                          << QStringLiteral("--frames") << QStringLiteral("1") << roomsExample,
                      environment);
        ASSERT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_TRUE(outcome.err.contains(QLatin1String(c.message))) << outcome.err.toStdString();
    }
}

TEST(ViewerTool, ScreenshotOfASceneWithoutGeometryShowsTheClearColour)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Containers only: nothing is drawn.
    const QString scene = writeFile(dir, QStringLiteral("empty.xml"), sceneDocument(R"(
  <Group Name="house">
    <MatrixTransform Name="hall"/>
    <Switch Name="lights"><Group Name="dayLight"/></Switch>
  </Group>)"));
    const osg::Vec4 clear = defaultClearColour();
    // The first case gives no size, so 800x600 is the viewer's default. The second ends by time
    // rather than by frames and has separate cull and draw threads. The third opens a real window
    // and therefore needs a display.
    const struct {
        const char* name;
        QStringList options;
        int width;
        int height;
    } cases[] = {
        {"pbuffer, one thread",
         {QStringLiteral("--offscreen"), QStringLiteral("--frames"), QStringLiteral("3")},
         800,
         600},
        {"pbuffer, cull and draw threads",
         {QStringLiteral("--offscreen"), QStringLiteral("--threading"), QStringLiteral("cull-draw"),
          QStringLiteral("--duration"), QStringLiteral("0.3"), QStringLiteral("--size"),
          QStringLiteral("320x200")},
         320,
         200},
        {"window",
         {QStringLiteral("--frames"), QStringLiteral("3"), QStringLiteral("--size"),
          QStringLiteral("240x180")},
         240,
         180},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new file name for each case, so that a picture left by an earlier run cannot stand in
        // for one that was not written.
        const QString shot = dir.filePath(QStringLiteral("shot%1.png").arg(index++));
        const Outcome outcome = runViewer(QStringList(c.options) << QStringLiteral("--screenshot")
                                                                 << shot << scene);
        ASSERT_TRUE(outcome.exited);
        // A failed run has no picture worth reading, so the test stops here with the viewer's own
        // messages.
        ASSERT_EQ(outcome.status, 0) << outcome.err.toStdString();
        osg::ref_ptr<osg::Image> image = readScreenshot(shot);
        ASSERT_TRUE(image.valid()) << "no readable screenshot at " << shot.toStdString();
        EXPECT_EQ(image->s(), c.width);
        EXPECT_EQ(image->t(), c.height);
        // The four corners and the centre. Columns and rows count from zero, so the last ones for
        // 800x600 are 799 and 599. A picture that was only partly cleared or read back would show
        // at one of these points.
        const int points[][2] = {{0, 0},
                                 {c.width - 1, 0},
                                 {0, c.height - 1},
                                 {c.width - 1, c.height - 1},
                                 {c.width / 2, c.height / 2}};
        for (const auto& p : points) {
            const osg::Vec4 pixel = image->getColor(p[0], p[1]);
            EXPECT_TRUE(sameColour(pixel, clear)) << "pixel " << p[0] << "," << p[1] << " is "
                                                  << describe(pixel) << ", not " << describe(clear);
        }
    }
}

TEST(ViewerTool, RunEndsByItselfAndWritesTheScreenshot)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Each case carries just one reason to end. The escape case has no frame or time limit, so if
    // the key did not arrive the run would not finish by itself and `exited` would be false.
    const struct {
        const char* name;
        QStringList options;
    } cases[] = {
        {"frame limit", {QStringLiteral("--frames"), QStringLiteral("2")}},
        {"time limit", {QStringLiteral("--duration"), QStringLiteral("0.2")}},
        // Escape ends an osgViewer run; the scheduled key goes through the same
        // event queue as the scene's keys.
        {"escape key", {QStringLiteral("--keys"), QStringLiteral("0.1:escape")}},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shot = dir.filePath(QStringLiteral("end%1.png").arg(index++));
        const Outcome outcome = runViewer(QStringList(c.options) << QStringLiteral("--offscreen")
                                                                 << QStringLiteral("--screenshot")
                                                                 << shot << roomsExample);
        ASSERT_TRUE(outcome.exited) << "still running or crashed";
        EXPECT_EQ(outcome.status, 0) << outcome.err.toStdString();
        // It is enough that a picture exists and can be read; what it shows is checked by other
        // tests.
        EXPECT_TRUE(readScreenshot(shot).valid());
    }
}

// The viewer does not link FFmpeg: a run of a scene without movies (and no
// recording) never loads it, while a scene with a movie gets it through the
// movie reader. The dynamic loader says what it loads (LD_DEBUG=files).
TEST(ViewerTool, FFmpegIsLoadedOnlyForAMovie)
{
    const struct {
        const char* name;
        QString scene;
        bool ffmpeg;
    } cases[] = {
        {"models and images", roomsExample, false},
        {"the showroom's movie", QStringLiteral(VELTRANE_TEST_BINARY_DIR "/examples/showroom/scene.xml"),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The showroom scene lies in the build folder, not among the sources. If it was not
        // produced, this says so plainly instead of leaving a puzzling load failure.
        ASSERT_TRUE(QFileInfo::exists(c.scene)) << c.scene.toStdString();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Makes the dynamic loader write a line for the libraries it handles to the standard error
        // stream, among the viewer's own messages.
        environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
        const Outcome outcome = runViewer(
            {QStringLiteral("--offscreen"), QStringLiteral("--frames"), QStringLiteral("2"), c.scene},
            environment);
        ASSERT_TRUE(outcome.exited) << "still running or crashed";
        // The loader's log is long, so only its last 2000 characters go into the failure message;
        // the viewer's final words are near the end.
        EXPECT_EQ(outcome.status, 0) << outcome.err.right(2000).toStdString();
        // Every library the loader maps is told as "file=NAME [namespace];".
        ASSERT_TRUE(outcome.err.contains(QStringLiteral("file=libQt%1Core").arg(QT_VERSION_MAJOR)))
            << "the loader said nothing";
        // For the rooms scene these two expect absence, which would also hold for an empty log.
        // The check on the Qt Core library just before rules that out, because the viewer needs it
        // in each run.
        EXPECT_EQ(outcome.err.contains(QStringLiteral("file=libavformat")), c.ffmpeg);
        EXPECT_EQ(outcome.err.contains(QStringLiteral("file=libavcodec")), c.ffmpeg);
    }
}

TEST(ViewerTool, UnwritableScreenshotExitsWithStatusOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The folders do not exist, so the write must fail after the rendering went well. The viewer
    // has to report that in its status and not drop the picture silently.
    const QString shot = dir.filePath(QStringLiteral("no/such/folder/shot.png"));
    const Outcome outcome =
        runViewer({QStringLiteral("--offscreen"), QStringLiteral("--frames"), QStringLiteral("1"),
                   QStringLiteral("--screenshot"), shot, roomsExample});
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.err.contains(QStringLiteral("could not write the screenshot %1").arg(shot)))
        << outcome.err.toStdString();
}

TEST(ViewerTool, TerminationSignalEndsTheRunCleanly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString shot = dir.filePath(QStringLiteral("term.png"));
    // Started directly and not through runViewer, because the signal has to be sent while the
    // process runs.
    QProcess process;
    // No limit: only the signal ends this run, once a frame was drawn (the
    // numbered picture of its first frame is written then). The list of
    // watched files comes once the pbuffer exists and frames are about to
    // start.
    const QString first = dir.filePath(QStringLiteral("first-%d.png"));
    // Watching and its printed list serve as a sign of progress here; no file is changed. The key
    // entry "0:shot" asks for a numbered picture at once, and --shots gives its name, where %d
    // becomes 1 for the first.
    process.start(viewerProgram, {QStringLiteral("--offscreen"), QStringLiteral("--watch"),
                                  QStringLiteral("--print-reloads"), QStringLiteral("--keys"), QStringLiteral("0:shot"),
                                  QStringLiteral("--shots"), first, QStringLiteral("--screenshot"), shot,
                                  roomsExample});
    QString out;
    ASSERT_TRUE(waitForOutput(process, QStringLiteral("watching: "), &out));
    // Waiting for the list alone would be too early, since it comes before the first frame. The
    // picture shows that one has been drawn.
    ASSERT_TRUE(viewerrun::waitForFile(process, dir.filePath(QStringLiteral("first-1.png"))));
    // On Unix this sends SIGTERM. Unhandled, it would kill the process, there would be no normal
    // exit, and the last screenshot would be missing.
    process.terminate();
    const Outcome outcome = finish(process, 10000);
    ASSERT_TRUE(outcome.exited) << "killed by the signal instead of handling it";
    EXPECT_EQ(outcome.status, 0) << outcome.err.toStdString();
    // The picture asked for with --screenshot is written at the end of a run, so its presence
    // shows that the signal led through the usual ending.
    EXPECT_TRUE(readScreenshot(shot).valid());
}

TEST(ViewerTool, ScheduledKeysReachTheScenesTriggers)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The trigger names are what the script uses to find them, and the script prints the same
    // names; the expected lines below depend on both.
    const QString scene = writeFile(dir, QStringLiteral("scene.xml"), sceneDocument(R"(
  <Group Name="keys">
    <Group.SetTriggers>
      <KeyTrigger Name="space" Key="KEY_Space"/>
      <KeyTrigger Name="backspace" Key="KEY_BackSpace"/>
      <KeyTrigger Name="a" Key="KEY_A"/>
      <KeyTrigger Name="seven" Key="KEY_7"/>
    </Group.SetTriggers>
  </Group>
  <OSGStructure.Scripts>
    <Script Path="keys.js"/>
  </OSGStructure.Scripts>)"));
    writeFile(dir, QStringLiteral("keys.js"), R"(
["space", "backspace", "a", "seven"].forEach(function(name) {
    keys[name].keyDown.connect(function() { print("down " + name); });
    keys[name].keyUp.connect(function() { print("up " + name); });
});
)");
    // One scheduled entry stands for a press and a release, so "0.05:space" gives two lines. The
    // last case lists the later key first: 7 at 0.2 s and a at 0.05 s must still arrive as a, then
    // seven.
    const struct {
        const char* name;
        const char* keys;
        QStringList expected;  // the script's lines, in order
    } cases[] = {
        {"space", "0.05:space", {"down space", "up space"}},
        {"backspace", "0.05:backspace", {"down backspace", "up backspace"}},
        {"letter", "0.05:a", {"down a", "up a"}},
        {"digit", "0.05:7", {"down seven", "up seven"}},
        // An upper-case A is Shift-A, which the A trigger ignores.
        {"upper-case letter", "0.05:A", {}},
        {"unbound key", "0.05:return", {}},
        {"in time order", "0.2:7,0.05:a", {"down a", "up a", "down seven", "up seven"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The time limit of 0.4 s lies beyond the latest key, at 0.2 s, which leaves room for its
        // release and for the script to print.
        const Outcome outcome = runViewer({QStringLiteral("--offscreen"),
                                           QStringLiteral("--duration"), QStringLiteral("0.4"),
                                           QStringLiteral("--keys"), QLatin1String(c.keys), scene});
        ASSERT_TRUE(outcome.exited);
        ASSERT_EQ(outcome.status, 0) << outcome.err.toStdString();
        QStringList lines;
        // What scripts print comes through their category, "veltrane.script".
        static const QRegularExpression scriptLine(QStringLiteral("^veltrane\\.script: ((down|up) \\w+)$"));
        // The pattern is anchored at both ends, so other log lines are passed over. From
        // "veltrane.script: down space" the first capture keeps "down space".
        for (const QString& line : outcome.err.split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch match = scriptLine.match(line);
            if (match.hasMatch())
                lines.append(match.captured(1));
        }
        // Comparing whole lists catches a missing line, an extra one, a repeated one and a wrong
        // order. For the keys that must do nothing, the list has to be empty.
        EXPECT_EQ(lines, c.expected) << outcome.err.toStdString();
    }
}

// A function a key runs that throws is told on the standard error stream when
// it happens, with file, line and the calls that led there, as the host wrote
// the scene's path; the run goes on. A host's logging rules turn it off.
TEST(ViewerTool, ScriptErrorOfAKeyIsShownWhenItHappens)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeFile(dir, QStringLiteral("rooms/scene.xml"), sceneDocument(R"(
  <Group Name="lights">
    <Group.SetTriggers>
      <KeyTrigger Name="l" Key="KEY_L"/>
    </Group.SetTriggers>
  </Group>
  <OSGStructure.Scripts>
    <Script Path="scripts/lamp.js"/>
  </OSGStructure.Scripts>)"));
    writeFile(dir, QStringLiteral("rooms/scripts/lamp.js"),
              "function switchLamp() {\n"
              "    lamp.on();\n"
              "}\n"
              "lights.l.keyDown.connect(function onLamp() {\n"
              "    switchLamp();\n"
              "});\n"
              "lights.l.keyDown.connect(function() { print('after the lamp'); });\n");
    // One block: the error with its place, the calls from the innermost outwards, then the line of
    // the second handler directly after. Matching it as a whole also checks the order. The wording
    // for an undefined name comes from testsupport.
    const QString report = QStringLiteral("veltrane.script: rooms/scripts/lamp.js:2: ReferenceError: ") +
                           testsupport::notDefined(QStringLiteral("lamp")) +
                           QStringLiteral("\n"
                                          "    switchLamp() at rooms/scripts/lamp.js:2\n"
                                          "    onLamp() at rooms/scripts/lamp.js:5\n"
                                          "veltrane.script: after the lamp\n");
    // `reports` is how often the whole block must appear. Two presses give two, so the same error
    // is told again each time; the pattern in the last case silences the category altogether.
    const struct {
        const char* name;
        const char* rules;  // QT_LOGGING_RULES; null: not set
        const char* keys;
        int reports;
    } cases[] = {
        {"one press", nullptr, "0.05:l", 1},
        {"two presses", nullptr, "0.05:l,0.15:l", 2},
        {"no press", nullptr, "0.05:k", 0},
        {"turned off by the host", "veltrane.script*=false", "0.05:l", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The inherited rules are removed first, so that a case without rules runs with the
        // defaults and not with those of the caller's shell.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_LOGGING_RULES"));
        if (c.rules)
            environment.insert(QStringLiteral("QT_LOGGING_RULES"), QLatin1String(c.rules));
        QProcess process;
        process.setProcessEnvironment(environment);
        // The scene is passed as a path relative to this folder, and the report must show the
        // script the same way, as rooms/scripts/lamp.js. runViewer has no parameter for the
        // working directory, hence the process started here.
        process.setWorkingDirectory(dir.path());
        process.start(viewerProgram, {QStringLiteral("--offscreen"), QStringLiteral("--duration"), QStringLiteral("0.4"),
                                      QStringLiteral("--keys"), QLatin1String(c.keys),
                                      QStringLiteral("rooms/scene.xml")});
        ASSERT_TRUE(process.waitForStarted(10000));
        const Outcome outcome = finish(process, 60000);
        ASSERT_TRUE(outcome.exited);
        ASSERT_EQ(outcome.status, 0) << outcome.err.toStdString();
        EXPECT_EQ(outcome.err.count(report), c.reports) << outcome.err.toStdString();
        // Each press gives two lines with this prefix, the error and "after the lamp"; the lines
        // with the calls have none. Two presses make four, and any further script message would
        // break the count.
        EXPECT_EQ(outcome.err.count(QStringLiteral("veltrane.script:")), 2 * c.reports) << outcome.err.toStdString();
    }
}

TEST(ViewerTool, ScriptedKeyHidesTheSwitchedModel)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeQuadModel(dir.filePath(QStringLiteral("quad.osgt")), quadColour);
    const QString scene = writeFile(dir, QStringLiteral("scene.xml"), switchedQuadScene());
    writeFile(dir, QStringLiteral("hide.js"), hideScript);
    // Comes after the model, the scene and the script were written, since it loads the scene from
    // the folder.
    if (!modelsLoad(scene, QStringLiteral("quad")))
        GTEST_SKIP() << modelSkipMessage;

    const osg::Vec4 clear = defaultClearColour();
    // The run without a key shows that the quad is visible at all. Another key shows that it is
    // the trigger's key, and not just any, that hides it.
    const struct {
        const char* name;
        const char* keys;  // null: none
        bool quadShown;
    } cases[] = {
        {"no key", nullptr, true},
        {"the trigger's key", "0.1:h", false},
        {"another key", "0.1:j", true},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shot = dir.filePath(QStringLiteral("quad%1.png").arg(index++));
        // The key comes at 0.1 s and the picture at the end, after 0.5 s, so the frames in between
        // have time to show the switch's new state.
        QStringList arguments = {QStringLiteral("--offscreen"), QStringLiteral("--duration"),
                                 QStringLiteral("0.5"), QStringLiteral("--screenshot"), shot};
        if (c.keys)
            arguments << QStringLiteral("--keys") << QLatin1String(c.keys);
        const Outcome outcome = runViewer(arguments << scene);
        ASSERT_TRUE(outcome.exited);
        ASSERT_EQ(outcome.status, 0) << outcome.err.toStdString();
        osg::ref_ptr<osg::Image> image = readScreenshot(shot);
        ASSERT_TRUE(image.valid());
        const osg::Vec4 pixel = centrePixel(*image);
        // With its one child switched off, the switch draws nothing, and the centre shows the bare
        // background.
        const osg::Vec4 expected = c.quadShown ? quadColour : clear;
        EXPECT_TRUE(sameColour(pixel, expected))
            << "centre is " << describe(pixel) << ", expected " << describe(expected);
        // The corners never show the quad.
        EXPECT_TRUE(sameColour(image->getColor(0, 0), clear));
    }
}

TEST(ViewerTool, WatchReloadsWhenAWatchedFileChanges)
{
    using Edit = std::function<void(const QTemporaryDir&)>;
    // later.js is named here but not written at the start. The viewer has to watch for it all the
    // same, and one of the cases creates it.
    const QByteArray document = sceneDocument(R"(
  <Group Name="first"/>
  <OSGStructure.Scripts>
    <Script Path="scripts/main.js"/>
    <Script Path="later.js"/>
  </OSGStructure.Scripts>)");
    // The added group is what the dump after the reload is searched for; it is not in the first
    // document, so finding it shows that the new text was read.
    const QByteArray changedDocument = sceneDocument(R"(
  <Group Name="first"/>
  <Group Name="added"/>
  <OSGStructure.Scripts>
    <Script Path="scripts/main.js"/>
  </OSGStructure.Scripts>)");
    // Each case makes one edit and says how many reloads and failures must follow. An edit of a
    // file the scene does not name gives neither, and a document that cannot be parsed gives a
    // failure in place of a reload.
    const struct {
        const char* name;
        Edit edit;
        int reloads;
        int failures;
        const char* afterReload;  // printed by the dump after the reload, unless null
        const char* findings;     // on the standard error after the reload, after the folder, unless null
    } cases[] = {
        {"document rewritten",
         [&](const QTemporaryDir& dir) {
             writeFile(dir, QStringLiteral("scene.xml"), changedDocument);
         },
         1, 0, "Group \"added\"", nullptr},
        {"document replaced by a rename",
         [&](const QTemporaryDir& dir) {
             // Many editors save this way: they write a second file, then move it over the first.
             // The path then names a different file, which a watch tied to the old one would miss.
             // The temporary file itself must not cause a reload of its own.
             const QString temporary =
                 writeFile(dir, QStringLiteral("scene.xml.new"), changedDocument);
             // A failed ASSERT leaves only this lambda; the test goes on and then also misses the
             // reload.
             ASSERT_EQ(
                 std::rename(
                     QFile::encodeName(temporary).constData(),
                     QFile::encodeName(dir.filePath(QStringLiteral("scene.xml"))).constData()),
                 0);
         },
         1, 0, "Group \"added\"", nullptr},
        {"script rewritten",
         [](const QTemporaryDir& dir) {
             // The new text is exactly as long as the old one, 1 becoming 2, so the change cannot
             // be noticed from the file size.
             writeFile(dir, QStringLiteral("scripts/main.js"), "var changed = 2;\n");
         },
         1, 0, nullptr, nullptr},
        {"named file created",
         [](const QTemporaryDir& dir) {
             writeFile(dir, QStringLiteral("later.js"), "var later = 1;\n");
         },
         1, 0, nullptr, nullptr},
        {"unrelated file in the folder",
         [](const QTemporaryDir& dir) {
             // One file in each of the two folders that hold watched files: a change in a folder
             // must be traced to a file the scene names before it counts.
             writeFile(dir, QStringLiteral("notes.txt"), "nothing to do with the scene\n");
             writeFile(dir, QStringLiteral("scripts/other.js"), "var other = 1;\n");
         },
         0, 0, nullptr, nullptr},
        {"document broken",
         [](const QTemporaryDir& dir) {
             writeFile(dir, QStringLiteral("scene.xml"), "<OSGStructure><Group>");
         },
         0, 1, nullptr, "/scene.xml:1: not well-formed: "},
        {"document with a mistake",
         [](const QTemporaryDir& dir) {
             writeFile(dir, QStringLiteral("scene.xml"),
                       "<OSGStructure>\n<Group Name=\"first\"/>\n<Grop Name=\"typo\"/>\n</OSGStructure>\n");
         },
         1, 0, nullptr, "/scene.xml:3: unknown element \"Grop\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that no edit carries over into the next one.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString scene = writeFile(dir, QStringLiteral("scene.xml"), document);
        const QString script =
            writeFile(dir, QStringLiteral("scripts/main.js"), "var changed = 1;\n");
        QProcess process;
        process.start(viewerProgram,
                      {QStringLiteral("--offscreen"), QStringLiteral("--duration"),
                       QStringLiteral("1.5"), QStringLiteral("--watch"),
                       QStringLiteral("--print-reloads"), QStringLiteral("--dump"), scene});
        QString out;
        // The watch is set up before the first file is listed.
        ASSERT_TRUE(waitForOutput(process, QStringLiteral("watching: "), &out))
            << out.toStdString();
        // Edits made before the "watching: " line could be read as part of the first load and give
        // no reload, so the wait above has to come first.
        c.edit(dir);
        Outcome outcome = finish(process, 20000);
        // Puts back what the wait has already taken from the process, or the first list of files
        // would be missing from the checks below.
        outcome.out.prepend(out);
        ASSERT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.status, 0) << outcome.err.toStdString();
        // One edit must give exactly the stated number. A single save can raise several change
        // notices, and a reload for each of them would fail here.
        EXPECT_EQ(countLines(outcome.out, QStringLiteral("reloaded: ")), c.reloads)
            << outcome.out.toStdString();
        EXPECT_EQ(countLines(outcome.out, QStringLiteral("reload failed: ")), c.failures)
            << outcome.out.toStdString();
        // The document and the files it names, the missing one included.
        const QString firstList = outcome.out.left(outcome.out.indexOf(QLatin1String("reload")));
        for (const QString& watched : {scene, script, dir.filePath(QStringLiteral("later.js"))})
            EXPECT_TRUE(firstList.contains(QStringLiteral("watching: %1\n").arg(watched)))
                << watched.toStdString() << " in\n"
                << firstList.toStdString();
        if (c.afterReload) {
            // The scene is dumped at the start as well as after a reload, so the search begins at
            // the first reload line.
            const QString afterReload =
                outcome.out.mid(outcome.out.indexOf(QLatin1String("reloaded: ")));
            EXPECT_TRUE(afterReload.contains(QLatin1String(c.afterReload)))
                << outcome.out.toStdString();
        }
        // A reload says what it found, and a failed one why it failed, with
        // file and line.
        if (c.findings) {
            // The temporary folder may be reached through a symbolic link, so the path may appear
            // resolved or as it was given.
            EXPECT_TRUE(outcome.err.contains(QDir(dir.path()).canonicalPath() + QLatin1String(c.findings)) ||
                        outcome.err.contains(dir.path() + QLatin1String(c.findings)))
                << outcome.err.toStdString();
        }
        // A failed reload leaves the old scene on show and the run goes on, which is why the
        // status above is 0 in this case too.
        if (c.failures > 0) {
            EXPECT_TRUE(outcome.err.contains(QLatin1String("could not be loaded; showing the previous one")))
                << outcome.err.toStdString();
        }
    }
}

TEST(ViewerTool, ReloadKeepsTheCamera)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeQuadModel(dir.filePath(QStringLiteral("quad.osgt")), quadColour);
    const QString scene = writeFile(dir, QStringLiteral("scene.xml"),
                                    sceneDocument(R"(<Model Name="quad" Path="quad.osgt"/>)"));
    if (!modelsLoad(scene, QStringLiteral("quad")))
        GTEST_SKIP() << modelSkipMessage;

    // A second quad far to the right moves the centre of the scene's bound:
    // a camera sent home would look between the two quads, at neither.
    const QByteArray widened = sceneDocument(R"(
  <Model Name="quad" Path="quad.osgt"/>
  <MatrixTransform Name="away">
    <MatrixTransform.SetMatrix>
      <Translate X="20"/>
    </MatrixTransform.SetMatrix>
    <Model Name="far" Path="quad.osgt"/>
  </MatrixTransform>)");
    // In numbers: the quads cover x from -1 to 1 and from 19 to 21, so the centre of both is near
    // x = 10, where nothing is drawn. The centre pixel would then have the clear colour and not
    // the quad's.
    const QString shot = dir.filePath(QStringLiteral("kept.png"));
    QProcess process;
    process.start(viewerProgram,
                  {QStringLiteral("--offscreen"), QStringLiteral("--duration"),
                   QStringLiteral("1.2"), QStringLiteral("--watch"),
                   QStringLiteral("--print-reloads"), QStringLiteral("--screenshot"), shot, scene});
    QString out;
    ASSERT_TRUE(waitForOutput(process, QStringLiteral("watching: "), &out));
    // Written once the watch is in place, so the viewer starts with one quad, and the second
    // arrives by the reload.
    writeFile(dir, QStringLiteral("scene.xml"), widened);
    Outcome outcome = finish(process, 20000);
    outcome.out.prepend(out);
    ASSERT_TRUE(outcome.exited);
    ASSERT_EQ(outcome.status, 0) << outcome.err.toStdString();
    // Must hold before the picture is judged: without a reload the camera would have had no reason
    // to move, and the check below would pass without testing anything.
    ASSERT_EQ(countLines(outcome.out, QStringLiteral("reloaded: ")), 1)
        << outcome.out.toStdString();
    osg::ref_ptr<osg::Image> image = readScreenshot(shot);
    ASSERT_TRUE(image.valid());
    // The picture is taken at the end of the run, after the reload, so it shows the widened scene
    // through the camera as the reload left it.
    const osg::Vec4 pixel = centrePixel(*image);
    EXPECT_TRUE(sameColour(pixel, quadColour))
        << "centre is " << describe(pixel) << ": the camera moved with the reload";
}
