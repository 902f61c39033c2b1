// The examples' glTF model, and the glTF reader's fuzz seeds, written with the
// project's GltfBuilder.

#include "assets.h"

#include "gltfbuilder.h"

#include <osg/Image>
#include <osgDB/FileUtils>
#include <osgDB/Registry>

#include <cmath>
#include <cstdio>
#include <sstream>

using assets::byte;
using nlohmann::json;

namespace {

// PNG bytes of a w x h image through OpenSceneGraph's PNG writer; empty when
// there is none.
std::vector<unsigned char> pngOf(int w, int h, const assets::Pixel& pixel)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(w, h, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const osg::Vec4ub c = pixel(x, y);
            std::copy(c.ptr(), c.ptr() + 4, image->data(x, y));
        }
    }
    osgDB::ReaderWriter* writer = osgDB::Registry::instance()->getReaderWriterForExtension("png");
    std::ostringstream out;
    if (!writer || !writer->writeImage(*image, out).success())
        return {};
    const std::string bytes = out.str();
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

// A box from (x0, y0, z0) to (x1, y1, z1): four corners a face, outward
// normals, texture coordinates upright on the four sides.
int box(GltfBuilder& b, const std::string& name, osg::Vec3 low, osg::Vec3 high, int material)
{
    std::vector<float> positions, normals, coords;
    std::vector<uint32_t> indices;
    auto face = [&](osg::Vec3 o, osg::Vec3 u, osg::Vec3 v) {
        const osg::Vec3 n = u ^ v;
        const uint32_t first = uint32_t(positions.size() / 3);
        const osg::Vec3 corners[] = {o, o + u, o + u + v, o + v};
        const float uv[] = {0, 1, 1, 1, 1, 0, 0, 0};  // the format's rows run down
        for (int i = 0; i < 4; ++i) {
            positions.insert(positions.end(), {corners[i].x(), corners[i].y(), corners[i].z()});
            osg::Vec3 unit = n;
            unit.normalize();
            normals.insert(normals.end(), {unit.x(), unit.y(), unit.z()});
            coords.insert(coords.end(), {uv[2 * i], uv[2 * i + 1]});
        }
        indices.insert(indices.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
    };
    const osg::Vec3 d = high - low;
    const osg::Vec3 x(d.x(), 0, 0), y(0, d.y(), 0), z(0, 0, d.z());
    face(low, x, z);           // front, facing -y
    face(low + x, y, z);       // right
    face(low + x + y, -x, z);  // back
    face(low + y, -y, z);      // left
    face(low + z, x, y);       // top
    face(low + y, x, -y);      // bottom
    const int p = b.addFloats(positions, "VEC3", true);
    const int n = b.addFloats(normals, "VEC3");
    const int t = b.addFloats(coords, "VEC2");
    return b.addMesh(name, json::array({GltfBuilder::primitive(p, n, t, b.addIndices(indices), material)}));
}

}  // namespace

