// The showroom example as the build tree holds it. veltrane-view renders it
// headlessly, and each exhibit is looked for where the scene graph puts it:
// the test loads the same scene, sends a trackball manipulator home on it as
// the viewer does, projects the centre of each mesh into the 800x600 frame
// and compares the pixel there with the texture the scene binds to that mesh.
// Scripted keys then switch the lamp and start the movie. The scene is also
// loaded directly, for its registry, its script globals and its keys.

#include "animationmanager.h"
#include "osgelement.h"
#include "osgscene.h"
#include "interactionsupport.h"
#include "testsupport.h"
#include "texture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>

#include <osg/Camera>
#include <osg/FrameStamp>
#include <osg/Geode>
#include <osg/Image>
#include <osg/ImageStream>
#include <osg/MatrixTransform>
#include <osg/NodeVisitor>
#include <osg/Switch>
#include <osg/Texture2D>
#include <osg/Viewport>
#include <osgAnimation/BasicAnimationManager>
#include <osgDB/ReadFile>
#include <osgGA/EventVisitor>
#include <osgGA/GUIEventAdapter>
#include <osgGA/TrackballManipulator>
#include <osgUtil/UpdateVisitor>
#include <osgViewer/Viewer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

using namespace testsupport;

namespace {

const QString scenePath = QStringLiteral(VELTRANE_TEST_BINARY_DIR "/examples/showroom/scene.xml");
const QString viewerProgram = QStringLiteral(VELTRANE_TEST_VIEWER);
constexpr int frameWidth = 800;
constexpr int frameHeight = 600;
// veltrane-view's off-screen camera.
constexpr double fieldOfViewY = 30.0;

// Texture filtering and dithering may move a channel by a step or two; the
// movie's pictures come through YUV and are compared loosely.
constexpr float colourTolerance = 3.5f / 255.0f;
constexpr float movieTolerance = 12.0f / 255.0f;

struct ViewerRun {
    bool exited = false;
    int status = -1;
    QString out;
    QString err;
    osg::ref_ptr<osg::Image> frame;
};

ViewerRun runViewer(const QStringList& arguments, const QString& screenshot = QString())
{
    QProcess process;
    process.start(viewerProgram, arguments);
    ViewerRun run;
    if (!process.waitForStarted(10000))
        return run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(2000);
    }
    run.exited = process.exitStatus() == QProcess::NormalExit;
    run.status = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    if (!screenshot.isEmpty() && QFileInfo::exists(screenshot))
        run.frame = osgDB::readImageFile(screenshot.toStdString());
    return run;
}

// Renders the showroom off screen at 800x600 and reads the screenshot back.
ViewerRun render(const QTemporaryDir& dir, const char* name, const QStringList& limits)
{
    const QString shot = dir.filePath(QLatin1String(name) + QStringLiteral(".png"));
    return runViewer(QStringList{QStringLiteral("--offscreen"), QStringLiteral("--size"),
                                 QStringLiteral("%1x%2").arg(frameWidth).arg(frameHeight)} +
                         limits + QStringList{QStringLiteral("--screenshot"), shot, scenePath},
                     shot);
}

std::string describe(const osg::Vec4& c)
{
    return "(" + std::to_string(std::lround(c.r() * 255)) + ", " + std::to_string(std::lround(c.g() * 255)) +
           ", " + std::to_string(std::lround(c.b() * 255)) + ")";
}

float colourDistance(const osg::Vec4& a, const osg::Vec4& b)
{
    float d = 0;
    for (int i = 0; i < 3; ++i)
        d = std::fmax(d, std::fabs(a[i] - b[i]));
    return d;
}

osg::Vec4 centreColour(const osg::Image* image)
{
    return image->getColor(image->s() / 2, image->t() / 2);
}

// The image of the texture element `name` below `owner` (a drawable element).
const osg::Image* textureImage(QObject* owner, const char* name)
{
    Texture* texture = owner ? owner->findChild<Texture*>(QLatin1String(name)) : nullptr;
    auto* object = texture ? dynamic_cast<osg::Texture2D*>(texture->getTextureAttribute()) : nullptr;
    return object ? object->getImage() : nullptr;
}

