// The glTF reader's cost: a large model (100,000 triangles in 1,000 meshes, one
// node each, with an animation of every node) read as .glb and as .gltf with an
// external buffer, against the parser alone, the parser plus the least graph
// the file asks for (its arrays, indices, geodes and transforms), and the same
// graph read back from .osgb and .osgt. Target: the .glb read at most 1.5x the
// parser plus that least graph.

#include "benchsupport.h"

#include "accessordata.h"
#include "externalfile.h"
#include "gltfbuilder.h"
#include "gltffile.h"
#include "readerwritergltf.h"

#include <tiny_gltf.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <QTemporaryDir>

#include <cmath>

using namespace benchsupport;
using nlohmann::json;

namespace {

// main() writes one generated model to a temporary folder as .glb and .gltf, reads it back to
// write the two native files, and only then publishes the paths through the global pointer that
// the benchmark bodies use. The bodies are registered before main() starts but run inside
// runAll(). Their results are locals of the loop body, so letting go of them is part of the
// measured time. parserAndLeastGraph() relies on the exact shape that largeModel() generates, so
// the two have to change together.
constexpr int meshCount = 1000;
// 10 x 5 squares of two triangles give the 100 triangles; the corners are 11 x 6 = 66 vertices, so
// the highest index is 65.
constexpr int columns = 10;  // a grid of 10 x 5 squares: 100 triangles a mesh
constexpr int rows = 5;

// Owns the folder: QTemporaryDir deletes it with its contents on destruction, so this object has
// to outlive the benchmark run.
struct Files {
    QTemporaryDir dir;
    std::string glb, gltf, osgb, osgt;
};
// Null until main() has written all four files; the benchmark bodies dereference it without a
// check.
Files* files = nullptr;

GltfBuilder largeModel()
{
    GltfBuilder b;
    const int animation = b.addAnimation("wave");
    for (int m = 0; m < meshCount; ++m) {
        std::vector<float> positions, normals, coords;
        for (int r = 0; r <= rows; ++r) {
            for (int c = 0; c <= columns; ++c) {
                const float x = float(c) / columns, z = float(r) / rows;
                // The sine's phase shifts with m, so the meshes differ in their positions instead
                // of repeating one block of data.
                positions.insert(positions.end(), {x, 0.05f * std::sin(float(m + c)), z});
                normals.insert(normals.end(), {0, -1, 0});
                // glTF puts v = 0 at the top of an image, hence the flip against z.
                coords.insert(coords.end(), {x, 1 - z});
            }
        }
        std::vector<uint32_t> indices;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                // Vertices lie row by row, so d is the vertex one row above a. For r = 1, c = 2: a
                // = 13, d = 24, giving triangles 13, 14, 25 and 13, 25, 24. This winding faces -Y,
                // in agreement with the normals.
                const uint32_t a = uint32_t(r * (columns + 1) + c), d = a + columns + 1;
                indices.insert(indices.end(), {a, a + 1, d + 1, a, d + 1, d});
            }
        }
        const int p = b.addFloats(positions, "VEC3", true);
        const int n = b.addFloats(normals, "VEC3");
        const int t = b.addFloats(coords, "VEC2");
        const int mesh = b.addMesh("mesh" + std::to_string(m),
                                   json::array({GltfBuilder::primitive(p, n, t, b.addIndices(indices), -1)}));
        // Places the unit-wide meshes side by side, 40 to a row in 25 rows: m = 85 lands at x = 5,
        // z = 2.
        const float x = float(m % 40), z = float(m / 40);
        const int node =
            b.addNode({{"name", "node" + std::to_string(m)}, {"mesh", mesh}, {"translation", {x, 0, z}}});
        b.addRoot(node);
        // Three keys of three floats each: the node rises by 0.5 at time 1 and is back at its
        // static translation at time 2.
        b.addChannel(animation, node, "translation", {0, 1, 2}, {x, 0, z, x, 0.5f, z, x, 0, z});
    }
    return b;
}

