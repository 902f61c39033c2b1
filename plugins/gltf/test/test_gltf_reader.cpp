// The glTF reader: the three forms of one document give the same graph, with
// the file's names, transforms, geometry in every primitive mode, materials
// and textures; animations play through osgAnimation as the file's keys say;
// one note says what is not shown; any OpenSceneGraph program reads the files
// through the module.

#include "gltffixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <osg/AlphaFunc>
#include <osg/BlendFunc>
#include <osg/CullFace>
#include <osg/FrameStamp>
#include <osg/Geode>
#include <osg/LightModel>
#include <osg/Material>
#include <osg/Texture2D>
#include <osgAnimation/BasicAnimationManager>
#include <osgDB/Registry>
#include <osgUtil/UpdateVisitor>

#include <cmath>

using namespace gltffixtures;
using nlohmann::json;
using Form = GltfBuilder::Form;

namespace {

// The test that runs osgconv picks rows 0 and 2 by position, so a new row belongs at the end. The
// file name goes with the form: its ending decides which extension the reader is asked for.
const struct {
    const char* name;
    Form form;
    const char* file;
} forms[] = {
    {"embedded", Form::Embedded, "model.gltf"},
    {"external buffer", Form::External, "model.gltf"},
    {"binary", Form::Binary, "model.glb"},
};

// Measures the length of the difference, not each coordinate by itself. A NaN in either point
// makes the comparison false, so a broken matrix fails the test instead of slipping through.
bool near(const osg::Vec3d& a, const osg::Vec3d& b, double tolerance = 1e-5)
{
    return (a - b).length() <= tolerance;
}

std::string show(const osg::Vec3d& v)
{
    return "(" + std::to_string(v.x()) + ", " + std::to_string(v.y()) + ", " + std::to_string(v.z()) + ")";
}

// Update traversals at chosen simulation times.
class Clock {
public:
    // The visitor is given the stamp once. Later calls of at() change that same stamp, so the
    // visitor sees each new time without being told again.
    Clock() : visitor(new osgUtil::UpdateVisitor), stamp(new osg::FrameStamp)
    {
        visitor->setFrameStamp(stamp.get());
    }
    // Every call counts as a new frame, even when the time is the same as before, as with the two
    // calls at 0.0 in the animation test. The stamp and the traversal number must carry the same
    // count. Animations run on the simulation time; the reference time is kept equal to it.
    void at(osg::Node* root, double time)
    {
        stamp->setFrameNumber(++frame);
        stamp->setReferenceTime(time);
        stamp->setSimulationTime(time);
        visitor->setTraversalNumber(frame);
        root->accept(*visitor);
    }

private:
    osg::ref_ptr<osgUtil::UpdateVisitor> visitor;
    osg::ref_ptr<osg::FrameStamp> stamp;
    unsigned frame = 0;
};

// A mesh of one primitive over `positions` (x, z pairs in the plane y = 0).
int meshOf(GltfBuilder& b, const std::vector<float>& xz, int mode, bool indexed, bool normals,
           int material = -1)
{
    std::vector<float> positions;
    std::vector<float> normal;
    // Each pair becomes the point (x, 0, z); an odd value left at the end is ignored. The normal
    // (0, -1, 0) fits corners that run counter-clockwise in x and z: for (0,0), (1,0), (1,1) the
    // edges (1,0,0) and (1,0,1) have the cross product (0,-1,0).
    for (size_t i = 0; i + 1 < xz.size(); i += 2) {
        positions.insert(positions.end(), {xz[i], 0.0f, xz[i + 1]});
        normal.insert(normal.end(), {0.0f, -1.0f, 0.0f});
    }
    // Positions and normals are added as separate accessors. An index of -1 stands for what the
    // primitive goes without, here and for the indices below.
    const int p = b.addFloats(positions, "VEC3", true);
    const int n = normals ? b.addFloats(normal, "VEC3") : -1;
    int indices = -1;
    if (indexed) {
        // One index for each vertex, three floats making a vertex. Six vertices give 5, 4, 3, 2,
        // 1, 0, so a reader that ignored the indices would be noticed by the first one.
        std::vector<uint32_t> order(positions.size() / 3);
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = uint32_t(order.size() - 1 - i);  // backwards, to tell indices from order
        indices = b.addIndices(order);
    }
    return b.addMesh("shape", json::array({GltfBuilder::primitive(p, n, -1, indices, material, mode)}));
}

GltfBuilder oneMesh(const std::function<int(GltfBuilder&)>& mesh)
{
    GltfBuilder b;
    // The callback runs while the node's json is being put together, so the mesh is in the
    // document before the node that names it. The index it returns is valid in this builder only.
    b.addRoot(b.addNode({{"name", "holder"}, {"mesh", mesh(b)}}));
    return b;
}

}  // namespace