// The world matrix of the frame `node` is placed in (its parents' transforms).
osg::Matrixd parentToWorld(osg::Node* node)
{
    const osg::NodePathList paths = node->getParentalNodePaths();
    if (paths.empty())
        return osg::Matrixd::identity();
    osg::NodePath path = paths.front();
    path.pop_back();
    return osg::computeLocalToWorld(path);
}

// Finds the first drawable called `mesh` below the node it is sent to and
// keeps the centre of its bound in that node's parent frame.
class MeshFinder : public osg::NodeVisitor {
public:
    explicit MeshFinder(const std::string& mesh) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), mesh(mesh) {}
    void apply(osg::Geode& geode) override
    {
        for (unsigned i = 0; i < geode.getNumDrawables() && !found; ++i) {
            osg::Drawable* drawable = geode.getDrawable(i);
            if (drawable->getName() == mesh) {
                centre = drawable->getBound().center() * osg::computeLocalToWorld(getNodePath());
                found = true;
            }
        }
    }
    std::string mesh;
    bool found = false;
    osg::Vec3d centre;
};

// The showroom loaded in this process, with the view veltrane-view's camera
// takes of it: the manipulator goes home on the scene's bound when the scene
// is set, and the pbuffer camera then gets the off-screen projection.
class Showroom {
public:
    Showroom() : scene(load(scenePath))
    {
        viewer = new osgViewer::Viewer;
        manipulator = new osgGA::TrackballManipulator;
        viewer->setCameraManipulator(manipulator.get());
        viewer->setSceneData(scene->getRootGroup());
        const osg::Matrixd projection = osg::Matrixd::perspective(
            fieldOfViewY, double(frameWidth) / frameHeight, 1.0, 10000.0);
        osg::ref_ptr<osg::Viewport> viewport = new osg::Viewport(0, 0, frameWidth, frameHeight);
        toWindow = manipulator->getInverseMatrix() * projection * viewport->computeWindowMatrix();
    }
    ~Showroom() { viewer->setSceneData(nullptr); }

    OSGScene* get() const { return impl(scene.get()); }
    OSGElement* element(const char* name) const { return get()->findElement(QLatin1String(name)); }
    osg::Vec4 clearColour() const { return viewer->getCamera()->getClearColor(); }

    // Where the centre of mesh `mesh` of element `name` lands in the frame, in
    // pixels from the bottom left; false when there is no such mesh.
    bool meshPixel(const char* name, const std::string& mesh, osg::Vec3d* pixel) const
    {
        OSGElement* e = element(name);
        if (!e || !e->getNode())
            return false;
        MeshFinder finder(mesh);
        e->getNode()->accept(finder);
        if (finder.found)
            *pixel = finder.centre * parentToWorld(e->getNode()) * toWindow;
        return finder.found;
    }

    // Where point `local` of the frame element `name` is placed in lands.
    osg::Vec3d pointPixel(const char* name, const osg::Vec3d& local) const
    {
        return local * parentToWorld(element(name)->getNode()) * toWindow;
    }

private:
    ScenePtr scene;
    osg::ref_ptr<osgViewer::Viewer> viewer;
    osg::ref_ptr<osgGA::TrackballManipulator> manipulator;
    osg::Matrixd toWindow;
};

osg::Vec4 pixelAt(const osg::Image& frame, const osg::Vec3d& pixel)
{
    return frame.getColor(int(std::floor(pixel.x())), int(std::floor(pixel.y())));
}

bool inFrame(const osg::Vec3d& pixel)
{
    return pixel.x() >= 0 && pixel.x() < frameWidth && pixel.y() >= 0 && pixel.y() < frameHeight;
}

class ShowroomTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo::exists(scenePath))
            GTEST_SKIP() << "the showroom is built with the tools (and needs sox and ffmpeg)";
        ASSERT_TRUE(QFileInfo(viewerProgram).isExecutable());
        ASSERT_TRUE(dir.isValid());
    }
    QTemporaryDir dir;
};

