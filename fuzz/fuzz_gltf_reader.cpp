// Fuzzes the glTF reader. The input is a model file (.gltf or .glb, told apart
// by its first bytes); it is written to a folder of its own beside a buffer
// and an image it may name ("model.bin", "skin.png"), read through the
// reader's own readNode (the project's reader, not whatever osgDB would find),
// and the graph it gives is checked: every index within its vertices, every
// array as long as the vertices, and a few update traversals played through
// its animations.

#include "readerwritergltf.h"

#include <osg/FrameStamp>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Notify>
#include <osgAnimation/BasicAnimationManager>
#include <osgDB/Registry>
#include <osgUtil/UpdateVisitor>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

std::string folder;
ReaderWriterGLTF* reader = nullptr;  // lives for the whole run

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_gltf_reader: %s\n", what);
        std::abort();
    }
}

void writeFile(const std::string& path, const void* data, size_t size)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(static_cast<const char*>(data), std::streamsize(size));
}

// Reads every value of every array, so that an array shorter than it claims
// shows under the address sanitizer, and every index against the vertices.
class Inspect : public osg::NodeVisitor {
public:
    Inspect() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geode& geode) override
    {
        for (unsigned i = 0; i < geode.getNumDrawables(); ++i) {
            const osg::Geometry* geometry = geode.getDrawable(i)->asGeometry();
            check(geometry != nullptr, "a drawable that is not a geometry");
            const osg::Array* vertices = geometry->getVertexArray();
            check(vertices != nullptr, "a geometry without vertices");
            const unsigned count = vertices->getNumElements();
            for (unsigned a = 0;
                 a < geometry->getNumVertexAttribArrays() + geometry->getNumTexCoordArrays() + 2; ++a) {
                const osg::Array* array = a == 0   ? geometry->getNormalArray()
                                          : a == 1 ? geometry->getColorArray()
                                          : a - 2 < geometry->getNumTexCoordArrays()
                                              ? geometry->getTexCoordArray(a - 2)
                                              : nullptr;
                if (!array)
                    continue;
                if (array->getBinding() == osg::Array::BIND_PER_VERTEX)
                    check(array->getNumElements() == count, "an array not as long as the vertices");
                const auto* bytes = static_cast<const unsigned char*>(array->getDataPointer());
                for (unsigned b = 0; b < array->getTotalDataSize(); ++b)
                    sum += bytes[b];
            }
            for (unsigned p = 0; p < geometry->getNumPrimitiveSets(); ++p) {
                const osg::PrimitiveSet* set = geometry->getPrimitiveSet(p);
                for (unsigned k = 0; k < set->getNumIndices(); ++k)
                    check(set->index(k) < count, "an index past the vertices");
            }
        }
    }
    unsigned sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    osg::setNotifyLevel(osg::FATAL);
    char made[] = "/tmp/fuzz_gltf_reader.XXXXXX";
    if (!mkdtemp(made))
        std::abort();
    folder = made;
    const unsigned char buffer[64] = {0};
    writeFile(folder + "/model.bin", buffer, sizeof(buffer));
    // A 1 x 1 PNG, made by hand: signature, IHDR, IDAT, IEND.
    static const unsigned char png[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
        0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44, 0x41, 0x54, 0x08,
        0xd7, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xdd, 0x8d,
        0xb0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    writeFile(folder + "/skin.png", png, sizeof(png));
    reader = new ReaderWriterGLTF;
    reader->ref();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = folder + "/model.gltf";
    writeFile(path, data, size);
    osgDB::ReaderWriter::ReadResult result = reader->readNode(path, nullptr);
    osg::ref_ptr<osg::Node> node = result.getNode();
    if (!node) {
        check(result.status() == osgDB::ReaderWriter::ReadResult::ERROR_IN_READING_FILE &&
                  !result.message().empty(),
              "a file that gives no graph must be an error with a message");
        return 0;
    }
    Inspect inspect;
    node->accept(inspect);

    // The animations, played through the file's manager as a scene would.
    if (auto* manager = dynamic_cast<osgAnimation::BasicAnimationManager*>(node->getUpdateCallback())) {
        osg::ref_ptr<osgUtil::UpdateVisitor> update = new osgUtil::UpdateVisitor;
        osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
        update->setFrameStamp(stamp.get());
        node->accept(*update);
        for (const osg::ref_ptr<osgAnimation::Animation>& animation : manager->getAnimationList()) {
            animation->setPlayMode(osgAnimation::Animation::LOOP);
            manager->playAnimation(animation.get());
        }
        for (double time : {0.0, 0.25, 1.0, 7.5}) {
            stamp->setSimulationTime(time);
            stamp->setFrameNumber(stamp->getFrameNumber() + 1);
            node->accept(*update);
        }
    }
    return 0;
}
