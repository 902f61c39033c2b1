// Image surfaces: the quad, its textures and coordinates, "Stretch", and the
// controls on its transform.

#include "autostop.h"
#include "imagesurface.h"
#include "keytrigger.h"
#include "mediafixtures.h"
#include "osgscene.h"
#include "testsupport.h"
#include "texture.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace testsupport;
using namespace mediafixtures;

namespace {

// Fixture for one image surface: it owns a temporary folder, the scene loaded from it and a
// borrowed pointer to the surface. Members are destroyed in reverse order, so the scene goes
// before the folder its files came from. The surface belongs to the scene, so the pointer and all
// that the helpers reach through it are usable only after load() and until the scene is reset.
struct Surface {
    QTemporaryDir dir;
    ScenePtr scene;
    ImageSurface* surface = nullptr;

    Surface()
    {
        // The sizes are chosen for their ratios of height to width: 480/640 = 0.75, 640/480 is
        // above 1, and 32/64 = 0.5. Two different landscape ratios let a test tell one stretch
        // from the next.
        writeSolidImage(dir.filePath(QStringLiteral("wide.png")), 640, 480);
        writeSolidImage(dir.filePath(QStringLiteral("tall.png")), 480, 640);
        writeSolidImage(dir.filePath(QStringLiteral("double.png")), 64, 32);
    }
    // Pastes both arguments unescaped into a scene with a single surface named "s", so callers
    // pass ready XML. The pointer stays null when no such element was made, which is why tests
    // assert it before they use the helpers.
    void load(const QByteArray& attributes, const QByteArray& children)
    {
        const QByteArray body = "<ImageSurface Name=\"s\" " + attributes + ">" + children + "</ImageSurface>";
        // The qualified name is needed: this member function hides testsupport::load, which the
        // using directive would otherwise supply.
        scene = testsupport::load(writeFile(dir, QStringLiteral("scene.xml"), sceneDocument(body)));
        surface = impl(scene.get())->findChild<ImageSurface*>(QStringLiteral("s"));
    }
    // Null when the surface's node is of another class, but the surface itself must not be null.
    osg::MatrixTransform* transform() { return dynamic_cast<osg::MatrixTransform*>(surface->getNode()); }
    // Walks transform, first child, first drawable without checks, so a changed graph crashes here
    // instead of failing an expectation. The first test asserts each step of this chain before it
    // calls this helper.
    osg::Geometry* geometry()
    {
        osg::Geode* geode = transform()->getChild(0)->asGeode();
        return geode->getDrawable(0)->asGeometry();
    }
    Texture* texture(const char* name) { return surface->findChild<Texture*>(QString::fromLatin1(name)); }
};

// Writes the array as text so that a failed comparison shows all the points at once; (0,0) and
// (1,0) become "(0,0) (1,0)".
QString coords(const osg::Array* array)
{
    // The cast gives null both for a missing array and for one of another element type, so either
    // reads as "none".
    const auto* a = dynamic_cast<const osg::Vec2Array*>(array);
    if (!a)
        return QStringLiteral("none");
    QStringList points;
    for (const osg::Vec2& v : *a)
        points << QStringLiteral("(%1,%2)").arg(v.x()).arg(v.y());
    return points.join(QLatin1Char(' '));
}

// Points follow the quad's vertex order: bottom left, bottom right, top right, top left. The
// flipped set replaces each v by 1 - v, so the bottom left corner has (0,1) instead of (0,0); the
// tests expect it for VideoTexture and the upright one for Texture2D.
const char* const upright = "(0,0) (1,0) (1,1) (0,1)";
const char* const flipped = "(0,1) (1,1) (1,0) (0,0)";

}  // namespace