TEST_F(ShowroomTest, EveryExhibitShowsItsTextureWhereTheGraphPutsIt)
{
    const ViewerRun run = render(dir, "home", {QStringLiteral("--frames"), QStringLiteral("10")});
    ASSERT_TRUE(run.exited);
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    ASSERT_TRUE(run.frame.valid());
    ASSERT_EQ(run.frame->s(), frameWidth);
    ASSERT_EQ(run.frame->t(), frameHeight);

    Showroom room;
    QObject* copy = room.element("lampOff");
    ASSERT_NE(copy, nullptr);
    const osg::Image* movie = textureImage(room.element("screen"), "clip");
    ASSERT_NE(movie, nullptr);
    ASSERT_NE(dynamic_cast<const osg::ImageStream*>(movie), nullptr);

    const struct {
        const char* name;
        const char* element;
        const char* mesh;
        const osg::Image* texture;  // its centre is expected at the mesh's centre
        float tolerance;
    } cases[] = {
        {"stretched poster", "poster", "", textureImage(room.element("poster"), "sunset"), colourTolerance},
        {"crate's label", "crate", "front", textureImage(room.element("crate"), "label"), colourTolerance},
        {"scaled crate's label", "smallCrate", "front", textureImage(room.element("smallCrate"), "smallLabel"),
         colourTolerance},
        {"shallow copy shares the label", "crateCopy", "front", textureImage(room.element("crate"), "label"),
         colourTolerance},
        {"lit bulb", "lampOn", "glass", textureImage(room.element("lampOn"), "glow"), colourTolerance},
        {"movie's first picture", "screen", "", movie, movieTolerance},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.texture, nullptr);
        osg::Vec3d pixel;
        ASSERT_TRUE(room.meshPixel(c.element, c.mesh, &pixel));
        ASSERT_TRUE(inFrame(pixel)) << pixel.x() << ", " << pixel.y();
        const osg::Vec4 seen = pixelAt(*run.frame, pixel);
        const osg::Vec4 expected = centreColour(c.texture);
        EXPECT_LE(colourDistance(seen, expected), c.tolerance)
            << "at " << pixel.x() << ", " << pixel.y() << ": " << describe(seen) << ", expected "
            << describe(expected);
    }

    // The poster's picture is twice as wide as high: where a square one would
    // reach, above it, the background shows.
    const osg::Vec3d abovePoster = room.pointPixel("poster", osg::Vec3d(0, 0, 0.75));
    ASSERT_TRUE(inFrame(abovePoster));
    EXPECT_LE(colourDistance(pixelAt(*run.frame, abovePoster), room.clearColour()), colourTolerance)
        << describe(pixelAt(*run.frame, abovePoster));

    // Everything fits the frame: its border rows and columns are background.
    int edgePixels = 0, drawnAtEdge = 0;
    for (int x = 0; x < frameWidth; ++x) {
        for (int y : {0, frameHeight - 1}) {
            ++edgePixels;
            drawnAtEdge += colourDistance(run.frame->getColor(x, y), room.clearColour()) > colourTolerance;
        }
    }
    for (int y = 0; y < frameHeight; ++y) {
        for (int x : {0, frameWidth - 1}) {
            ++edgePixels;
            drawnAtEdge += colourDistance(run.frame->getColor(x, y), room.clearColour()) > colourTolerance;
        }
    }
    EXPECT_EQ(drawnAtEdge, 0) << "of " << edgePixels;
}

TEST_F(ShowroomTest, ScriptedKeysSwitchTheLampOffAndPlayTheMovie)
{
    const ViewerRun before = render(dir, "before", {QStringLiteral("--frames"), QStringLiteral("10")});
    // L toggles the lamp's switch and M starts the movie, which leaves its
    // first picture after half a second. Nothing else is pressed: a bell or a
    // windmill starting on a loaded machine would only delay the movie.
    const ViewerRun after = render(dir, "after",
                             {QStringLiteral("--duration"), QStringLiteral("3"), QStringLiteral("--keys"),
                              QStringLiteral("0.2:l,0.2:m")});
    for (const ViewerRun* run : {&before, &after}) {
        ASSERT_TRUE(run->exited);
        ASSERT_EQ(run->status, 0) << run->err.toStdString();
        ASSERT_TRUE(run->frame.valid());
    }

    Showroom room;
    osg::Vec3d bulb, screen, poster;
    ASSERT_TRUE(room.meshPixel("lampOn", "glass", &bulb));
    ASSERT_TRUE(room.meshPixel("screen", "", &screen));
    ASSERT_TRUE(room.meshPixel("poster", "", &poster));
    const osg::Image* lit = textureImage(room.element("lampOn"), "glow");
    const osg::Image* dark = textureImage(room.element("lampOff"), "dim");
    const osg::Image* movie = textureImage(room.element("screen"), "clip");
    ASSERT_TRUE(lit && dark && movie);

    EXPECT_LE(colourDistance(pixelAt(*before.frame, bulb), centreColour(lit)), colourTolerance);
    EXPECT_LE(colourDistance(pixelAt(*after.frame, bulb), centreColour(dark)), colourTolerance)
        << describe(pixelAt(*after.frame, bulb));
    EXPECT_GT(colourDistance(pixelAt(*after.frame, screen), centreColour(movie)), 0.25f)
        << "the movie still shows its first picture " << describe(pixelAt(*after.frame, screen));
    EXPECT_LE(colourDistance(pixelAt(*after.frame, poster), pixelAt(*before.frame, poster)), colourTolerance);
}

