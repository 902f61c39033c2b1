// Renders loaded media into an off-screen buffer and reads the pixels back: an
// image surface and a textured model show their textures where expected, the
// same way up for stills and movies, copied groups draw their content, and the
// particle effect draws, copied too.

#include "imagesurface.h"
#include "mediafixtures.h"
#include "model.h"
#include "moviesupport.h"
#include "osgscene.h"
#include "particles.h"
#include "testsupport.h"

#include <osg/GraphicsContext>
#include <osg/MatrixTransform>
#include <osgViewer/Viewer>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace testsupport;
using namespace mediafixtures;

namespace {

const osg::Vec4 background(0.0f, 0.0f, 0.0f, 1.0f);

// A single-threaded viewer drawing into a pbuffer, looking along +y with z up
// through an orthographic window onto the x-z plane; the camera reads the
// colour buffer back into `pixels` after each frame.
class Offscreen {
public:
    Offscreen(osg::Node* scene, int width, int height, double left, double right, double bottom, double top)
        : width(width), height(height), left(left), right(right), bottom(bottom), top(top)
    {
        osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
        traits->readDISPLAY();
        traits->setUndefinedScreenDetailsToDefaultScreen();
        traits->x = 0;
        traits->y = 0;
        traits->width = width;
        traits->height = height;
        traits->red = traits->green = traits->blue = traits->alpha = 8;
        traits->depth = 24;
        traits->pbuffer = true;
        traits->doubleBuffer = false;
        osg::ref_ptr<osg::GraphicsContext> context = osg::GraphicsContext::createGraphicsContext(traits.get());
        if (!context || !context->valid())
            return;

        viewer = new osgViewer::Viewer;
        viewer->setThreadingModel(osgViewer::ViewerBase::SingleThreaded);
        osg::Camera* camera = viewer->getCamera();
        camera->setGraphicsContext(context.get());
        camera->setViewport(0, 0, width, height);
        camera->setClearColor(background);
        camera->setDrawBuffer(GL_FRONT);
        camera->setReadBuffer(GL_FRONT);
        camera->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
        camera->setProjectionMatrixAsOrtho(left, right, bottom, top, 1.0, 20.0);
        camera->setViewMatrixAsLookAt(osg::Vec3d(0, -10, 0), osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, 1));
        pixels = new osg::Image;
        pixels->allocateImage(width, height, 1, GL_RGBA, GL_UNSIGNED_BYTE);
        camera->attach(osg::Camera::COLOR_BUFFER, pixels.get());
        viewer->setSceneData(scene);
        viewer->realize();
    }

    bool valid() const { return viewer && viewer->isRealized(); }
    void frame() { viewer->frame(); }

    // The colour drawn at scene point (x, z).
    Colour at(double x, double z) const
    {
        const int px = int((x - left) / (right - left) * width);
        const int py = int((z - bottom) / (top - bottom) * height);
        const unsigned char* p = pixels->data(px, py);
        return Colour(p[0], p[1], p[2], p[3]);
    }

    int countDifferentFrom(Colour colour) const
    {
        int n = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const unsigned char* p = pixels->data(x, y);
                if (std::abs(p[0] - colour.r()) + std::abs(p[1] - colour.g()) + std::abs(p[2] - colour.b()) > 24)
                    ++n;
            }
        }
        return n;
    }

private:
    int width, height;
    double left, right, bottom, top;
    osg::ref_ptr<osgViewer::Viewer> viewer;
    osg::ref_ptr<osg::Image> pixels;
};

bool near(Colour a, Colour b)
{
    return std::abs(a.r() - b.r()) <= 8 && std::abs(a.g() - b.g()) <= 8 && std::abs(a.b() - b.b()) <= 8;
}

std::string show(Colour c)
{
    return std::to_string(c.r()) + "," + std::to_string(c.g()) + "," + std::to_string(c.b());
}