void readGlb(benchmark::State& state)
{
    // Made outside the loop, so that constructing the reader is not timed.
    osg::ref_ptr<ReaderWriterGLTF> reader = new ReaderWriterGLTF;
    for (auto _ : state) {
        osgDB::ReaderWriter::ReadResult result = reader->readNode(files->glb, nullptr);
        if (!result.getNode())
            state.SkipWithError(result.message().c_str());
        benchmark::DoNotOptimize(result.getNode());
    }
}

void readGltfWithExternalBuffer(benchmark::State& state)
{
    osg::ref_ptr<ReaderWriterGLTF> reader = new ReaderWriterGLTF;
    for (auto _ : state) {
        osgDB::ReaderWriter::ReadResult result = reader->readNode(files->gltf, nullptr);
        if (!result.getNode())
            state.SkipWithError(result.message().c_str());
        benchmark::DoNotOptimize(result.getNode());
    }
}

// The file read and handed to the parser, nothing made of it.
void parserAlone(benchmark::State& state)
{
    for (auto _ : state) {
        // Fresh buffers and a fresh model in every iteration, so that no pass profits from memory
        // the previous one had already grown.
        std::vector<unsigned char> bytes;
        std::string why;
        tinygltf::Model model;
        if (!ExternalFile::read(files->glb, ExternalFile::maxBytes, &bytes, &why) ||
            !GltfFile::parse(bytes, std::string(), nullptr, &model, &why, nullptr))
            state.SkipWithError(why.c_str());
        benchmark::DoNotOptimize(model.meshes.data());
    }
}

// The parser, then the least graph the file asks for: per node a transform and
// a geode, per primitive a geometry with its three arrays and its indices.
void parserAndLeastGraph(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<unsigned char> bytes;
        std::string why;
        tinygltf::Model model;
        if (!ExternalFile::read(files->glb, ExternalFile::maxBytes, &bytes, &why) ||
            !GltfFile::parse(bytes, std::string(), nullptr, &model, &why, nullptr)) {
            state.SkipWithError(why.c_str());
            // Without a parsed model the code below would index missing nodes and meshes.
            break;
        }
        AccessorData data(model);
        osg::ref_ptr<osg::Group> root = new osg::Group;
        // Walks the flat node list and ignores hierarchy and animation. That suffices here because
        // each node is a root with one mesh and a translation; the unchecked translation[0..2] and
        // node.mesh depend on it.
        for (const tinygltf::Node& node : model.nodes) {
            osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform(
                osg::Matrix::translate(node.translation[0], node.translation[1], node.translation[2]));
            osg::ref_ptr<osg::Geode> geode = new osg::Geode;
            for (const tinygltf::Primitive& primitive : model.meshes[size_t(node.mesh)].primitives) {
                size_t count = 0;
                int components = 0;
                // The position count sizes all three arrays, which holds because largeModel()
                // writes one normal and one coordinate pair per position.
                data.check(primitive.attributes.at("POSITION"), &count, &components, &why);
                osg::ref_ptr<osg::Vec3Array> p = new osg::Vec3Array(unsigned(count));
                osg::ref_ptr<osg::Vec3Array> n = new osg::Vec3Array(unsigned(count));
                osg::ref_ptr<osg::Vec2Array> t = new osg::Vec2Array(unsigned(count));
                // The values go straight into the array's contiguous storage, so the arrays must
                // have their full size beforehand, and taking the address of element 0 needs at
                // least one vertex.
                data.readFloatsInto(primitive.attributes.at("POSITION"), &(*p)[0][0], &why);
                data.readFloatsInto(primitive.attributes.at("NORMAL"), &(*n)[0][0], &why);
                data.readFloatsInto(primitive.attributes.at("TEXCOORD_0"), &(*t)[0][0], &why);
                std::vector<uint32_t> indices;
                data.readIndices(primitive.indices, &indices, &why);
                // 16-bit indices are enough for 66 vertices; assign() narrows the 32-bit values,
                // so a grid of more than 65,536 vertices would need DrawElementsUInt.
                osg::ref_ptr<osg::DrawElementsUShort> elements = new osg::DrawElementsUShort(GL_TRIANGLES);
                elements->assign(indices.begin(), indices.end());
                osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
                geometry->setVertexArray(p.get());
                geometry->setNormalArray(n.get(), osg::Array::BIND_PER_VERTEX);
                geometry->setTexCoordArray(0, t.get(), osg::Array::BIND_PER_VERTEX);
                geometry->addPrimitiveSet(elements.get());
                geode->addDrawable(geometry.get());
            }
            transform->addChild(geode.get());
            root->addChild(transform.get());
        }
        benchmark::DoNotOptimize(root.get());
    }
}

