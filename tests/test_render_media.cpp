// Renders loaded media into an off-screen buffer and reads the pixels back: an
// image surface and a textured model show their textures where expected, the
// same way up for stills and movies, copied groups draw their content, and the
// particle effect draws, copied too; a glTF model shows its own texture and
// one bound by its mesh's name upright.

#include "gltffixtures.h"
#include "imagesurface.h"
#include "mediafixtures.h"
#include "model.h"
#include "moviesupport.h"
#include "offscreenhost.h"
#include "osgscene.h"
#include "particles.h"
#include "testsupport.h"

#include <osg/MatrixTransform>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace testsupport;
using namespace mediafixtures;

namespace {

// Within 8 of `expected` in each of red, green and blue.
bool near(Rgb drawn, Colour expected)
{
    return testsupport::near(drawn, Rgb{expected.r(), expected.g(), expected.b()}, 8);
}

std::string show(Colour c)
{
    return std::to_string(c.r()) + "," + std::to_string(c.g()) + "," + std::to_string(c.b());
}

// The surface's node moved 0.75 to the left and the model's node beside it, in
// a graph of their own.
osg::ref_ptr<osg::Group> surfaceBesideModel(ImageSurface* surface, Model* model)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<osg::MatrixTransform> place = new osg::MatrixTransform(osg::Matrix::translate(-0.75, 0, 0));
    place->addChild(surface->getNode());
    root->addChild(place.get());
    root->addChild(model->getNode());
    return root;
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

    osg::ref_ptr<osg::Group> root = surfaceBesideModel(surface, model);

    OffscreenHost view(root.get(), 300, 150, -1.5, 1.5, -0.25, 1.25);
    if (!view.ready())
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
        const Rgb c = view.at(p.x, p.z);
        EXPECT_TRUE(near(c, p.expected)) << "drawn " << show(c) << ", expected " << show(p.expected);
    }
}

// Two unlit squares of a .glb: "screen" at x in [0.25, 1.25] gets the scene's
// texture by its glTF mesh name, "own" at x in [-1.25, -0.25] keeps the file's
// embedded texture. Both show their pictures upright.
TEST(RenderMedia, GltfMeshesShowTheirOwnAndBoundTexturesUpright)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeQuadrantImage(dir.filePath(QStringLiteral("skin.png")), 64, cyan, magenta, white, grey));
    GltfBuilder b;
    const int image =
        b.addImage(gltffixtures::png(*gltffixtures::quadrants(16, red, green, blue, yellow)), "image/png");
    const int material =
        b.addMaterial({{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", b.addTexture(image)}}}}},
                       {"extensions", {{"KHR_materials_unlit", nlohmann::json::object()}}}});
    b.addRoot(b.addNode({{"name", "left"}, {"mesh", b.addSquare("own", -1.25f, 0.0f, 1.0f, material)}}));
    b.addRoot(b.addNode({{"name", "right"}, {"mesh", b.addSquare("screen", 0.25f, 0.0f, 1.0f, material)}}));
    ASSERT_TRUE(
        b.write(dir.filePath(QStringLiteral("screens.glb")).toStdString(), GltfBuilder::Form::Binary));
    const QByteArray body =
        "<Model Name=\"model\" Path=\"screens.glb\">"
        "<Model.Textures><Texture2D Name=\"skin\" Path=\"skin.png\" TargetMesh=\"screen\"/></Model.Textures>"
        "</Model>";
    ScenePtr scene = load(writeFile(dir, QStringLiteral("scene.xml"), sceneDocument(body)));
    Model* model = impl(scene.get())->findChild<Model*>(QStringLiteral("model"));
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->getNode(), nullptr);

    OffscreenHost view(model->getNode(), 300, 150, -1.5, 1.5, -0.25, 1.25);
    if (!view.ready())
        GTEST_SKIP() << "no off-screen GL context (is DISPLAY set?)";
    view.frame();
    view.frame();
    const struct {
        const char* name;
        double x, z;
        Colour expected;
    } points[] = {
        {"own bottom left", -1.0, 0.25, red},   {"own bottom right", -0.5, 0.25, green},
        {"own top left", -1.0, 0.75, blue},     {"own top right", -0.5, 0.75, yellow},
        {"bound bottom left", 0.5, 0.25, cyan}, {"bound bottom right", 1.0, 0.25, magenta},
        {"bound top left", 0.5, 0.75, white},   {"bound top right", 1.0, 0.75, grey},
        {"between them", 0.0, 0.5, black},
    };
    for (const auto& p : points) {
        SCOPED_TRACE(p.name);
        const Rgb c = view.at(p.x, p.z);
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

    OffscreenHost view(root.get(), 200, 200, -10, 10, -10, 10);
    if (!view.ready())
        GTEST_SKIP() << "no off-screen GL context (is DISPLAY set?)";
    // The effect emits as the frames' time goes on.
    view.startDrawing();
    EXPECT_TRUE(spinUntil([&] { return view.pixelsUnlike(Rgb{0, 0, 0}) > 0; }, 20000))
        << "nothing but background after " << view.frameCount << " frames";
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

    osg::ref_ptr<osg::Group> root = surfaceBesideModel(surface, model);

    OffscreenHost view(root.get(), 440, 150, -1.5, 2.9, -0.25, 1.25);
    if (!view.ready())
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
        const Rgb top = view.at(p.x, 0.8);
        const Rgb bottom = view.at(p.x, 0.2);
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
    OffscreenHost view(scene->getRootGroup(), 300, 100, -3.0, 3.0, -0.5, 1.5);
    if (!view.ready())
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
    OffscreenHost view(root.get(), 200, 200, -10, 10, -10, 10);
    if (!view.ready())
        GTEST_SKIP() << "no off-screen GL context (is DISPLAY set?)";
    view.startDrawing();
    EXPECT_TRUE(spinUntil([&] { return view.pixelsUnlike(Rgb{0, 0, 0}) > 0; }, 20000))
        << "the copied effect drew nothing in " << view.frameCount << " frames";
}