const Colour red(255, 0, 0, 255), green(0, 255, 0, 255), blue(0, 0, 255, 255), yellow(255, 255, 0, 255);
const Colour cyan(0, 255, 255, 255), magenta(255, 0, 255, 255), white(255, 255, 255, 255), grey(128, 128, 128, 255);
const Colour black(0, 0, 0, 255);

}  // namespace

// The surface, lowered to half height by "Stretch" for its 2:1 image, stands
// at x in [-1.25, -0.25]; the model's mesh "screen" at x in [0.25, 1.25] gets
// its texture by name, the mesh "plain" beside it none.
TEST(RenderMedia, SurfaceAndModelShowTheirTextures)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeImage(dir.filePath(QStringLiteral("wide.png")), *image(64, 32, [](int x, int y) {
        return y < 16 ? (x < 32 ? red : green) : (x < 32 ? blue : yellow);
    })));
    ASSERT_TRUE(writeQuadrantImage(dir.filePath(QStringLiteral("skin.png")), 64, cyan, magenta, white, grey));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(quad("screen", 0.25f, 0.0f, 1.0f).get());
    geode->addDrawable(quad("plain", 1.3f, 0.0f, 0.15f).get());
    ASSERT_TRUE(writeModel(dir.filePath(QStringLiteral("screen.osgt")), *geode));
    const QByteArray body =
        "<ImageSurface Name=\"surface\" Stretch=\"{Type=Uniform, TargetName=picture}\">"
        "<ImageSurface.Textures><Texture2D Name=\"picture\" Path=\"wide.png\"/></ImageSurface.Textures>"
        "</ImageSurface>"
        "<Model Name=\"model\" Path=\"screen.osgt\">"
        "<Model.Textures><Texture2D Name=\"skin\" Path=\"skin.png\" TargetMesh=\"screen\"/></Model.Textures>"
        "</Model>";
    ScenePtr scene = load(writeFile(dir, QStringLiteral("scene.xml"), sceneDocument(body)));
    OSGScene* s = impl(scene.get());
    ImageSurface* surface = s->findChild<ImageSurface*>(QStringLiteral("surface"));
    Model* model = s->findChild<Model*>(QStringLiteral("model"));
    ASSERT_NE(surface, nullptr);
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->getNode(), nullptr);

    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<osg::MatrixTransform> place = new osg::MatrixTransform(osg::Matrix::translate(-0.75, 0, 0));
    place->addChild(surface->getNode());
    root->addChild(place.get());
    root->addChild(model->getNode());

    Offscreen view(root.get(), 300, 150, -1.5, 1.5, -0.25, 1.25);
    if (!view.valid())
        GTEST_SKIP() << "no off-screen GL context (is DISPLAY set?)";
    view.frame();
    view.frame();

    const struct {
        const char* name;
        double x, z;
        Colour expected;
    } points[] = {
        {"surface bottom left", -1.0, 0.125, red},
        {"surface bottom right", -0.5, 0.125, green},
        {"surface top left", -1.0, 0.375, blue},
        {"surface top right", -0.5, 0.375, yellow},
        {"above the stretched surface", -0.75, 0.75, black},
        {"model bottom left", 0.5, 0.25, cyan},
        {"model bottom right", 1.0, 0.25, magenta},
        {"model top left", 0.5, 0.75, white},
        {"model top right", 1.0, 0.75, grey},
        {"untextured mesh keeps its colour", 1.375, 0.075, white},
        {"between them", 0.0, 0.5, black},
    };
    for (const auto& p : points) {
        SCOPED_TRACE(p.name);
        const Colour c = view.at(p.x, p.z);
        EXPECT_TRUE(near(c, p.expected)) << "drawn " << show(c) << ", expected " << show(p.expected);
    }
}