bool assets::writeBeacon(const std::string& folder)
{
    GltfBuilder b;
    // The pedestal takes the scene's texture by its mesh name; its own
    // material is a plain stone grey.
    const int stone = b.addMaterial(
        {{"name", "stone"},
         {"pbrMetallicRoughness",
          {{"baseColorFactor", {0.85, 0.85, 0.8, 1.0}}, {"roughnessFactor", 0.7}, {"metallicFactor", 0.0}}}});
    // The lamp: a glowing disc drawn on a double-sided, unlit square.
    const std::vector<unsigned char> glow = pngOf(64, 64, [](int x, int y) {
        const double dx = (x - 31.5) / 31.5, dy = (y - 31.5) / 31.5;
        const double r = std::sqrt(dx * dx + dy * dy);
        const double a = r < 1.0 ? 1.0 - r * r : 0.0;
        return osg::Vec4ub(255, byte(0.6 + 0.4 * a), byte(0.2 + 0.6 * a), byte(a));
    });
    if (glow.empty())
        return false;
    const int glowTexture = b.addTexture(b.addImage(glow, "image/png"), {{"wrapS", 33071}, {"wrapT", 33071}});
    const int lampMaterial =
        b.addMaterial({{"name", "glow"},
                       {"alphaMode", "BLEND"},
                       {"doubleSided", true},
                       {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", glowTexture}}}}},
                       {"extensions", {{"KHR_materials_unlit", json::object()}}}});
    b.doc["extensionsUsed"] = {"KHR_materials_unlit"};

    const int pedestal =
        b.addNode({{"name", "pedestalNode"},
                   {"mesh", box(b, "pedestal", {-0.4f, -0.4f, 0.0f}, {0.4f, 0.4f, 1.0f}, stone)}});
    const int top = b.addNode({{"name", "top"}, {"translation", {0.0, 0.0, 1.5}}});
    const int lamp =
        b.addNode({{"name", "lamp"}, {"mesh", b.addSquare("lamp", -0.5f, -0.5f, 1.0f, lampMaterial)}});
    b.addChild(pedestal, top);
    b.addChild(top, lamp);
    b.addRoot(pedestal);

    // "spin" turns the lamp once round in 4 s; "bob" lifts it in steps.
    const int spin = b.addAnimation("spin");
    std::vector<float> times, turns;
    for (int k = 0; k <= 4; ++k) {
        const double half = k * M_PI / 4;  // half of a quarter turn per second
        times.push_back(float(k));
        turns.insert(turns.end(), {0.0f, 0.0f, float(std::sin(half)), float(std::cos(half))});
    }
    b.addChannel(spin, top, "rotation", times, turns);
    const int bob = b.addAnimation("bob");
    b.addChannel(bob, top, "translation", {0, 1, 2}, {0, 0, 1.5f, 0, 0, 1.75f, 0, 0, 1.5f}, "STEP");
    osgDB::makeDirectory(folder + "/models");
    return b.write(folder + "/models/beacon.glb", GltfBuilder::Form::Binary);
}

bool writeGltfSeeds(const std::string& folder)
{
    osgDB::makeDirectory(folder);
    bool ok = true;
    auto quad = [](GltfBuilder& b, int material) {
        b.addRoot(b.addNode({{"name", "node"}, {"mesh", b.addSquare("mesh", 0, 0, 1, material)}}));
    };
    {
        // Textured and animated, in all three forms.
        GltfBuilder b;
        const std::vector<unsigned char> png =
            pngOf(2, 2, [](int x, int y) { return osg::Vec4ub(byte(x), byte(y), 128, 255); });
        const int texture = b.addTexture(b.addImage(png, "image/png"), {{"magFilter", 9728}});
        quad(b, b.addMaterial({{"pbrMetallicRoughness", {{"baseColorTexture", {{"index", texture}}}}}}));
        const int a = b.addAnimation("move");
        b.addChannel(a, 0, "translation", {0, 1}, {0, 0, 0, 1, 0, 0});
        b.addChannel(a, 0, "rotation", {0, 1}, {0, 0, 0, 1, 0, 0, 1, 0}, "STEP");
        b.addChannel(a, 0, "scale", {0, 1}, {0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 2, 2, 2, 0, 0, 0},
                     "CUBICSPLINE");
        ok &= b.write(folder + "/animated.gltf", GltfBuilder::Form::Embedded);
        ok &= b.write(folder + "/animated.glb", GltfBuilder::Form::Binary);
    }
    {
        // Materials of every alpha mode, and an image in a file beside the model.
        GltfBuilder b;
        const int image = b.addImageUri("skin.png");
        const int texture = b.addTexture(image);
        for (const char* mode : {"OPAQUE", "MASK", "BLEND"}) {
            quad(b, b.addMaterial({{"alphaMode", mode},
                                   {"doubleSided", std::string(mode) == "BLEND"},
                                   {"emissiveFactor", {0.1, 0.1, 0.1}},
                                   {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", texture}}}}}}));
        }
        ok &= b.write(folder + "/materials.gltf", GltfBuilder::Form::Embedded);
    }
    {
        // Every primitive mode, without indices and without normals.
        GltfBuilder b;
        const int p = b.addFloats({0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1}, "VEC3", true);
        json primitives = json::array();
        for (int mode = 0; mode <= 6; ++mode)
            primitives.push_back(
                GltfBuilder::primitive(p, -1, -1, mode % 2 ? b.addIndices({0, 1, 2, 3}) : -1, -1, mode));
        b.addRoot(b.addNode({{"mesh", b.addMesh("modes", primitives)},
                             {"matrix", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}}));
        ok &= b.write(folder + "/modes.glb", GltfBuilder::Form::Binary);
    }
    {
        // A sparse accessor, interleaved attributes and nested nodes; its
        // buffer is the 64 bytes of zeros the fuzz target puts beside it.
        GltfBuilder b;
        b.bin.assign(64, 0);
        b.doc["bufferViews"] =
            json::array({{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", 48}, {"byteStride", 24}},
                         {{"buffer", 0}, {"byteOffset", 48}, {"byteLength", 16}}});
        b.doc["accessors"] = json::array(
            {{{"bufferView", 0}, {"componentType", 5126}, {"count", 2}, {"type", "VEC3"}},
             {{"bufferView", 0}, {"byteOffset", 12}, {"componentType", 5126}, {"count", 2}, {"type", "VEC3"}},
             {{"componentType", 5126},
              {"count", 3},
              {"type", "VEC3"},
              {"sparse",
               {{"count", 1},
                {"indices", {{"bufferView", 1}, {"componentType", 5121}}},
                {"values", {{"bufferView", 1}, {"byteOffset", 4}}}}}}});
        const int mesh = b.addMesh("sparse", json::array({GltfBuilder::primitive(2, -1, -1, -1, -1, 0),
                                                          GltfBuilder::primitive(0, 1, -1, -1, -1, 1)}));
        const int outer = b.addNode({{"name", "outer"}, {"scale", {2, 2, 2}}});
        const int inner = b.addNode({{"name", "inner"}, {"mesh", mesh}, {"rotation", {0, 0, 0, 1}}});
        b.addChild(outer, inner);
        b.addRoot(outer);
        ok &= b.write(folder + "/model.gltf", GltfBuilder::Form::External);
        // The target writes its own buffer; this one only set the sizes.
        std::remove((folder + "/model.bin").c_str());
    }
    return ok;
}
