// Hostile and broken glTF files: each gives an ERROR_IN_READING_FILE whose
// message says what is wrong, and no crash, hang or allocation of what the
// file merely claims. Textures that cannot be read leave their meshes
// untextured, with a warning.

#include "gltffixtures.h"

#include <gtest/gtest.h>

#include <QFile>

#include <osg/Texture2D>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace gltffixtures;
using nlohmann::json;
using Form = GltfBuilder::Form;

namespace {

// The bytes a view holds, for rows that spoil the data itself.
unsigned char* viewBytes(GltfBuilder& b, int accessor)
{
    // Goes from the accessor to its view and on to the view's offset in the binary data; an offset
    // of the accessor's own is not added. The pointer holds only until `bin` grows, so views have
    // to be added before it is taken.
    const json& view = b.doc["bufferViews"][b.doc["accessors"][size_t(accessor)]["bufferView"].get<size_t>()];
    return b.bin.data() + view["byteOffset"].get<size_t>();
}

int indicesOf(const GltfBuilder& b)
{
    // An accessor's number, not its data: the one the first primitive of the first mesh names.
    return b.doc["meshes"][0]["primitives"][0]["indices"].get<int>();
}

int positionsOf(const GltfBuilder& b)
{
    return b.doc["meshes"][0]["primitives"][0]["attributes"]["POSITION"].get<int>();
}

json& positionView(GltfBuilder& b)
{
    // A reference into the document, so that a row can assign to the view's fields. Adding a view
    // may move the array and leave the reference dangling.
    return b.doc["bufferViews"][b.doc["accessors"][size_t(positionsOf(b))]["bufferView"].get<size_t>()];
}

// A chain of `n` nodes, each the child of the one before.
void chain(GltfBuilder& b, int n)
{
    int parent = b.addNode({{"name", "top"}});
    // Replaces the scene's roots, so the nodes of sample() stay in the document but outside the
    // scene, and the depth reached is that of the chain alone.
    b.doc["scenes"][0]["nodes"] = {parent};
    for (int i = 1; i < n; ++i) {
        const int child = b.addNode(json::object());
        b.addChild(parent, child);
        parent = child;
    }
}

void writeText(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A failed ASSERT leaves only this function; the calling test goes on, marked as failed.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

}  // namespace

// Each row starts from a fresh sample() and breaks one thing, either in the document before it is
// written (`spoil`) or in the files on disk afterwards (`after`). The read must then give no node,
// the error status and a message containing `said`. As the rest of the document stays as sample()
// made it, the text tells which check stopped the read. A new row should quote words that only its
// own check produces.
TEST(GltfHostile, EachBrokenFileIsRefusedWithWhatIsWrong)
{
    const struct {
        const char* name;
        Form form;
        std::function<void(GltfBuilder&)> spoil;
        const char* said;  // part of the message
        // After the file is written: replaces or adds files (path of the model, its folder).
        std::function<void(const QString&, const QString&)> after = nullptr;
    } cases[] = {
        // The document.
        {"not JSON", Form::Embedded, nullptr, "parse error",
         [](const QString& model, const QString&) { writeText(model, "this is not a model at all"); }},
        {"JSON cut short", Form::Embedded, nullptr, "parse error",
         [](const QString& model, const QString&) {
             // ReadWrite keeps the contents, where WriteOnly would empty the file; cut at half its
             // size, the JSON begins well and breaks off.
             QFile file(model);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             file.resize(file.size() / 2);
         }},
        {"glTF 1.0", Form::Embedded, [](GltfBuilder& b) { b.doc["asset"]["version"] = "1.0"; }, "not 2.0"},
        {"a required extension it does not have", Form::Embedded,
         [](GltfBuilder& b) { b.doc["extensionsRequired"] = {"KHR_draco_mesh_compression"}; },
         "needs the extension KHR_draco_mesh_compression"},
        {"JSON nested too deep", Form::Embedded,
         [](GltfBuilder& b) {
             // The empty array wrapped 200 times is 201 levels deep, well past the 64 allowed.
             json deep = json::array();
             for (int i = 0; i < 200; ++i)
                 deep = json::array({deep});
             b.doc["extras"] = deep;
         },
         "nested deeper than 64 levels"},
        {"JSON nested a hundred thousand levels", Form::Embedded, nullptr, "nested deeper than 64 levels",
         [](const QString& model, const QString&) {
             // The brackets are balanced, so the text is valid JSON and its depth alone is at
             // fault. The file is only some 200 kB, so a limit on size would not stop it; the
             // depth has to be found before anything recurses into it.
             writeText(model, "{\"asset\":{\"version\":\"2.0\"},\"extras\":" + QByteArray(100000, '[') +
                                  QByteArray(100000, ']') + "}");
         }},
        {"a file of two gigabytes (a data: URI of gigabytes)", Form::Embedded, nullptr, "is larger than",
         [](const QString& model, const QString&) {
             QFile file(model);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             // 2 << 30 is 2147483648, one more than a 32-bit int holds, hence the qint64.
             ASSERT_TRUE(file.resize(qint64(2) << 30));  // sparse: no disk is used
         }},
        // The binary container.
        {"binary version 1", Form::Binary, nullptr, "not 2",
         [](const QString& model, const QString&) {
             QFile file(model);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             // A binary glTF begins with three little-endian 32-bit numbers: magic at 0, version
             // at 4 and total length at 8. These bytes set the version to 1.
             file.seek(4);
             // The length is given because the bytes contain zeros, at the first of which a plain
             // C string would end.
             file.write(QByteArray("\1\0\0\0", 4));
         }},
        {"binary header claiming more than the file", Form::Binary, nullptr, "its header claims",
         [](const QString& model, const QString&) {
             QFile file(model);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             // The total length becomes 0x7f000000, that is 2130706432 bytes, while the file keeps
             // its real size.
             file.seek(8);
             file.write(QByteArray("\0\0\0\x7f", 4));
         }},
        {"binary JSON chunk longer than the file", Form::Binary, nullptr, "more than the file holds",
         [](const QString& model, const QString&) {
             QFile file(model);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             // The first chunk follows the 12-byte header and starts with its own length, so here
             // the header stays right and the JSON chunk alone claims too much.
             file.seek(12);
             file.write(QByteArray("\0\0\0\x7f", 4));
         }},
        {"binary file cut in its header", Form::Binary, nullptr, "cut short",
         [](const QString& model, const QString&) {
             QFile file(model);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             // Ten bytes keep the magic and the version but only half of the length field, so the
             // header cannot be read whole.
             file.resize(10);
         }},
        // Buffers and the files they name.
        {"a buffer claiming a petabyte", Form::External, [](GltfBuilder&) {}, "File size mismatch",
         [](const QString& model, const QString&) {
             QFile file(model);
             ASSERT_TRUE(file.open(QIODevice::ReadOnly));
             json doc = json::parse(file.readAll().toStdString());
             // Changed in the written JSON, so that model.bin keeps its real size and disagrees
             // with the claim. The read has to compare the two before it makes room for 10^15
             // bytes.
             doc["buffers"][0]["byteLength"] = 1000000000000000ull;
             writeText(model, QByteArray::fromStdString(doc.dump()));
         }},
        {"an embedded buffer claiming a petabyte", Form::Embedded, [](GltfBuilder&) {}, "Failed to decode",
         [](const QString& model, const QString&) {
             QFile file(model);
             ASSERT_TRUE(file.open(QIODevice::ReadOnly));
             json doc = json::parse(file.readAll().toStdString());
             // Here the bytes are in the document itself, so the claim is held against what the
             // data: URI decodes to, and a different message results.
             doc["buffers"][0]["byteLength"] = 1000000000000000ull;
             writeText(model, QByteArray::fromStdString(doc.dump()));
         }},
        {"a buffer file that is missing", Form::External, nullptr, "\"model.bin\" is not found",
         [](const QString&, const QString& folder) { QFile::remove(folder + "/model.bin"); }},
        {"a buffer file that is a pipe", Form::External, nullptr, "is not a regular file",
         [](const QString&, const QString& folder) {
             // mkfifo() fails on a name that exists, so the real buffer file goes first. Opening a
             // pipe that nobody writes to would normally block, so the reader has to look at the
             // kind of file before opening it, or this row would hang.
             QFile::remove(folder + "/model.bin");
             ASSERT_EQ(mkfifo((folder + "/model.bin").toLocal8Bit().constData(), 0600), 0);
         }},
        // Views and accessors.
        {"an accessor with more elements than its view holds", Form::Binary,
         [](GltfBuilder& b) { b.doc["accessors"][size_t(positionsOf(b))]["count"] = 1000000; }, "do not fit"},
        {"an accessor starting past its view", Form::Binary,
         [](GltfBuilder& b) { b.doc["accessors"][size_t(positionsOf(b))]["byteOffset"] = 1ull << 40; },
         "do not fit"},
        {"a view reaching past its buffer", Form::Binary,
         [](GltfBuilder& b) { positionView(b)["byteLength"] = 1000000000; },
         "reaches past the end of its buffer"},
        {"a view whose offset wraps round", Form::Binary,
         [](GltfBuilder& b) { positionView(b)["byteOffset"] = 18446744073709551000ull; },
         "reaches past the end of its buffer"},
        {"a stride that makes elements overlap", Form::Binary,
         [](GltfBuilder& b) { positionView(b)["byteStride"] = 4; },
         "does not hold its 12-byte elements apart"},
        {"an index past the vertices", Form::Binary,
         [](GltfBuilder& b) {
             // The indices are 16 bits wide, so bytes 2 and 3 are the second one, at position 1.
             // Both set to 0xff make it 65535, where the square's four vertices allow 0 to 3.
             unsigned char* index = viewBytes(b, indicesOf(b));
             index[2] = 0xff;
             index[3] = 0xff;
         },
         "index 65535 (at 1) is past its 4 vertices"},
        {"indices of floats", Form::Binary,
         [](GltfBuilder& b) { b.doc["meshes"][0]["primitives"][0]["indices"] = positionsOf(b); },
         "holds no indices"},
        {"an accessor of a billion zeros", Form::Binary,
         [](GltfBuilder& b) {
             // The format lets an accessor without a view stand for zeros. With no data to measure
             // the count against, it needs a limit of its own, or a few bytes of JSON could ask
             // for 10^12 elements.
             b.doc["accessors"][size_t(positionsOf(b))].erase("bufferView");
             b.doc["accessors"][size_t(positionsOf(b))]["count"] = 1000000000000ull;
         },
         "claims 1000000000000 elements without data"},
        {"a sparse index past its accessor", Form::Binary,
         [](GltfBuilder& b) {
             // The accessor has 4 elements, so 0 to 3 are the places a sparse value may replace;
             // 200 would be written far past them.
             const uint32_t index = 200;
             const float value[] = {0, 0, 0};
             // One 32-bit index takes 4 bytes, matching component type 5125 (unsigned int), and
             // one position of three floats takes 12. Both views are large enough, which leaves
             // the index itself as the only thing wrong.
             const int indices = b.addView(&index, 4);
             const int values = b.addView(value, 12);
             b.doc["accessors"][size_t(positionsOf(b))]["sparse"] = {
                 {"count", 1},
                 {"indices", {{"bufferView", indices}, {"componentType", 5125}}},
                 {"values", {{"bufferView", values}}}};
         },
         "sparse index 200"},
        {"a sparse part larger than its accessor", Form::Binary,
         [](GltfBuilder& b) {
             // Nine replacements for 4 elements. View 0 holds the picture, not indices, so the
             // message expected here has to come from the count and not from values read out of
             // that view.
             b.doc["accessors"][size_t(positionsOf(b))]["sparse"] = {
                 {"count", 9},
                 {"indices", {{"bufferView", 0}, {"componentType", 5125}}},
                 {"values", {{"bufferView", 0}}}};
         },
         "9 sparse elements"},
        // Meshes.
        {"a mode that does not exist", Form::Binary,
         [](GltfBuilder& b) { b.doc["meshes"][0]["primitives"][0]["mode"] = 9; }, "not one of the seven"},
        {"a primitive without positions", Form::Binary,
         [](GltfBuilder& b) { b.doc["meshes"][0]["primitives"][0]["attributes"].erase("POSITION"); },
         "has no positions"},
        {"normals fewer than the positions", Form::Binary,
         [](GltfBuilder& b) {
             // One normal for four positions: the accessor is sound in itself and is wrong only
             // beside the positions it belongs to.
             b.doc["meshes"][0]["primitives"][0]["attributes"]["NORMAL"] = b.addFloats({0, -1, 0}, "VEC3");
         },
         "has 1 elements of 3 components, not 4 of 3"},
        {"a mesh that does not exist", Form::Binary, [](GltfBuilder& b) { b.doc["nodes"][1]["mesh"] = 7; },
         "mesh 7 does not exist"},
        {"a material that does not exist", Form::Binary,
         [](GltfBuilder& b) { b.doc["meshes"][0]["primitives"][0]["material"] = 9; },
         "material 9 does not exist"},
        {"more drawables than it may show", Form::Binary,
         [](GltfBuilder& b) {
             // 1100 primitives in a mesh shown by 1001 nodes, "panel" and the 1000 added here,
             // come to 1101100 drawables, past the 1048576 allowed. The primitives all name the
             // same accessors, so the file stays small and only the product is large; neither
             // factor would exceed the limit alone.
             json primitives = json::array();
             for (int i = 0; i < 1100; ++i)
                 primitives.push_back(b.doc["meshes"][0]["primitives"][0]);
             b.doc["meshes"][0]["primitives"] = primitives;
             for (int i = 0; i < 1000; ++i)
                 b.addChild(0, b.addNode({{"mesh", 0}}));
         },
         "more than 1048576 drawables"},
        // Nodes.
        {"a child that does not exist", Form::Binary, [](GltfBuilder& b) { b.addChild(1, 99); },
         "child 99 that does not exist"},
        {"a node that is its own child", Form::Binary, [](GltfBuilder& b) { b.addChild(1, 1); },
         "more than one parent, or is its own child"},
        {"a cycle below the scene", Form::Binary,
         [](GltfBuilder& b) {
             // Node 1 leads to the new node, which leads back to 1. Node 1 is also the child of
             // node 0, so it has two parents, and the rule of one parent per node catches the
             // cycle before a walk could circle in it.
             const int other = b.addNode(json::object());
             b.addChild(1, other);
             b.addChild(other, 1);
         },
         "more than one parent"},
        {"a scene root that is a child", Form::Binary, [](GltfBuilder& b) { b.addChild(1, 0); },
         "as a root, and it is the child of node 1"},
        {"nodes nested two thousand levels", Form::Binary, [](GltfBuilder& b) { chain(b, 2000); },
         "nested deeper than 1024 levels"},
        {"a matrix of twelve numbers", Form::Binary,
         [](GltfBuilder& b) {
             // Twelve finite numbers, so that only their count is wrong: a node's matrix has 16.
             b.doc["nodes"][1]["matrix"] = json::array({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
         },
         "matrix that is not 16 finite numbers"},
        {"a default scene that does not exist", Form::Binary, [](GltfBuilder& b) { b.doc["scene"] = 5; },
         "default scene 5 does not exist"},
        // Animations.
        {"key times that fall", Form::Binary,
         [](GltfBuilder& b) {
             const int a = b.addAnimation("back");
             // The two keys lie at 1 s and then 0 s; the values are complete, two triples for two
             // keys.
             b.addChannel(a, 1, "translation", {1, 0}, {0, 0, 0, 1, 1, 1});
         },
         "not finite and rising"},
        {"fewer values than keys", Form::Binary,
         [](GltfBuilder& b) {
             const int a = b.addAnimation("short");
             // Six floats make two triples, one short of the three keys.
             b.addChannel(a, 1, "translation", {0, 1, 2}, {0, 0, 0, 1, 1, 1});
         },
         "3 keys need 3 values of 3 components"},
        {"a cubic spline without its tangents", Form::Binary,
         [](GltfBuilder& b) {
             const int a = b.addAnimation("spline");
             // A cubic spline stores an incoming tangent, a value and an outgoing tangent per key,
             // so two keys need six triples, and two are given.
             b.addChannel(a, 1, "translation", {0, 1}, {0, 0, 0, 1, 1, 1}, "CUBICSPLINE");
         },
         "2 keys need 6 values"},
        {"rotations of three components", Form::Binary,
         [](GltfBuilder& b) {
             const int a = b.addAnimation("turn");
             b.addChannel(a, 1, "translation", {0, 1}, {0, 0, 0, 1, 1, 1});
             // The channel is first written as a translation, which gives its values three
             // components, and is then renamed. A rotation is a quaternion of four.
             b.doc["animations"][size_t(a)]["channels"][0]["target"]["path"] = "rotation";
         },
         "values of 4 components"},
        {"an interpolation that does not exist", Form::Binary,
         [](GltfBuilder& b) {
             const int a = b.addAnimation("odd");
             b.addChannel(a, 1, "translation", {0, 1}, {0, 0, 0, 1, 1, 1}, "BOUNCY");
         },
         "\"BOUNCY\" is not one of the three"},
        {"a channel moving a node that does not exist", Form::Binary,
         [](GltfBuilder& b) { b.doc["animations"][0]["channels"][0]["target"]["node"] = 42; },
         "moves node 42, which does not exist"},
        {"a channel naming a sampler that does not exist", Form::Binary,
         [](GltfBuilder& b) { b.doc["animations"][0]["channels"][0]["sampler"] = 3; },
         "names sampler 3, which does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GltfBuilder b = sample();
        // Rows that only alter files leave `spoil` null, and calling an empty std::function
        // throws.
        if (c.spoil)
            c.spoil(b);
        QTemporaryDir dir;
        // The extension follows the form, since it is by extension that osgDB chooses a reader.
        const QString model = dir.filePath(c.form == Form::Binary ? "model.glb" : "model.gltf");
        ASSERT_TRUE(b.write(model.toStdString(), c.form));
        // After the write, which would otherwise replace what `after` did, and before the read.
        if (c.after)
            c.after(model, dir.path());
        const Read read = readFile(model);
        EXPECT_FALSE(read.node.valid());
        EXPECT_EQ(read.status, osgDB::ReaderWriter::ReadResult::ERROR_IN_READING_FILE);
        // rfind() with position 0 matches only at the start. It accepts both openings the reader
        // uses: the one with the model's name, and the plain "glTF model: " of a file that could
        // not be loaded at all.
        EXPECT_EQ(read.message.rfind("glTF model", 0), 0u) << read.message;
        EXPECT_NE(read.message.find(c.said), std::string::npos) << read.message;
        // The reason is cut to at most 403 characters, which leaves 197 for the opening and the
        // model's path; a very long temporary folder could exceed that.
        EXPECT_LE(read.message.size(), 600u);
    }
}

// A model's files lie in its folder: names that could lead out of it are
// refused whatever the options say, before anything is looked for.
TEST(GltfHostile, FilesOutsideTheModelsFolderAreNotRead)
{
    // Each name is refused for its form alone, so the message expected is about the name and not
    // about a file that was not found. The escaped row needs the name decoded before it is
    // checked: %2e%2e is "..".
    const struct {
        const char* name;
        const char* uri;
        const char* said;
    } cases[] = {
        {"parent folder", "../model.bin", "leads out of the model's folder"},
        {"parent folder further in", "sub/../../model.bin", "leads out of the model's folder"},
        {"escaped parent folder", "%2e%2e/model.bin", "leads out of the model's folder"},
        {"absolute", "/etc/passwd", "is absolute"},
        {"file scheme", "file:///etc/passwd", "names a scheme (\"file:\")"},
        {"server", "http://localhost/model.bin", "names a scheme (\"http:\")"},
        {"backslash", "..\\model.bin", "backslash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir outer;
        ASSERT_TRUE(QDir(outer.path()).mkdir("in"));
        GltfBuilder b = sample();
        const QString model = outer.filePath("in/model.gltf");
        // Puts a real model.bin one folder above the model. The rows that climb out would find a
        // readable buffer there, so a read that followed them would succeed and fail the test.
        ASSERT_TRUE(
            b.write(outer.filePath("model.gltf").toStdString(), Form::External));  // model.bin outside
        // The same document with the row's name for its buffer, written one folder further down.
        const std::string text = b.gltf(c.uri);
        writeText(model, QByteArray::fromStdString(text));
        const Read read = readFile(model);
        EXPECT_FALSE(read.node.valid());
        EXPECT_NE(read.message.find(c.said), std::string::npos) << read.message;
    }
}

// The mesh still shows, untextured, when its image cannot be read; the
// reader warns once per texture.
TEST(GltfHostile, ATextureThatCannotBeReadLeavesItsMeshUntextured)
{
    // These rows spoil the image, its view or the texture's source and leave the geometry alone,
    // so the mesh can be built in full. The first expects the same words as a bad view of
    // positions does above, but here they arrive as a warning and not as an error.
    const struct {
        const char* name;
        std::function<void(GltfBuilder&)> spoil;
        const char* said;
    } cases[] = {
        {"a view past the buffer", [](GltfBuilder& b) { b.doc["bufferViews"][0]["byteLength"] = 1 << 30; },
         "reaches past the end of its buffer"},
        {"not a picture", [](GltfBuilder& b) { std::fill_n(b.bin.data(), 8, 'x'); }, "neither PNG nor JPEG"},
        {"a PNG claiming 100000 x 100000 pixels",
         [](GltfBuilder& b) {
             // Big-endian 0x000186a0 is 100000. In a PNG the 8-byte signature and the 8 bytes of
             // length and name of the first chunk come before the width at 16 and the height at
             // 20. The picture starts the binary data, so these offsets need no base.
             const unsigned char side[] = {0x00, 0x01, 0x86, 0xa0};
             std::copy(side, side + 4, b.bin.data() + 16);
             std::copy(side, side + 4, b.bin.data() + 20);
         },
         "claims 100000 x 100000 pixels"},
        {"a file outside the folder",
         [](GltfBuilder& b) {
             // The whole entry is replaced, which drops its view; the embedded picture stays in
             // the data but no image names it.
             b.doc["images"][0] = {{"uri", "../skin.png"}};
         },
         "leads out of the model's folder"},
        {"a file that is missing",
         [](GltfBuilder& b) {
             // No such file is written to the temporary folder, so the name is acceptable and only
             // the search for it fails.
             b.doc["images"][0] = {{"uri", "skin.png"}};
         },
         "\"skin.png\" is not found"},
        {"an image that does not exist", [](GltfBuilder& b) { b.doc["textures"][0]["source"] = 4; },
         "image 4 does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GltfBuilder b = sample();
        c.spoil(b);
        QTemporaryDir dir;
        const Read read = write(b, dir, "model.glb", Form::Binary);
        // ASSERT, since the lines below use the graph; it ends the whole test, so later rows do
        // not run after such a failure.
        ASSERT_TRUE(read.node.valid()) << read.message;
        const std::vector<osg::Geometry*> shapes = geometries(read.node.get());
        ASSERT_EQ(shapes.size(), 1u);
        // The state set is still there, as it comes from the material; only texture unit 0 is
        // empty.
        EXPECT_EQ(shapes.front()->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE),
                  nullptr);
        // One texture, one warning. sample() uses nothing the graph leaves out, so no "not shown"
        // notice is added to the count.
        ASSERT_EQ(read.notices.size(), 1u);
        EXPECT_NE(read.notices.front().find(c.said), std::string::npos) << read.notices.front();
        // readDocument() appends these words to each image problem, so this also shows that the
        // warning came that way.
        EXPECT_NE(read.notices.front().find("the meshes show without it"), std::string::npos);
    }
}