TEST(RenderMedia, ParticleEffectDraws)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeSolidImage(dir.filePath(QStringLiteral("Images/smoke.rgb")), 16, 16, white));
    ScenePtr scene = load(writeFile(dir, QStringLiteral("scene.xml"), sceneDocument("<Particles Name=\"p\"/>")));
    osg::ref_ptr<osg::Group> root = scene->getRootGroup();
    ASSERT_EQ(root->getNumChildren(), 1u);

    Offscreen view(root.get(), 200, 200, -10, 10, -10, 10);
    if (!view.valid())
        GTEST_SKIP() << "no off-screen GL context (is DISPLAY set?)";
    int drawn = 0;
    for (int i = 0; i < 40 && drawn == 0; ++i) {
        spin(10);
        view.frame();
        drawn = view.countDifferentFrom(black);
    }
    EXPECT_GT(drawn, 0) << "nothing but background after 40 frames";
}

// A picture red on top and blue below, as a movie (the reader delivers it top
// row first) and as a still: upright on the image surface, on a model's mesh
// named by TargetMesh, and on a mesh of a shallow copy of that model, which
// shares the mesh and so must not flip it twice.
TEST(RenderMedia, MoviesAndStillsShowUprightWhereverTheyAreBound)
{
    QTemporaryDir dir;
    QString errors;
    ASSERT_TRUE(moviesupport::ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                      QStringLiteral("color=c=blue:s=64x64:r=25:d=1,"
                                                     "drawbox=x=0:y=0:w=64:h=32:color=red:t=fill"),
                                      QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-q:v"),
                                      QStringLiteral("2"), dir.filePath(QStringLiteral("updown.avi"))},
                                     &errors))
        << errors.toStdString();
    ASSERT_TRUE(writeImage(dir.filePath(QStringLiteral("updown.png")),
                           *image(64, 64, [](int, int y) { return y >= 32 ? red : blue; })));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(quad("screen", 0.25f, 0.0f, 1.0f).get());
    geode->addDrawable(quad("still", 1.5f, 0.0f, 1.0f).get());
    ASSERT_TRUE(writeModel(dir.filePath(QStringLiteral("screen.osgt")), *geode));
    const QByteArray body =
        "<ImageSurface Name=\"surface\">"
        "<ImageSurface.Textures><VideoTexture Name=\"clip\" Path=\"updown.avi\"/></ImageSurface.Textures>"
        "</ImageSurface>"
        "<Model Name=\"model\" Path=\"screen.osgt\">"
        "<Model.Textures><VideoTexture Name=\"onMesh\" Path=\"updown.avi\" TargetMesh=\"screen\"/>"
        "<Texture2D Name=\"still\" Path=\"updown.png\" TargetMesh=\"still\"/></Model.Textures>"
        "</Model>"
        "<Model Name=\"copy\" Copy=\"{Name=model, Option=SHALLOW_COPY}\">"
        "<Model.Textures><VideoTexture Name=\"onCopy\" Path=\"updown.avi\" TargetMesh=\"screen\"/>"
        "</Model.Textures></Model>";
    ScenePtr scene = load(writeFile(dir, QStringLiteral("scene.xml"), sceneDocument(body)));
    OSGScene* s = impl(scene.get());
    ImageSurface* surface = s->findChild<ImageSurface*>(QStringLiteral("surface"));
    Model* model = s->findChild<Model*>(QStringLiteral("model"));
    ASSERT_NE(surface, nullptr);
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->getNode(), nullptr);
    for (const char* movie : {"clip", "onMesh", "onCopy"})
        ASSERT_NE(moviesupport::streamOf(s->findChild<Texture*>(QLatin1String(movie))), nullptr) << movie;

    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<osg::MatrixTransform> place = new osg::MatrixTransform(osg::Matrix::translate(-0.75, 0, 0));
    place->addChild(surface->getNode());
    root->addChild(place.get());
    root->addChild(model->getNode());

    Offscreen view(root.get(), 440, 150, -1.5, 2.9, -0.25, 1.25);
    if (!view.valid())
        GTEST_SKIP() << "no off-screen GL context (is DISPLAY set?)";
    view.frame();
    view.frame();

    const struct {
        const char* name;
        double x;
    } places[] = {
        {"movie on the image surface", -0.75},
        {"movie on the model's mesh", 0.75},
        {"still on the model's mesh", 2.0},
    };
    for (const auto& p : places) {
        SCOPED_TRACE(p.name);
        const Colour top = view.at(p.x, 0.8);
        const Colour bottom = view.at(p.x, 0.2);
        EXPECT_TRUE(near(top, red)) << "top drawn " << show(top);
        EXPECT_TRUE(near(bottom, blue)) << "bottom drawn " << show(bottom);
    }
}