TEST_F(ShowroomTest, CheckFindsNothing)
{
    const ViewerRun run = runViewer({QStringLiteral("--check"), scenePath});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, QString());
    // A healthy scene says nothing at all: no reader's word about the movie
    // (which no image reader takes), the models or the sounds.
    EXPECT_EQ(run.err, QString());
}

TEST_F(ShowroomTest, RegistryAndScriptGlobalsAreTheNamedElements)
{
    Showroom room;
    OSGScene* scene = room.get();
    EXPECT_EQ(scene->objectName(), QStringLiteral("OSGStructure"));
    ASSERT_FALSE(scene->elements.isEmpty());

    // Every registered element is a global of its name and has its node;
    // together they are of every kind there is. Copies are neither
    // registered nor published.
    QSet<QString> kinds;
    for (OSGElement* element : scene->elements) {
        ASSERT_NE(element, nullptr);
        SCOPED_TRACE(element->objectName().toStdString());
        EXPECT_EQ(qvariant_cast<QObject*>(scriptGlobal(scene, element->objectName())), element);
        EXPECT_TRUE(element->getNode()) << "registered but without a node";
        kinds.insert(element->getType());
    }
    EXPECT_EQ(kinds, (QSet<QString>{"Group", "Switch", "MatrixTransform", "Model", "ImageSurface", "Particles"}));
    for (const char* copy : {"crateCopy", "lampOff"}) {
        SCOPED_TRACE(copy);
        OSGElement* element = room.element(copy);
        ASSERT_NE(element, nullptr);
        EXPECT_FALSE(scene->elements.contains(element));
        EXPECT_EQ(scriptText(scene, QStringLiteral("typeof ") + QLatin1String(copy)),
                  QStringLiteral("undefined"));
        ASSERT_NE(element->getNode(), nullptr);
    }
    EXPECT_NE(room.element("lampOff")->getNode(), room.element("lampOn")->getNode());

    EXPECT_EQ(scriptValue(scene, QStringLiteral("lampLit")).toBool(), true);
    EXPECT_EQ(scriptText(scene, QStringLiteral("clip === screen.clip && clip.getType()")),
              QStringLiteral("VideoTexture"));
    EXPECT_EQ(scriptText(scene, QStringLiteral("turning.getType()")),
              QStringLiteral("AnimationManager"));

    // The scaled crate is the crate file at half its size.
    const float full = room.element("crate")->getNode()->getBound().radius();
    EXPECT_NEAR(room.element("smallCrate")->getNode()->getBound().radius(), full / 2, 1e-4);
}

