/*
 * Reads glTF documents through osgDB as a program would and hands back the graph together with
 * what was said on the way. write() stores a builder's document and calls readFile(), which first
 * has reader() find the module and check that it is the one built here, then captures the
 * notifications of that one read. The finders below it return plain pointers into the graph, so
 * the caller has to hold the root, for instance in Read::node, while using them. sample() supplies
 * a document whose numbering the tests rely on.
 */
#include "gltffixtures.h"

#include "platform/pluginpath.h"

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Image>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <sstream>

namespace gltffixtures {

namespace {

std::string moduleOf(const void* address)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_fname)
        return std::string();
    // Links are resolved so that two names of one module compare equal. realpath() allocates the
    // result, or gives null, in which case the loader's name is used; free() accepts both.
    char* resolved = realpath(info.dli_fname, nullptr);
    std::string file = resolved ? resolved : info.dli_fname;
    free(resolved);
    return file;
}

// Collects what is said while it is installed.
class Collector : public osg::NotifyHandler {
public:
    void notify(osg::NotifySeverity severity, const char* message) override
    {
        // A lower severity is a graver one, so this keeps NOTICE, WARN and above and drops INFO
        // and the debug levels.
        if (severity <= osg::NOTICE && message && *message) {
            std::string text = message;
            while (!text.empty() && text.back() == '\n')
                text.pop_back();
            said.push_back(text);
        }
    }
    std::vector<std::string> said;
};

}  // namespace

osgDB::ReaderWriter* reader()
{
    // The plugin path has to be in place before the registry looks for the module.
    PluginPath::install();
    osgDB::ReaderWriter* rw = osgDB::Registry::instance()->getReaderWriterForExtension("gltf");
    // The origin is checked once per process, and only after a reader was found; a null reader is
    // returned for the caller to handle.
    static bool checked = false;
    if (rw && !checked) {
        checked = true;
        char* built = realpath(VELTRANE_GLTF_MODULE, nullptr);
        // The vtable lives in the module that defines the class.
        EXPECT_EQ(moduleOf(*reinterpret_cast<void* const*>(rw)), std::string(built ? built : ""));
        free(built);
    }
    return rw;
}

QString pluginFolder()
{
    return QStringLiteral(VELTRANE_PLUGIN_BUILD_DIR);
}

bool sanitized()
{
    return VELTRANE_SANITIZED;
}

std::vector<unsigned char> png(const osg::Image& image)
{
    osgDB::ReaderWriter* writer = osgDB::Registry::instance()->getReaderWriterForExtension("png");
    std::ostringstream out;
    if (!writer || !writer->writeImage(image, out).success())
        return {};
    const std::string bytes = out.str();
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

// The halves split at size / 2: with 16, columns 0 to 7 are left and 8 to 15 right; with an odd 5,
// two are left and three right. Rows count upwards from the bottom.
osg::ref_ptr<osg::Image> quadrants(int size, osg::Vec4ub bl, osg::Vec4ub br, osg::Vec4ub tl, osg::Vec4ub tr)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(size, size, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const bool right = x >= size / 2;
            const bool top = y >= size / 2;
            const osg::Vec4ub c = top ? (right ? tr : tl) : (right ? br : bl);
            std::copy(c.ptr(), c.ptr() + 4, image->data(x, y));
        }
    }
    return image;
}

Read readFile(const QString& path, const osgDB::Options* options)
{
    Read read;
    if (!reader())
        return read;
    static std::mutex one;
    // The notify handler belongs to the whole process, so two reads at once would mix their
    // messages and could restore the wrong handler.
    std::lock_guard<std::mutex> lock(one);
    // Holding a reference keeps the former handler alive while the collector stands in its place.
    osg::ref_ptr<osg::NotifyHandler> before = osg::getNotifyHandler();
    osg::ref_ptr<Collector> collector = new Collector;
    osg::setNotifyHandler(collector.get());
    osgDB::ReaderWriter::ReadResult result =
        osgDB::Registry::instance()->readNode(path.toStdString(), options, false);
    osg::setNotifyHandler(before.get());
    // The reference taken here keeps the graph alive once `result` is gone.
    read.node = result.getNode();
    read.status = result.status();
    read.message = result.message();
    read.notices = collector->said;
    return read;
}