TEST(GltfReader, TheReaderIsTheModuleThisTreeBuiltForBothExtensions)
{
    // The pointer is checked first because the last expectation calls through it. Both extensions
    // must lead to one and the same object, and an extension in capitals must be taken as well.
    osgDB::ReaderWriter* gltf = reader();
    ASSERT_NE(gltf, nullptr);
    EXPECT_EQ(osgDB::Registry::instance()->getReaderWriterForExtension("glb"), gltf);
    EXPECT_TRUE(gltf->acceptsExtension("GLB"));
}

TEST(GltfReader, TheThreeFormsGiveTheSameGraph)
{
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
        // Each form is written to a new folder, so that a model.bin left by the external form
        // cannot be found when another form is checked.
        QTemporaryDir dir;
        const Read read = write(sample(), dir, f.file, f.form);
        ASSERT_TRUE(read.node.valid()) << read.message;
        EXPECT_EQ(QFile::exists(dir.filePath("model.bin")), f.form == Form::External);
        // The text after the check is only evaluated when the check fails, so front() is not
        // called on an empty list.
        EXPECT_TRUE(read.notices.empty()) << read.notices.front();

        osg::MatrixTransform* base = transformNamed(read.node.get(), "base");
        osg::MatrixTransform* panel = transformNamed(read.node.get(), "panel");
        ASSERT_NE(base, nullptr);
        ASSERT_NE(panel, nullptr);
        // The panel keeps its place in the file's hierarchy, and its matrix is relative to its
        // parent: the translation is the panel's own, with nothing of the base multiplied in.
        EXPECT_EQ(panel->getParent(0), base);
        EXPECT_TRUE(near(panel->getMatrix().getTrans(), osg::Vec3d(2, 0, 0)));

        const std::vector<osg::Geometry*> shapes = geometries(read.node.get());
        ASSERT_EQ(shapes.size(), 1u);
        osg::Geometry* screen = shapes.front();
        EXPECT_EQ(screen->getName(), "screen");
        // The drawable hangs under a node of its own, which repeats its name, and that node hangs
        // under the transform. Code that walks up from a geometry to its glTF node has to go two
        // parents up.
        EXPECT_EQ(screen->getParent(0)->getName(), "screen");
        EXPECT_EQ(screen->getParent(0)->getParent(0), panel);
        const auto* vertices = dynamic_cast<const osg::Vec3Array*>(screen->getVertexArray());
        const auto* coords = dynamic_cast<const osg::Vec2Array*>(screen->getTexCoordArray(0));
        ASSERT_TRUE(vertices && coords);
        ASSERT_EQ(vertices->size(), 4u);
        // The square's corners from its bottom left, counter-clockwise: the
        // picture read bottom row first shows upright on it.
        const osg::Vec2 upright[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        // glTF counts v from the top of the picture and OpenGL from the bottom, so these are
        // values after the flip to 1 - v. They are exactly 0 or 1, which is why they can be
        // compared without a tolerance.
        for (unsigned i = 0; i < 4; ++i)
            EXPECT_EQ((*coords)[i], upright[i]) << "corner " << i;
        ASSERT_NE(screen->getNormalArray(), nullptr);

        auto* texture = dynamic_cast<osg::Texture2D*>(
            screen->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
        ASSERT_NE(texture, nullptr);
        ASSERT_NE(texture->getImage(), nullptr);
        EXPECT_EQ(texture->getImage()->s(), 16);
        EXPECT_EQ(texture->getWrap(osg::Texture::WRAP_S), osg::Texture::CLAMP_TO_EDGE);
        // data(0, 0) is the first row in memory, which OpenGL shows at v = 0. Finding the bottom
        // left colour there shows that the rows and the texture coordinates were turned together;
        // turning only one of them would show the picture upside down.
        const unsigned char* bottomLeft = texture->getImage()->data(0, 0);
        EXPECT_EQ(int(bottomLeft[0]), 0);  // cyan
        EXPECT_EQ(int(bottomLeft[1]), 255);

        // The animations hang on the root of the graph as its update callback, so they run only
        // when the update traversal starts at that root. A caller that takes out a node below it
        // leaves them behind.
        auto* manager = dynamic_cast<osgAnimation::BasicAnimationManager*>(read.node->getUpdateCallback());
        ASSERT_NE(manager, nullptr);
        ASSERT_EQ(manager->getAnimationList().size(), 2u);
        EXPECT_EQ(manager->getAnimationList()[0]->getName(), "slide");
        EXPECT_EQ(manager->getAnimationList()[1]->getName(), "lift");
    }
}

// Where the point (1, 0, 0) of a node's frame lands.
TEST(GltfReader, NodesTakeTheirMatrixOrTheirTranslationRotationAndScale)
{
    // The sine and cosine of 45 degrees: the quaternion (0, 0, h, h) turns by twice that angle, 90
    // degrees about z.
    const double h = std::sqrt(0.5);
    // The combined row fixes the order. (1,0,0) scaled by 2 is (2,0,0), turned about z it is
    // (0,2,0), and moved by (1,2,3) it is (1,4,3). The matrix row lists the same transform by
    // columns: the first column (0,2,0) plus the last (1,2,3) is again (1,4,3). The quaternion
    // (0,0,2,2) must be brought to unit length, or it would scale as well as turn.
    const struct {
        const char* name;
        json node;
        osg::Vec3d expected;
    } cases[] = {
        {"nothing", json::object(), {1, 0, 0}},
        {"translation", {{"translation", {1, 2, 3}}}, {2, 2, 3}},
        {"rotation, a quarter turn about z", {{"rotation", {0, 0, h, h}}}, {0, 1, 0}},
        {"scale", {{"scale", {2, 3, 4}}}, {2, 0, 0}},
        {"scale, then rotation, then translation",
         {{"translation", {1, 2, 3}}, {"rotation", {0, 0, h, h}}, {"scale", {2, 2, 2}}},
         {1, 4, 3}},
        {"the same as a matrix, column after column",
         {{"matrix", {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1}}},
         {1, 4, 3}},
        {"a rotation that is not of unit length", {{"rotation", {0, 0, 2, 2}}}, {0, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GltfBuilder b;
        json node = c.node;
        // The name is how the transform is found again after reading. The row without any
        // transform also expects a MatrixTransform, with a matrix that leaves the point where it
        // is.
        node["name"] = "moved";
        b.addRoot(b.addNode(node));
        QTemporaryDir dir;
        const Read read = write(b, dir, "model.gltf", Form::Embedded);
        ASSERT_TRUE(read.node.valid()) << read.message;
        osg::MatrixTransform* moved = transformNamed(read.node.get(), "moved");
        ASSERT_NE(moved, nullptr);
        // OpenSceneGraph multiplies a row vector from the left, with the translation in the
        // matrix's last row. Sixteen numbers listed column by column in glTF therefore lie in
        // memory just as osg::Matrix keeps its rows.
        const osg::Vec3d at = osg::Vec3d(1, 0, 0) * moved->getMatrix();
        EXPECT_TRUE(near(at, c.expected)) << show(at) << ", expected " << show(c.expected);
    }
}

TEST(GltfReader, EveryPrimitiveModeWithAndWithoutIndices)
{
    // Six corners of a hexagon, in order round it: two triangles as a list,
    // four as a strip or a fan, none of them without area in either order.
    std::vector<float> six;
    // The corners lie on the unit circle at 0, 60 and so on up to 300 degrees, counter-clockwise
    // in x and z.
    for (int k = 0; k < 6; ++k)
        six.insert(six.end(), {float(std::cos(k * M_PI / 3)), float(std::sin(k * M_PI / 3))});
    // With normals the mode and the six corners stay as they are in the file. Without them a
    // corner shared by two triangles would need two normals, so strips and fans are taken apart:
    // six corners make 6 - 2 = 4 triangles, which is 12 corners. The list already has 2 x 3 = 6
    // and keeps its count.
    const struct {
        const char* name;
        int mode;
        bool normals;
        GLenum drawn;      // the mode of the primitive set made
        unsigned corners;  // vertices in the arrays
        // False for points and lines that come without normals: they have no face to take one
        // from, and lighting would have nothing to work with.
        bool lit;
    } cases[] = {
        {"points", 0, false, GL_POINTS, 6, false},
        {"lines", 1, false, GL_LINES, 6, false},
        {"line loop", 2, false, GL_LINE_LOOP, 6, false},
        {"line strip", 3, false, GL_LINE_STRIP, 6, false},
        {"triangles with normals", 4, true, GL_TRIANGLES, 6, true},
        {"triangle strip with normals", 5, true, GL_TRIANGLE_STRIP, 6, true},
        {"triangle fan with normals", 6, true, GL_TRIANGLE_FAN, 6, true},
        // Without normals every triangle gets flat ones and corners of its own.
        {"triangles, flat", 4, false, GL_TRIANGLES, 6, true},
        {"triangle strip, flat", 5, false, GL_TRIANGLES, 12, true},
        {"triangle fan, flat", 6, false, GL_TRIANGLES, 12, true},
    };
    for (const auto& c : cases) {
        for (const bool indexed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (indexed ? ", indexed" : ", in order"));
            const GltfBuilder b =
                oneMesh([&](GltfBuilder& g) { return meshOf(g, six, c.mode, indexed, c.normals); });
            QTemporaryDir dir;
            const Read read = write(b, dir, "model.glb", Form::Binary);
            ASSERT_TRUE(read.node.valid()) << read.message;
            const std::vector<osg::Geometry*> shapes = geometries(read.node.get());
            ASSERT_EQ(shapes.size(), 1u);
            osg::Geometry* g = shapes.front();
            ASSERT_EQ(g->getNumPrimitiveSets(), 1u);
            const osg::PrimitiveSet* set = g->getPrimitiveSet(0);
            EXPECT_EQ(set->getMode(), c.drawn);
            EXPECT_EQ(g->getVertexArray()->getNumElements(), c.corners);
            const bool flat = c.lit && !c.normals;
            // Indices survive only where the vertices are kept as stored. Flat shading writes the
            // corners out in drawing order, after which plain array drawing is enough even for an
            // indexed primitive.
            EXPECT_EQ(set->getType() != osg::PrimitiveSet::DrawArraysPrimitiveType, indexed && !flat);
            if (indexed && !flat) {
                EXPECT_EQ(set->index(0), 5u);  // the order written backwards
            }
            // A mode that was not set reads as INHERIT, so a lit shape need not switch lighting on
            // itself: the test only asks that it is not switched off.
            const osg::StateAttribute::GLModeValue lighting = g->getStateSet()->getMode(GL_LIGHTING);
            EXPECT_EQ(lighting == osg::StateAttribute::OFF, !c.lit);
            if (flat) {
                const auto* normals = dynamic_cast<const osg::Vec3Array*>(g->getNormalArray());
                const auto* vertices = dynamic_cast<const osg::Vec3Array*>(g->getVertexArray());
                ASSERT_TRUE(normals && vertices);
                ASSERT_EQ(normals->size(), vertices->size());
                // Each run of three corners is one triangle. A normal is right if it has length 1
                // and a zero dot product with both edges from the first corner; this holds for
                // either direction along the line, so the facing is not settled here. All three
                // corners are checked, since flat shading gives them the same normal.
                for (unsigned t = 0; t + 2 < vertices->size(); t += 3) {
                    const osg::Vec3 a = (*vertices)[t], e1 = (*vertices)[t + 1] - a,
                                    e2 = (*vertices)[t + 2] - a;
                    for (unsigned k = 0; k < 3; ++k) {
                        const osg::Vec3 n = (*normals)[t + k];
                        EXPECT_NEAR(n.length(), 1.0, 1e-5);
                        EXPECT_NEAR(n * e1, 0.0, 1e-5);
                        EXPECT_NEAR(n * e2, 0.0, 1e-5);
                    }
                }
            }
        }
    }
}

TEST(GltfReader, MaterialsBecomeStateSets)
{
    const struct {
        const char* name;
        json material;
        // The checks are functions without a result, so an ASSERT that fails in one leaves only
        // that check, and the rows after it still run.
        std::function<void(const osg::StateSet&, const osg::Geometry&)> check;
    } cases[] = {
        {"the default: opaque, back faces culled", json::object(),
         [](const osg::StateSet& s, const osg::Geometry&) {
             // A glTF material is single-sided unless it says otherwise, so culling is switched on
             // explicitly and does not depend on the state of the scene above.
             EXPECT_EQ(s.getMode(GL_CULL_FACE), osg::StateAttribute::ON);
             // getAttribute gives null for an attribute that was never set. An opaque material
             // must leave blending and the alpha test alone, or it would cost sorting and could
             // show holes.
             EXPECT_EQ(s.getAttribute(osg::StateAttribute::BLENDFUNC), nullptr);
             EXPECT_EQ(s.getAttribute(osg::StateAttribute::ALPHAFUNC), nullptr);
             EXPECT_NE(s.getRenderingHint(), osg::StateSet::TRANSPARENT_BIN);
         }},
        {"mask",
         {{"alphaMode", "MASK"}, {"alphaCutoff", 0.3}},
         [](const osg::StateSet& s, const osg::Geometry&) {
             auto* test = dynamic_cast<const osg::AlphaFunc*>(s.getAttribute(osg::StateAttribute::ALPHAFUNC));
             ASSERT_NE(test, nullptr);
             // In glTF a fragment whose alpha equals the cutoff is still drawn, so the comparison
             // is greater or equal, not greater.
             EXPECT_EQ(test->getFunction(), osg::AlphaFunc::GEQUAL);
             EXPECT_FLOAT_EQ(test->getReferenceValue(), 0.3f);
             EXPECT_EQ(s.getAttribute(osg::StateAttribute::BLENDFUNC), nullptr);
         }},
        {"blend",
         {{"alphaMode", "BLEND"}},
         [](const osg::StateSet& s, const osg::Geometry&) {
             EXPECT_NE(s.getAttribute(osg::StateAttribute::BLENDFUNC), nullptr);
             EXPECT_EQ(s.getMode(GL_BLEND), osg::StateAttribute::ON);
             // Blending gives the right result only over what is already drawn. The transparent
             // bin is drawn after the opaque one and sorted from back to front.
             EXPECT_EQ(s.getRenderingHint(), osg::StateSet::TRANSPARENT_BIN);
         }},
        {"double-sided",
         {{"doubleSided", true}},
         [](const osg::StateSet& s, const osg::Geometry&) {
             // Two settings are needed together: without culling the back is drawn, and with the
             // two-sided light model its normals are reversed for lighting. With the first alone
             // the back would be lit as if it faced the other way.
             EXPECT_EQ(s.getMode(GL_CULL_FACE), osg::StateAttribute::OFF);
             auto* model =
                 dynamic_cast<const osg::LightModel*>(s.getAttribute(osg::StateAttribute::LIGHTMODEL));
             ASSERT_NE(model, nullptr);
             EXPECT_TRUE(model->getTwoSided());
         }},
        {"unlit",
         {{"extensions", {{"KHR_materials_unlit", json::object()}}}},
         [](const osg::StateSet& s, const osg::Geometry&) {
             EXPECT_EQ(s.getMode(GL_LIGHTING), osg::StateAttribute::OFF);
         }},
        {"base colour and emission",
         {{"pbrMetallicRoughness", {{"baseColorFactor", {0.5, 0.25, 1.0, 0.75}}}},
          {"emissiveFactor", {0.1, 0.2, 0.3}}},
         [](const osg::StateSet& s, const osg::Geometry& g) {
             // The base colour travels as a colour array with one value for the whole shape, not
             // in the material. Its four numbers are exact in binary, so they are compared
             // exactly.
             const auto* colours = dynamic_cast<const osg::Vec4Array*>(g.getColorArray());
             ASSERT_TRUE(colours && colours->size() == 1);
             EXPECT_EQ(g.getColorArray()->getBinding(), osg::Array::BIND_OVERALL);
             EXPECT_EQ((*colours)[0], osg::Vec4(0.5f, 0.25f, 1.0f, 0.75f));
             auto* material =
                 dynamic_cast<const osg::Material*>(s.getAttribute(osg::StateAttribute::MATERIAL));
             ASSERT_NE(material, nullptr);
             // This mode makes OpenGL take the ambient and diffuse colours from the colour array.
             // Without it a lit shape would show the material's own colours and lose the base
             // colour.
             EXPECT_EQ(material->getColorMode(), osg::Material::AMBIENT_AND_DIFFUSE);
             const osg::Vec4 emission = material->getEmission(osg::Material::FRONT);
             // 0.2 has no exact binary form, hence the tolerance, unlike the base colour above.
             EXPECT_NEAR(emission.g(), 0.2f, 1e-6);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GltfBuilder b = oneMesh([&](GltfBuilder& g) {
            // One counter-clockwise triangle with its normals, drawn as mode 4. The material is
            // added while the arguments are worked out, so it has its index before the mesh refers
            // to it.
            return meshOf(g, {0, 0, 1, 0, 1, 1}, 4, false, true, g.addMaterial(c.material));
        });
        QTemporaryDir dir;
        const Read read = write(b, dir, "model.gltf", Form::Embedded);
        ASSERT_TRUE(read.node.valid()) << read.message;
        const std::vector<osg::Geometry*> shapes = geometries(read.node.get());
        ASSERT_EQ(shapes.size(), 1u);
        ASSERT_NE(shapes.front()->getStateSet(), nullptr);
        c.check(*shapes.front()->getStateSet(), *shapes.front());
    }
}

// Attributes stored other than as tightly packed floats: interleaved in one
// view, normalized integers, vertex colours times the base colour, a sparse
// accessor over another.
TEST(GltfReader, AccessorsOfEveryLayoutReadAsTheirValues)
{
    GltfBuilder b;
    // Position and normal interleaved, 24 bytes a vertex.
    const std::vector<float> interleaved = {0, 0, 0, 0, -1, 0, 1, 0, 0, 0, -1, 0, 1, 0, 1, 0, -1, 0};
    // Three vertices of six floats: 18 x 4 = 72 bytes, with a stride of 24. A reader that took the
    // data as tightly packed would read the first normal as the second position.
    const int view = b.addView(interleaved.data(), interleaved.size() * 4, 24);
    b.doc["accessors"].push_back({{"bufferView", view},
                                  {"componentType", 5126},
                                  {"count", 3},
                                  {"type", "VEC3"},
                                  {"min", {0, 0, 0}},
                                  {"max", {1, 0, 1}}});
    // The normals start 12 bytes into each vertex, after three floats of position. The accessor
    // shares the view and its stride with the positions and differs only in this offset.
    b.doc["accessors"].push_back(
        {{"bufferView", view}, {"byteOffset", 12}, {"componentType", 5126}, {"count", 3}, {"type", "VEC3"}});
    // Both accessors are already in the list, so the positions are the last but one. The later
    // indices are taken in the same way, straight after each push.
    const int positions = int(b.doc["accessors"].size()) - 2;
    const int normals = positions + 1;
    // Divided by 65535 these are (0, 1), (1, 1) and about (0.5, 0). After the flip of v the first
    // corner has 0 and the third has 1, as checked below.
    const uint16_t coords[] = {0, 65535, 65535, 65535, 32768, 0};
    const int coordView = b.addView(coords, sizeof(coords));
    b.doc["accessors"].push_back({{"bufferView", coordView},
                                  {"componentType", 5123},
                                  {"normalized", true},
                                  {"count", 3},
                                  {"type", "VEC2"}});
    const int coordAccessor = int(b.doc["accessors"].size()) - 1;
    // Three colours of four bytes, divided by 255: an opaque red, a green with alpha 128 / 255,
    // about 0.502, and a blue with alpha 0.
    const uint8_t colours[] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0};
    const int colourView = b.addView(colours, sizeof(colours));
    b.doc["accessors"].push_back({{"bufferView", colourView},
                                  {"componentType", 5121},
                                  {"normalized", true},
                                  {"count", 3},
                                  {"type", "VEC4"}});
    const int colourAccessor = int(b.doc["accessors"].size()) - 1;
    // The same positions, the second one moved up by a sparse element.
    const uint8_t sparseIndex[] = {1, 0, 0, 0};
    const float sparseValue[] = {1, 0, 5};
    const int indexView = b.addView(sparseIndex, sizeof(sparseIndex));
    const int valueView = b.addView(sparseValue, sizeof(sparseValue));
    // This is a copy, so the plain accessor stays as it was and the first primitive still reads
    // the positions unchanged.
    json sparse = b.doc["accessors"][size_t(positions)];
    sparse["sparse"] = {{"count", 1},
                        {"indices", {{"bufferView", indexView}, {"componentType", 5121}}},
                        {"values", {{"bufferView", valueView}}}};
    // The copied bounds no longer hold: their largest z is 1, and the replaced vertex has z = 5.
    sparse.erase("max");
    sparse.erase("min");
    b.doc["accessors"].push_back(sparse);
    const int sparsePositions = int(b.doc["accessors"].size()) - 1;

    const int material =
        b.addMaterial({{"pbrMetallicRoughness", {{"baseColorFactor", {0.5, 1.0, 1.0, 1.0}}}}});
    json first = GltfBuilder::primitive(positions, normals, coordAccessor, -1, material);
    first["attributes"]["COLOR_0"] = colourAccessor;
    // This primitive uses the sparse positions with the same normal accessor, and has neither
    // texture coordinates nor a material.
    const json second = GltfBuilder::primitive(sparsePositions, normals, -1, -1, -1);
    b.addRoot(b.addNode({{"mesh", b.addMesh("mixed", json::array({first, second}))}}));

    QTemporaryDir dir;
    const Read read = write(b, dir, "model.glb", Form::Binary);
    ASSERT_TRUE(read.node.valid()) << read.message;
    const std::vector<osg::Geometry*> shapes = geometries(read.node.get());
    // One mesh with two primitives gives two geometries, in the order of the file, which the
    // indices 0 and 1 below rely on.
    ASSERT_EQ(shapes.size(), 2u);
    const auto* p = dynamic_cast<const osg::Vec3Array*>(shapes[0]->getVertexArray());
    const auto* n = dynamic_cast<const osg::Vec3Array*>(shapes[0]->getNormalArray());
    const auto* t = dynamic_cast<const osg::Vec2Array*>(shapes[0]->getTexCoordArray(0));
    const auto* c = dynamic_cast<const osg::Vec4Array*>(shapes[0]->getColorArray());
    const auto* q = dynamic_cast<const osg::Vec3Array*>(shapes[1]->getVertexArray());
    ASSERT_TRUE(p && n && t && c && q);
    EXPECT_EQ((*p)[2], osg::Vec3(1, 0, 1));
    EXPECT_EQ((*n)[1], osg::Vec3(0, -1, 0));
    EXPECT_NEAR((*t)[2].x(), 32768.0f / 65535.0f, 1e-6);
    EXPECT_NEAR((*t)[0].y(), 0.0f, 1e-6);  // v = 1 flipped
    EXPECT_NEAR((*t)[2].y(), 1.0f, 1e-6);
    EXPECT_EQ(shapes[0]->getColorArray()->getBinding(), osg::Array::BIND_PER_VERTEX);
    EXPECT_NEAR((*c)[0].r(), 0.5f, 1e-6);  // 1 x 0.5
    // Alpha is multiplied by the base colour's alpha like the other channels; that is 1 here, so
    // the stored value comes through.
    EXPECT_NEAR((*c)[1].a(), 128.0f / 255.0f, 1e-6);
    EXPECT_EQ((*q)[1], osg::Vec3(1, 0, 5));
    // The vertex next to the replaced one keeps its value from the accessor underneath.
    EXPECT_EQ((*q)[2], osg::Vec3(1, 0, 1));
    // Both primitives name the same normals: one array for both.
    EXPECT_EQ(shapes[0]->getNormalArray(), shapes[1]->getNormalArray());
}

// Two nodes showing one mesh share its arrays and have drawables and state
// sets of their own, so that a texture on one does not show on the other.
TEST(GltfReader, NodesThatShowOneMeshShareItsArraysOnly)
{
    GltfBuilder b;
    const int mesh = b.addSquare("tile", 0, 0, 1, -1);
    b.addRoot(b.addNode({{"name", "left"}, {"mesh", mesh}}));
    b.addRoot(b.addNode({{"name", "right"}, {"mesh", mesh}, {"translation", {2, 0, 0}}}));
    QTemporaryDir dir;
    const Read read = write(b, dir, "model.gltf", Form::Embedded);
    ASSERT_TRUE(read.node.valid()) << read.message;
    const std::vector<osg::Geometry*> shapes = geometries(read.node.get());
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_NE(shapes[0], shapes[1]);
    EXPECT_NE(shapes[0]->getStateSet(), shapes[1]->getStateSet());
    // These compare addresses, not contents. Changing the vertices or the primitive set through
    // one node therefore changes the other as well, while a new state set or texture stays with
    // its own node.
    EXPECT_EQ(shapes[0]->getVertexArray(), shapes[1]->getVertexArray());
    EXPECT_EQ(shapes[0]->getPrimitiveSet(0), shapes[1]->getPrimitiveSet(0));
    EXPECT_EQ(shapes[1]->getParent(0)->getParent(0)->getName(), "right");
}

// "panel" starts at x = 2; the first animation moves it as each row's keys
// say; positions are read back after update traversals.
TEST(GltfReader, AnimationsPlayAsTheirKeysSay)
{
    const double h = std::sqrt(0.5);
    // Half a second into the first row x is 2 + 4 x 0.5 / 2 = 3, and the point one unit further is
    // at 4. A step holds the earlier key: 2 at 0.9 and 4 at 1.5, giving 3 and 5. At exactly 1.0
    // the scale already has its new value, so the point is at 2 + 3 x 1 = 5. Rotation and scale
    // leave the panel's own translation of 2 in place.
    const struct {
        const char* name;
        const char* path;
        const char* interpolation;
        // One group of values for each time: three numbers for translation and scale, four for
        // rotation. A cubic spline has three groups for each key, the incoming tangent, the value
        // and the outgoing tangent, so two keys of a translation take 2 x 3 x 3 = 18 numbers.
        std::vector<float> times, values;
        double at;
        osg::Vec3d expected;  // where (1, 0, 0) of the panel's frame is, panel at x = 2 unless moved
    } cases[] = {
        {"linear translation", "translation", "LINEAR", {0, 2}, {2, 0, 0, 6, 0, 0}, 0.5, {4, 0, 0}},
        {"linear translation past its end",
         "translation",
         "LINEAR",
         {0, 2},
         {2, 0, 0, 6, 0, 0},
         2.5,
         {7, 0, 0}},
        {"step translation", "translation", "STEP", {0, 1, 2}, {2, 0, 0, 4, 0, 0, 6, 0, 0}, 0.9, {3, 0, 0}},
        {"step translation at its second key",
         "translation",
         "STEP",
         {0, 1, 2},
         {2, 0, 0, 4, 0, 0, 6, 0, 0},
         1.5,
         {5, 0, 0}},
        // Zero tangents: the value follows 3s^2 - 2s^3; at s = 0.25 that is 0.15625.
        {"cubic spline translation",
         "translation",
         "CUBICSPLINE",
         {0, 2},
         {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0},
         0.5,
         {3 + 4 * 0.15625, 0, 0}},
        {"linear rotation, halfway through a quarter turn",
         "rotation",
         "LINEAR",
         {0, 1},
         {0, 0, 0, 1, 0, 0, float(h), float(h)},
         0.5,
         {2 + std::cos(M_PI / 4), std::sin(M_PI / 4), 0}},
        {"step scale", "scale", "STEP", {0, 1}, {1, 1, 1, 3, 3, 3}, 1.0, {5, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GltfBuilder b;
        const int panel = b.addNode({{"name", "panel"}, {"translation", {2, 0, 0}}});
        b.addRoot(panel);
        const int first = b.addAnimation("first");
        b.addChannel(first, panel, c.path, c.times, c.values, c.interpolation);
        QTemporaryDir dir;
        const Read read = write(b, dir, "model.glb", Form::Binary);
        ASSERT_TRUE(read.node.valid()) << read.message;
        auto* manager = dynamic_cast<osgAnimation::BasicAnimationManager*>(read.node->getUpdateCallback());
        ASSERT_NE(manager, nullptr);
        ASSERT_EQ(manager->getAnimationList().size(), 1u);
        osgAnimation::Animation* animation = manager->getAnimationList().front().get();
        // An animation repeats unless told otherwise. At 2.5 a loop of two seconds would be back
        // at 0.5 and show 4, not the 7 of the held last key; the step scale at 1.0 would be back
        // at its start.
        animation->setPlayMode(osgAnimation::Animation::STAY);
        Clock clock;
        // A traversal before anything plays: the panel must keep its translation from the file, so
        // that the point is at 2 + 1 = 3, although its first key may hold another value.
        clock.at(read.node.get(), 0.0);
        osg::MatrixTransform* moved = transformNamed(read.node.get(), "panel");
        ASSERT_NE(moved, nullptr);
        EXPECT_TRUE(near(osg::Vec3d(1, 0, 0) * moved->getMatrix(), {3, 0, 0}));  // the rest pose
        manager->playAnimation(animation);
        // The animation is started with the clock still at 0, so the time of the next traversal is
        // also the time within the animation.
        clock.at(read.node.get(), 0.0);
        clock.at(read.node.get(), c.at);
        const osg::Vec3d at = osg::Vec3d(1, 0, 0) * moved->getMatrix();
        EXPECT_TRUE(near(at, c.expected, 1e-4)) << show(at) << ", expected " << show(c.expected);
    }
}

// What fixed-function OpenSceneGraph cannot show is named once, in one notice;
// a file with nothing of the kind says nothing.
TEST(GltfReader, OneNoteSaysWhatIsNotShown)
{
    GltfBuilder b = sample();
    // Each of these additions refers to something the sample already has: its first texture, its
    // first two nodes. The rest of the document stays valid and must still load.
    b.doc["materials"][0]["normalTexture"] = {{"index", 0}};
    b.doc["materials"][0]["occlusionTexture"] = {{"index", 0}};
    b.doc["cameras"] =
        json::array({{{"type", "perspective"}, {"perspective", {{"yfov", 1.0}, {"znear", 0.1}}}}});
    b.doc["nodes"][0]["camera"] = 0;
    b.doc["skins"] = json::array({{{"joints", {0}}}});
    b.doc["nodes"][1]["skin"] = 0;
    // The extension is only declared; no light is defined. The declaration alone must be enough
    // for the note to name it.
    b.doc["extensionsUsed"] = {"KHR_lights_punctual"};
    QTemporaryDir dir;
    const Read read = write(b, dir, "model.gltf", Form::Embedded);
    ASSERT_TRUE(read.node.valid()) << read.message;
    ASSERT_EQ(read.notices.size(), 1u);
    const std::string& note = read.notices.front();
    // Only these pieces are required, so the wording around them and their order may change. The
    // file's name is among them, so that the note can be told from that of another file.
    for (const char* item : {"not shown:", "normal textures", "occlusion textures", "cameras", "skins",
                             "KHR_lights_punctual", "model.gltf"})
        EXPECT_NE(note.find(item), std::string::npos) << item << " in " << note;
}

// osgconv, with the build's reader folder as its library path and nothing of
// the library, converts a .glb: the module serves any OpenSceneGraph program,
// under both of its names.
TEST(GltfReader, AnyOpenSceneGraphProgramReadsTheFiles)
{
    if (sanitized())
        GTEST_SKIP() << "a module built with sanitizers loads only into programs built with them";
    QTemporaryDir dir;
    // The two forms that are complete in one file, one for each extension.
    for (const auto& f : {forms[0], forms[2]}) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(sample().write(dir.filePath(f.file).toStdString(), f.form));
        QProcess convert;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // This changes a copy of the environment that only the child process gets; a value already
        // set for the variable is replaced.
        environment.insert("OSG_LIBRARY_PATH", pluginFolder());
        convert.setProcessEnvironment(environment);
        // The ending is added to the full name, giving model.gltf.osgt and model.glb.osgt, so the
        // second conversion does not overwrite the first. The ending also tells osgconv to write
        // the text format.
        const QString out = dir.filePath(QString(f.file) + ".osgt");
        convert.start("osgconv", {dir.filePath(f.file), out});
        // False if the program could not be started as well as after sixty seconds, so a machine
        // without osgconv fails here.
        ASSERT_TRUE(convert.waitForFinished(60000));
        EXPECT_EQ(convert.exitCode(), 0) << convert.readAllStandardError().toStdString();
        QFile converted(out);
        ASSERT_TRUE(converted.open(QIODevice::ReadOnly));
        const QByteArray text = converted.readAll();
        // The text format writes names as quoted strings, so a search is enough to show that both
        // the shape and its transform came through.
        EXPECT_TRUE(text.contains("\"screen\"") && text.contains("\"panel\""))
            << text.left(400).toStdString();
    }
}