TEST_F(ShowroomTest, KeysDriveTheSwitchTheWindmillAndTheMovie)
{
    Showroom room;
    OSGScene* scene = room.get();
    osg::Node* root = scene->getRootGroup();
    osg::Switch* lamp = room.element("lamp")->getNode()->asSwitch();
    ASSERT_NE(lamp, nullptr);
    osg::Node* lit = room.element("lampOn")->getNode();
    osg::Node* dark = room.element("lampOff")->getNode();
    ASSERT_TRUE(lamp->containsNode(lit) && lamp->containsNode(dark));

    EXPECT_TRUE(lamp->getChildValue(lit));
    EXPECT_FALSE(lamp->getChildValue(dark));
    for (bool litShown : {false, true, false}) {
        keyDown(root, 'l');
        EXPECT_EQ(lamp->getChildValue(lit), litShown);
        EXPECT_EQ(lamp->getChildValue(dark), !litShown);
        EXPECT_EQ(scriptValue(scene, QStringLiteral("lampLit")).toBool(), litShown);
    }

    auto* basic = dynamic_cast<osgAnimation::BasicAnimationManager*>(
        room.element("windmill")->getNode()->getUpdateCallback());
    ASSERT_NE(basic, nullptr);
    osgAnimation::Animation* turn = basic->getAnimationList().front().get();
    // P turns the blades, H lets them finish the turn they are in and rest
    // there, P turns them again from the start, X stops them. The blades turn
    // once round in 4 s.
    osg::MatrixTransform* hub = nullptr;
    {
        struct Finder : osg::NodeVisitor {
            Finder() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
            void apply(osg::MatrixTransform& t) override
            {
                if (!found && t.getName() == "hub")
                    found = &t;
                traverse(t);
            }
            osg::MatrixTransform* found = nullptr;
        } finder;
        room.element("windmill")->getNode()->accept(finder);
        hub = finder.found;
    }
    ASSERT_NE(hub, nullptr);
    const auto bladeAngle = [hub] {
        const osg::Vec3d tip = osg::Vec3d(1, 0, 0) * hub->getMatrix() - osg::Vec3d(0, 0, 0) * hub->getMatrix();
        return std::atan2(tip.z(), tip.x());
    };
    updateAt(root, 0.0);
    keyDown(root, 'p');
    EXPECT_TRUE(basic->isPlaying(turn));
    EXPECT_EQ(turn->getPlayMode(), osgAnimation::Animation::LOOP);
    // How far round the blades are, a phase of 0 to 1 of a turn, as an angle.
    const auto turned = [](double phase) {
        return std::abs(std::remainder(2.0 * osg::PI * phase, 2.0 * osg::PI));
    };
    updateAt(root, 9.0);  // a quarter turn into the third turn
    EXPECT_NEAR(std::abs(bladeAngle()), turned(0.25), 1e-3);
    keyDown(root, 'h');
    EXPECT_TRUE(basic->isPlaying(turn));
    EXPECT_EQ(turn->getPlayMode(), osgAnimation::Animation::STAY);
    for (double t : {9.5, 10.0, 11.5, 12.0, 13.0, 14.0}) {
        updateAt(root, t);
        const double phase = std::min(t, 12.0) / 4.0 - 2.0;
        EXPECT_NEAR(std::abs(bladeAngle()), turned(phase), 1e-3) << "at " << t;
    }
    keyDown(root, 'p');
    EXPECT_TRUE(basic->isPlaying(turn));
    EXPECT_EQ(turn->getPlayMode(), osgAnimation::Animation::LOOP);
    updateAt(root, 15.0);  // a quarter turn from the start
    EXPECT_NEAR(std::abs(bladeAngle()), turned(0.25), 1e-3);
    keyDown(root, 'x');
    EXPECT_FALSE(basic->isPlaying(turn));

    auto* movie = dynamic_cast<osg::ImageStream*>(
        const_cast<osg::Image*>(textureImage(room.element("screen"), "clip")));
    ASSERT_NE(movie, nullptr);
    EXPECT_NE(movie->getStatus(), osg::ImageStream::PLAYING);
    // M plays from the beginning, N pauses and resumes, V stops on the first
    // picture, after which N leaves the movie stopped.
    const struct {
        const char* name;
        int key;
        osg::ImageStream::StreamStatus status;
        bool atStart;
    } steps[] = {
        {"play", 'm', osg::ImageStream::PLAYING, false},
        {"pause", 'n', osg::ImageStream::PAUSED, false},
        {"resume", 'n', osg::ImageStream::PLAYING, false},
        {"stop", 'v', osg::ImageStream::PAUSED, true},
        {"pause after the stop does nothing", 'n', osg::ImageStream::PAUSED, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        keyDown(root, step.key);
        // play() and stop() act a tenth of a second later.
        EXPECT_TRUE(spinUntil([&] { return movie->getStatus() == step.status; }, 30000));
        // It stays so.
        EXPECT_TRUE(holdsFor([&] { return movie->getStatus() == step.status; }, 150));
        if (step.atStart)
            EXPECT_EQ(movie->getCurrentTime(), 0.0);
        else
            EXPECT_TRUE(spinUntil([&] { return movie->getCurrentTime() > 0.0; }, 30000))
                << movie->getCurrentTime();
    }
}

}  // namespace