Read write(const GltfBuilder& builder, const QTemporaryDir& dir, const QString& name, GltfBuilder::Form form)
{
    const QString path = dir.filePath(name);
    if (!builder.write(path.toStdString(), form)) {
        ADD_FAILURE() << "could not write " << path.toStdString();
        return Read();
    }
    return readFile(path);
}

osg::MatrixTransform* transformNamed(osg::Node* root, const std::string& name)
{
    struct Finder : osg::NodeVisitor {
        explicit Finder(const std::string& n) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), name(n) {}
        void apply(osg::MatrixTransform& t) override
        {
            // The first match in depth-first order, parents before children, stays; later ones of
            // the same name are passed over.
            if (!found && t.getName() == name)
                found = &t;
            traverse(t);
        }
        std::string name;
        osg::MatrixTransform* found = nullptr;
    } finder(name);
    if (root)
        root->accept(finder);
    return finder.found;
}

std::vector<osg::Geometry*> geometries(osg::Node* root)
{
    struct Collect : osg::NodeVisitor {
        Collect() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::Geode& geode) override
        {
            for (unsigned i = 0; i < geode.getNumDrawables(); ++i) {
                if (osg::Geometry* g = geode.getDrawable(i)->asGeometry())
                    found.push_back(g);
            }
        }
        std::vector<osg::Geometry*> found;
    } collect;
    if (root)
        root->accept(collect);
    return collect.found;
}

osg::Matrixd worldOf(osg::Node* node)
{
    const osg::NodePathList paths = node->getParentalNodePaths();
    // The path ends in the node itself, so its own matrix counts too: "panel" of sample() gives a
    // translation of (2, 0, 0). Of several paths the first is used, and without one the result is
    // the identity.
    return paths.empty() ? osg::Matrixd() : osg::computeLocalToWorld(paths.front());
}

GltfBuilder sample()
{
    GltfBuilder b;
    // The image goes in first, so its bytes start the binary data and its view is number 0; tests
    // that spoil the picture count on it.
    const int image = b.addImage(png(*quadrants(16, {0, 255, 255, 255}, {255, 0, 255, 255},
                                                {255, 255, 255, 255}, {128, 128, 128, 255})),
                                 "image/png");
    const int texture = b.addTexture(image, {{"wrapS", 33071}, {"wrapT", 33071}});
    const int material = b.addMaterial(
        {{"name", "skin"},
         {"pbrMetallicRoughness",
          {{"baseColorFactor", {1.0, 1.0, 1.0, 1.0}}, {"baseColorTexture", {{"index", texture}}}}}});
    const int mesh = b.addSquare("screen", -0.5f, -0.5f, 1.0f, material);
    // "base" becomes node 0 and "panel" node 1, the numbers by which tests address them.
    const int base = b.addNode({{"name", "base"}});
    const int panel = b.addNode({{"name", "panel"}, {"mesh", mesh}, {"translation", {2.0, 0.0, 0.0}}});
    b.addChild(base, panel);
    b.addRoot(base);
    const int slide = b.addAnimation("slide");
    // Two key times pair with two triples: (2, 0, 0) at 0 s and (6, 0, 0) at 2 s.
    b.addChannel(slide, panel, "translation", {0.0f, 2.0f}, {2, 0, 0, 6, 0, 0});
    const int lift = b.addAnimation("lift");
    b.addChannel(lift, panel, "translation", {0.0f, 1.0f}, {2, 0, 0, 2, 0, 5});
    return b;
}

}  // namespace gltffixtures