// A copy of a group draws the copied content where the copy stands: a
// transform copied with its own placement, shallow and deep, and a deep copy of
// a particle effect, whose particles are its own.
TEST(RenderMedia, CopiedGroupsDrawTheirContent)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeSolidImage(dir.filePath(QStringLiteral("green.png")), 8, 8, green));
    ASSERT_TRUE(writeSolidImage(dir.filePath(QStringLiteral("Images/smoke.rgb")), 16, 16, white));
    const QByteArray body =
        "<MatrixTransform Name=\"left\">"
        "<MatrixTransform.SetMatrix><Translate X=\"-2\"/></MatrixTransform.SetMatrix>"
        "<Group Name=\"content\"><ImageSurface Name=\"panel\"><ImageSurface.Textures>"
        "<Texture2D Name=\"paint\" Path=\"green.png\"/></ImageSurface.Textures></ImageSurface></Group>"
        "</MatrixTransform>"
        "<MatrixTransform Name=\"middle\" Copy=\"{Name=left, Option=SHALLOW_COPY}\">"
        "<MatrixTransform.SetMatrix><Translate X=\"0\"/></MatrixTransform.SetMatrix></MatrixTransform>"
        "<MatrixTransform Name=\"right\" Copy=\"{Name=left, Option=DEEP_COPY_ALL}\">"
        "<MatrixTransform.SetMatrix><Translate X=\"2\"/></MatrixTransform.SetMatrix></MatrixTransform>";
    ScenePtr scene = load(writeFile(dir, QStringLiteral("scene.xml"), sceneDocument(body)));
    Offscreen view(scene->getRootGroup(), 300, 100, -3.0, 3.0, -0.5, 1.5);
    if (!view.valid())
        GTEST_SKIP() << "no off-screen GL context (is DISPLAY set?)";
    view.frame();
    view.frame();
    for (double x : {-2.0, 0.0, 2.0}) {
        SCOPED_TRACE(x);
        EXPECT_TRUE(near(view.at(x, 0.5), green)) << "drawn " << show(view.at(x, 0.5));
        EXPECT_TRUE(near(view.at(x - 0.75, 0.5), black)) << "drawn " << show(view.at(x - 0.75, 0.5));
    }
}

TEST(RenderMedia, ADeepCopyOfAParticleEffectDraws)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeSolidImage(dir.filePath(QStringLiteral("Images/smoke.rgb")), 16, 16, white));
    const QByteArray body =
        "<MatrixTransform><MatrixTransform.SetMatrix><Translate X=\"-100\"/></MatrixTransform.SetMatrix>"
        "<Particles Name=\"source\"/></MatrixTransform>"
        "<Particles Name=\"copy\" Copy=\"{Name=source, Option=DEEP_COPY_ALL}\"/>";
    ScenePtr scene = load(writeFile(dir, QStringLiteral("scene.xml"), sceneDocument(body)));
    osg::ref_ptr<osg::Group> root = scene->getRootGroup();
    ASSERT_EQ(root->getNumChildren(), 2u);
    // Only the copy, at the origin, is in view; the source stands far off.
    Offscreen view(root.get(), 200, 200, -10, 10, -10, 10);
    if (!view.valid())
        GTEST_SKIP() << "no off-screen GL context (is DISPLAY set?)";
    int drawn = 0;
    for (int i = 0; i < 40 && drawn == 0; ++i) {
        spin(10);
        view.frame();
        drawn = view.countDifferentFrom(black);
    }
    EXPECT_GT(drawn, 0) << "the copied effect drew nothing in 40 frames";
}