TEST(ImageSurface, IsAWhiteUnlitUnitQuadBelowATransform)
{
    Surface s;
    s.load("", "");
    ASSERT_NE(s.surface, nullptr);
    EXPECT_EQ(s.surface->getType(), QStringLiteral("ImageSurface"));
    EXPECT_EQ(s.surface->getTypeDescendants(), QString());
    osg::MatrixTransform* transform = s.transform();
    ASSERT_NE(transform, nullptr);
    EXPECT_TRUE(transform->getMatrix().isIdentity());
    ASSERT_EQ(transform->getNumChildren(), 1u);
    osg::Geode* geode = transform->getChild(0)->asGeode();
    ASSERT_NE(geode, nullptr);
    ASSERT_EQ(geode->getNumDrawables(), 1u);
    osg::Geometry* g = s.geometry();
    ASSERT_NE(g, nullptr);

    const auto* vertices = dynamic_cast<const osg::Vec3Array*>(g->getVertexArray());
    ASSERT_NE(vertices, nullptr);
    // The quad is centred on x but stands on z = 0. Scaling z therefore lowers the top edge and
    // leaves the bottom one in place, which the stretch tests rely on.
    const osg::Vec3 expected[] = {{-0.5f, 0, 0}, {0.5f, 0, 0}, {0.5f, 0, 1}, {-0.5f, 0, 1}};
    ASSERT_EQ(vertices->size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ((*vertices)[i], expected[i]) << "vertex " << i;

    const auto* normals = dynamic_cast<const osg::Vec3Array*>(g->getNormalArray());
    ASSERT_NE(normals, nullptr);
    ASSERT_EQ(normals->size(), 1u);
    EXPECT_EQ((*normals)[0], osg::Vec3(0, -1, 0));
    // The normal is stored but not bound, in keeping with the lighting mode checked below.
    EXPECT_EQ(g->getNormalBinding(), osg::Geometry::BIND_OFF);
    const auto* colours = dynamic_cast<const osg::Vec4Array*>(g->getColorArray());
    ASSERT_NE(colours, nullptr);
    ASSERT_EQ(colours->size(), 1u);
    EXPECT_EQ((*colours)[0], osg::Vec4(1, 1, 1, 1));
    // One colour serves all four vertices, so the array holds a single entry.
    EXPECT_EQ(g->getColorBinding(), osg::Geometry::BIND_OVERALL);

    ASSERT_EQ(g->getNumPrimitiveSets(), 1u);
    const auto* quads = dynamic_cast<const osg::DrawArrays*>(g->getPrimitiveSet(0));
    ASSERT_NE(quads, nullptr);
    EXPECT_EQ(quads->getMode(), GLenum(GL_QUADS));
    EXPECT_EQ(quads->getFirst(), 0);
    EXPECT_EQ(quads->getCount(), 4);

    ASSERT_NE(g->getStateSet(), nullptr);
    EXPECT_EQ(g->getStateSet()->getMode(GL_LIGHTING), osg::StateAttribute::OFF);
    // Without texture children there must be neither coordinates nor texture attributes left on
    // any unit.
    EXPECT_EQ(g->getNumTexCoordArrays(), 0u);
    EXPECT_TRUE(g->getStateSet()->getTextureAttributeList().empty());
}

// Texture i is on unit i with coordinates for its kind; the blocks are read
// like a model's.
TEST(ImageSurface, TexturesTakeUnitsInListOrder)
{
    // Each row lists the names expected on units 0, 1, 2 and so on, with the coordinates of the
    // same unit. In the second row the texture with the missing file still takes unit 1, so the
    // one after it stays on unit 2.
    const struct {
        const char* name;
        QByteArray children;
        QStringList units;  // texture name per unit
        QStringList coordinates;
    } cases[] = {
        {"movie then still",
         "<ImageSurface.Textures><VideoTexture Name=\"clip\"/><Texture2D Name=\"frame\" Path=\"wide.png\"/>"
         "</ImageSurface.Textures>",
         {"clip", "frame"},
         {flipped, upright}},
        {"still, missing image, still",
         "<ImageSurface.Textures><Texture2D Name=\"a\" Path=\"tall.png\"/><Texture2D Name=\"b\" Path=\"none.png\"/>"
         "<Texture2D Name=\"c\" Path=\"wide.png\" TargetMesh=\"ignored\"/></ImageSurface.Textures>",
         {"a", "b", "c"},
         {upright, upright, upright}},
        {"two blocks; other owners, shapes and tags are ignored",
         "<ImageSurface.Textures><Texture2D Name=\"a\" Path=\"wide.png\"/></ImageSurface.Textures>"
         "<Model.Textures><Texture2D Name=\"x\" Path=\"wide.png\"/></Model.Textures>"
         "<ImageSurface.Textures.Extra><Texture2D Name=\"y\" Path=\"wide.png\"/></ImageSurface.Textures.Extra>"
         "<ImageSurface.Textures><Image Name=\"z\" Path=\"wide.png\"/>text<VideoTexture Name=\"b\"/>"
         "</ImageSurface.Textures>",
         {"a", "b"},
         {upright, flipped}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Surface s;
        s.load("", c.children);
        ASSERT_NE(s.surface, nullptr);
        osg::Geometry* g = s.geometry();
        ASSERT_EQ(g->getNumTexCoordArrays(), unsigned(c.units.size()));
        // The search covers all descendants, so a texture wrongly made from an ignored block would
        // raise this count even if it reached no unit.
        EXPECT_EQ(s.surface->findChildren<Texture*>().size(), c.units.size());
        for (int i = 0; i < c.units.size(); ++i) {
            SCOPED_TRACE(i);
            Texture* texture = s.texture(c.units.at(i).toLatin1().constData());
            ASSERT_NE(texture, nullptr);
            EXPECT_EQ(coords(g->getTexCoordArray(unsigned(i))), c.coordinates.at(i));
            // Compares pointers, and two nulls are equal: a texture without an attribute must
            // leave its unit empty. The mode is checked only where there is an attribute to
            // enable.
            EXPECT_EQ(g->getStateSet()->getTextureAttribute(unsigned(i), osg::StateAttribute::TEXTURE),
                      texture->getTextureAttribute());
            if (texture->getTextureAttribute()) {
                EXPECT_EQ(g->getStateSet()->getTextureMode(unsigned(i), GL_TEXTURE_2D), osg::StateAttribute::ON);
            }
        }
        // These names occur only in the last row, under another owner, a longer block name and an
        // unknown tag; in the other rows the checks hold trivially.
        EXPECT_EQ(s.texture("x"), nullptr);
        EXPECT_EQ(s.texture("y"), nullptr);
        EXPECT_EQ(s.texture("z"), nullptr);
    }
}

TEST(ImageSurface, VideoTextureChildrenAreMovieTextures)
{
    Surface s;
    s.load("", "<ImageSurface.Textures><VideoTexture Name=\"clip\"/></ImageSurface.Textures>");
    Texture* clip = s.texture("clip");
    ASSERT_NE(clip, nullptr);
    // The meta object gives the class the object was really made as, which the Texture pointer
    // alone would not show.
    EXPECT_STREQ(clip->metaObject()->className(), "VideoTexture");
    EXPECT_EQ(clip->getType(), QStringLiteral("VideoTexture"));
    EXPECT_EQ(clip->parent(), s.surface);
}

// The quad's height after "Stretch": 1 unless the named texture is wider
// than high.
TEST(ImageSurface, StretchShrinksTheHeightForWideTextures)
{
    // Two textures share the name "twice", the portrait first, so a height of 0.75 there would
    // show that the second was taken. "blank" and "clip" have no path and so no picture size to go
    // by.
    const QByteArray textures = "<ImageSurface.Textures>"
                                "<Texture2D Name=\"wide\" Path=\"wide.png\"/>"
                                "<Texture2D Name=\"tall\" Path=\"tall.png\"/>"
                                "<Texture2D Name=\"twice\" Path=\"tall.png\"/>"
                                "<Texture2D Name=\"twice\" Path=\"wide.png\"/>"
                                "<Texture2D Name=\"blank\"/>"
                                "<VideoTexture Name=\"clip\"/>"
                                "</ImageSurface.Textures>";
    // The only heights are 1 and 0.75, the latter from 480/640 for the wide picture. The last row
    // makes three later calls, none of which may bring the scale back to 1.
    const struct {
        const char* name;
        const char* stretch;  // the attribute, null for none
        QStringList later;    // setStretch calls afterwards
        float height;
    } cases[] = {
        {"no stretch", nullptr, {}, 1.0f},
        {"landscape", "{Type=Uniform, TargetName=wide}", {}, 0.75f},
        {"portrait", "{Type=Uniform, TargetName=tall}", {}, 1.0f},
        {"lower-case type", "{Type=uniform, TargetName=wide}", {}, 1.0f},
        {"no type", "{TargetName=wide}", {}, 1.0f},
        {"no target", "{Type=Uniform}", {}, 1.0f},
        {"no braces", "Type=Uniform, TargetName=wide", {}, 1.0f},
        {"unknown name", "{Type=Uniform, TargetName=nobody}", {}, 1.0f},
        {"first of two alike decides", "{Type=Uniform, TargetName=twice}", {}, 1.0f},
        {"texture without image", "{Type=Uniform, TargetName=blank}", {}, 1.0f},
        {"slot after load", nullptr, {"{Type=Uniform,TargetName=wide}"}, 0.75f},
        {"a later portrait keeps the earlier scale",
         "{Type=Uniform, TargetName=wide}",
         {"{Type=Uniform,TargetName=tall}", "{Type=Uniform,TargetName=blank}", "nonsense"},
         0.75f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Surface s;
        // A null entry leaves the attribute out altogether, which is not the same input as an
        // empty Stretch.
        s.load(c.stretch ? "Stretch=\"" + QByteArray(c.stretch) + "\"" : QByteArray(), textures);
        ASSERT_NE(s.surface, nullptr);
        // Called by name, as a slot would be from outside; the assertion fails if setStretch can
        // no longer be invoked with a QString.
        for (const QString& later : c.later)
            ASSERT_TRUE(QMetaObject::invokeMethod(s.surface, "setStretch", Q_ARG(QString, later)));
        const osg::Matrix m = s.transform()->getMatrix();
        // OSG multiplies row vectors from the left, so this is the top right corner after the
        // transform. With the wide texture (0.5, 0, 1) becomes (0.5, 0, 0.75): the height shrinks,
        // the width stays, and the bottom corner checked below remains at z = 0.
        EXPECT_FLOAT_EQ(float((osg::Vec3(0.5f, 0, 1) * m).z()), c.height);
        EXPECT_FLOAT_EQ(float((osg::Vec3(0.5f, 0, 1) * m).x()), 0.5f);
        EXPECT_FLOAT_EQ(float((osg::Vec3(-0.5f, 0, 0) * m).z()), 0.0f);
        if (c.height == 1.0f) {
            EXPECT_TRUE(m.isIdentity());
        }
    }
}

TEST(ImageSurface, StretchToAnotherLandscapeTexture)
{
    Surface s;
    s.load("Stretch=\"{Type=Uniform, TargetName=wide}\"",
           "<ImageSurface.Textures><Texture2D Name=\"wide\" Path=\"wide.png\"/>"
           "<Texture2D Name=\"double\" Path=\"double.png\"/></ImageSurface.Textures>");
    ASSERT_NE(s.surface, nullptr);
    EXPECT_FLOAT_EQ(float(s.transform()->getMatrix()(2, 2)), 0.75f);
    ASSERT_TRUE(QMetaObject::invokeMethod(s.surface, "setStretch",
                                          Q_ARG(QString, QStringLiteral("{Type=Uniform,TargetName=double}"))));
    // Element (2,2) is the z scale. The new ratio replaces the old one: 32/64 gives 0.5, whereas
    // scaling on top of the first stretch would give 0.75 * 0.5 = 0.375.
    EXPECT_FLOAT_EQ(float(s.transform()->getMatrix()(2, 2)), 0.5f);
}

TEST(ImageSurface, ControlsHangOnTheTransform)
{
    Surface s;
    s.load("",
           "<ImageSurface.SetTriggers><KeyTrigger Name=\"k\" Key=\"KEY_Space\"/></ImageSurface.SetTriggers>"
           "<ImageSurface.SetResources><AudioPlayer Name=\"p\" Path=\"\"/></ImageSurface.SetResources>"
           "<ImageSurface.Textures><Texture2D Name=\"still\" Path=\"wide.png\"/><VideoTexture Name=\"clip\"/>"
           "<VideoTexture Name=\"clip2\"/></ImageSurface.Textures>");
    ASSERT_NE(s.surface, nullptr);
    // This reference keeps the node alive past the scene's end, so that its callbacks can still be
    // examined there.
    osg::ref_ptr<osg::MatrixTransform> transform = s.transform();
    EXPECT_EQ(transform->getEventCallback(), static_cast<osg::Callback*>(s.surface->findChild<KeyTrigger*>("k")));
    // Follows the chain of nested callbacks and returns "AutoStops/all callbacks". Equal numbers
    // mean that nothing else hangs in the chain, and an empty chain gives "0/0".
    auto count = [](osg::Callback* head) {
        int autostops = 0, all = 0;
        for (osg::Callback* c = head; c; c = c->getNestedCallback(), ++all)
            autostops += dynamic_cast<AutoStop*>(c) ? 1 : 0;
        return QStringLiteral("%1/%2").arg(autostops).arg(all);
    };
    // The scene has one AudioPlayer, two VideoTextures and a still; one AutoStop is expected in
    // the update chain and two in the cull chain.
    EXPECT_EQ(count(transform->getUpdateCallback()), QStringLiteral("1/1"));
    EXPECT_EQ(count(transform->getCullCallback()), QStringLiteral("2/2"));
    osg::Geometry* g = s.geometry();
    // Both chains belong on the transform, so the geometry below it must carry none.
    EXPECT_EQ(g->getUpdateCallback(), nullptr);
    EXPECT_EQ(g->getCullCallback(), nullptr);

    // From here on s.surface dangles, and with it the fixture's helpers; only the reference taken
    // above may be used.
    s.scene.reset();
    // The trigger must be off the node once the scene is gone, or a host that kept the node would
    // send events to a deleted object. The AutoStops in the cull chain, by contrast, stay
    // attached.
    EXPECT_EQ(transform->getEventCallback(), nullptr);
    EXPECT_EQ(count(transform->getCullCallback()), QStringLiteral("2/2"));
}