// Shared by both native formats; osgDB picks the plug-in from the file's extension.
void readNative(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(path);
        if (!node)
            state.SkipWithError("the native file did not read");
        benchmark::DoNotOptimize(node.get());
    }
}

void readOsgb(benchmark::State& state)
{
    readNative(state, files->osgb);
}

void readOsgt(benchmark::State& state)
{
    readNative(state, files->osgt);
}

}  // namespace

// The function names become the benchmark names, which main() uses as keys into the results:
// renaming a function means changing the lookups and the table's list there too.
BENCHMARK(readGlb)->Unit(benchmark::kMillisecond);
BENCHMARK(readGltfWithExternalBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(parserAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(parserAndLeastGraph)->Unit(benchmark::kMillisecond);
BENCHMARK(readOsgb)->Unit(benchmark::kMillisecond);
BENCHMARK(readOsgt)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Declared in main() so that the folder lasts until the results are printed.
    Files made;
    if (!made.dir.isValid())
        return 1;
    made.glb = made.dir.filePath("large.glb").toStdString();
    made.gltf = made.dir.filePath("large.gltf").toStdString();
    made.osgb = made.dir.filePath("large.osgb").toStdString();
    made.osgt = made.dir.filePath("large.osgt").toStdString();
    const GltfBuilder model = largeModel();
    if (!model.write(made.glb, GltfBuilder::Form::Binary) ||
        !model.write(made.gltf, GltfBuilder::Form::External))
        return 1;
    osg::ref_ptr<ReaderWriterGLTF> reader = new ReaderWriterGLTF;
    // The ref_ptr takes its reference before the temporary ReadResult, which holds the node until
    // then, is destroyed.
    osg::ref_ptr<osg::Node> graph = reader->readNode(made.glb, nullptr).getNode();
    // The native files hold the graph that the glTF reader built, not the hand-made least graph,
    // so they include whatever that reader adds to it.
    if (!graph || !osgDB::writeNodeFile(*graph, made.osgb) || !osgDB::writeNodeFile(*graph, made.osgt))
        return 1;
    files = &made;

    const Results results = runAll();
    Table table("glTF reading, 100,000 triangles in 1,000 meshes with an animation",
                {"read", "time", "against the parser and the least graph"});
    const double least = results["parserAndLeastGraph"];
    for (const char* name : {"readGlb", "readGltfWithExternalBuffer", "parserAlone", "parserAndLeastGraph",
                             "readOsgb", "readOsgt"})
        table.row({name, duration(results[name]), ratio(results[name], least)});
    // Either benchmark may be absent, for instance when a filter on the command line leaves it
    // out; the target then counts as unknown. Otherwise, with a least graph of 40 ms, readGlb
    // passes up to 60 ms.
    const bool known = results.has("readGlb") && least > 0;
    table.note("target: readGlb at most 1.5x parserAndLeastGraph: " +
               verdict(known, known && results["readGlb"] <= 1.5 * least));
    table.print();
    return 0;
}
