// Models that name one file within a load share its read: the first two models
// read it, the others get copies that must not be told apart from a read of
// their own, and the file is read again wherever a copy could differ or the
// host watches reads.

#include "mediafixtures.h"
#include "model.h"
#include "osgscene.h"
#include "reading/modelreadcache.h"
#include "testsupport.h"

#include <QFile>

#include <osg/Camera>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/ImageStream>
#include <osg/PagedLOD>
#include <osg/ProxyNode>
#include <osg/Texture2D>
#include <osg/Uniform>
#include <osg/ValueObject>
#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>
#include <osgDB/ReaderWriter>
#include <osgDB/Registry>
#include <osgParticle/ParticleSystem>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

using namespace testsupport;
using namespace mediafixtures;

namespace {

// Reads ".counted" files, which hold .osgt text, and counts the reads per file.
class CountingReader : public osgDB::ReaderWriter {
public:
    CountingReader() { supportsExtension("counted", "native text format, with reads counted"); }
    const char* className() const override { return "counted reads"; }

    // Counts the read, then hands the text to the native reader, so a ".counted" file gives the
    // graph an .osgt file with that text would.
    ReadResult readNode(const std::string& file, const osgDB::Options* options) const override
    {
        // FILE_NOT_HANDLED lets the registry go on to other readers; an error here would get in
        // the way of formats this class does not know.
        if (osgDB::getLowerCaseFileExtension(file) != "counted")
            return ReadResult::FILE_NOT_HANDLED;
        // Counted before the file is opened, so reads that fail count as well. The key is the path
        // exactly as osgDB passes it, and readsOf() must look it up in the same spelling.
        ++reads[file];
        std::ifstream in(file.c_str());
        if (!in)
            return ReadResult::FILE_NOT_FOUND;
        // The caller's options are const and may serve other reads, so the file type is set on a
        // clone.
        osg::ref_ptr<osgDB::Options> ascii = options ? options->cloneOptions() : new osgDB::Options;
        ascii->setPluginStringData("fileType", "Ascii");
        return osgDB::Registry::instance()->getReaderWriterForExtension("osgt")->readNode(in, ascii.get());
    }

    // Mutable because readNode() is const. The counts add up over the whole process until SetUp()
    // clears them.
    mutable std::map<std::string, int> reads;
};

// Registers the reader on the first call only; a second registration would add another instance
// whose counts the tests never look at.
CountingReader* countingReader()
{
    static osg::ref_ptr<CountingReader> reader = [] {
        osg::ref_ptr<CountingReader> made = new CountingReader;
        osgDB::Registry::instance()->addReaderWriter(made.get());
        return made;
    }();
    return reader.get();
}

// The native text of a graph, images included. Objects are numbered in the
// order they are met and written once, so two graphs give the same text
// exactly when they hold the same values and share objects the same way.
std::string serialized(const osg::Node& node)
{
    // The pixels go into the text itself, so a difference in a picture shows up in the comparison,
    // and not just one in its file name.
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options("WriteImageHint=IncludeData");
    options->setPluginStringData("fileType", "Ascii");
    std::ostringstream out;
    osgDB::Registry::instance()->getReaderWriterForExtension("osgt")->writeNode(node, out, options.get());
    return out.str();
}

// Reads through osgDB and therefore adds one to the file's count: check readsOf() before calling
// this. A failed read gives an empty string, which would equal another failed read.
std::string serializedFile(const QString& path)
{
    osg::ref_ptr<osg::Node> read = osgDB::readRefNodeFile(path.toStdString());
    return read ? serialized(*read) : std::string();
}

// Every object reachable from `node`: nodes, drawables, state, arrays, images.
struct Objects : osg::NodeVisitor {
    // All children, so that the branch a switch has turned off is gathered too, as with "other" in
    // sharingModel().
    Objects() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    // Addresses serve as identities and keep nothing alive, so the graphs must outlive the sets
    // being compared.
    std::set<const osg::Referenced*> seen;
    void add(const osg::Referenced* object)
    {
        if (object)
            seen.insert(object);
    }
    // The visitor's overloads for more special node types fall back to this one, so groups, geodes
    // and drawables all pass through here.
    void apply(osg::Node& node) override
    {
        add(&node);
        if (osg::StateSet* state = node.getStateSet()) {
            add(state);
            // One map per texture unit, with each attribute paired with its override value.
            // Attributes that are not textures are gathered too but have no image to look for.
            for (const auto& unit : state->getTextureAttributeList()) {
                for (const auto& entry : unit) {
                    add(entry.second.first.get());
                    if (const osg::Texture* texture = entry.second.first->asTexture())
                        add(texture->getImage(0));
                }
            }
            for (const auto& entry : state->getUniformList())
                add(entry.second.first.get());
        }
        if (osg::Geometry* geometry = node.asGeometry()) {
            add(geometry->getVertexArray());
            for (const auto& primitives : geometry->getPrimitiveSetList())
                add(primitives.get());
        }
        // Without this the visit would end at the first node.
        traverse(node);
    }
};

std::set<const osg::Referenced*> objectsOf(osg::Node* node)
{
    Objects objects;
    node->accept(objects);
    return objects.seen;
}

// A model that uses what a model file commonly holds, and shares within itself:
// one geode under two parents, one state set (with a texture and a uniform)
// under two drawables, and one vertex array in two geometries.
osg::ref_ptr<osg::Node> sharingModel()
{
    // The values set along the way (description, user value, node mask, a switched-off child)
    // differ from the defaults, so a copy that dropped one would serialize differently.
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->setName("root");
    root->addDescription("made by the tests");
    root->setUserValue("weight", 3.5);

    osg::ref_ptr<osg::Geode> shared = meshes({"body", "wheel"});
    osg::ref_ptr<osg::StateSet> state = new osg::StateSet;
    // Each pixel has a colour of its own: (1, 2) gives red 60 and green 120, and the largest
    // value, 3 * 60 = 180, stays within a byte.
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(image(4, 4, [](int x, int y) {
        return Colour(x * 60, y * 60, 200, 255);
    }));
    state->setTextureAttributeAndModes(0, texture.get());
    state->addUniform(new osg::Uniform("tint", osg::Vec4(0.5f, 0.25f, 1.0f, 1.0f)));
    shared->getDrawable(0)->setStateSet(state.get());
    shared->getDrawable(1)->setStateSet(state.get());

    osg::ref_ptr<osg::Geode> other = meshes({"other"});
    // This sharing crosses from one geode to another, so a copy that treats each geode separately
    // would end up with two arrays where the file has one.
    other->getDrawable(0)->asGeometry()->setVertexArray(shared->getDrawable(0)->asGeometry()->getVertexArray());
    other->setNodeMask(0x4);

    osg::ref_ptr<osg::Switch> choice = new osg::Switch;
    choice->setName("choice");
    choice->addChild(shared.get(), true);
    choice->addChild(other.get(), false);
    osg::ref_ptr<osg::MatrixTransform> placed = new osg::MatrixTransform(osg::Matrix::translate(1, 2, 3));
    // The second parent of the same geode; a copy must also have one geode here, not two equal
    // ones.
    placed->addChild(shared.get());
    root->addChild(choice.get());
    root->addChild(placed.get());
    return root;
}

// Writes `node` as .osgt text into a ".counted" file.
bool writeCounted(const QString& path, const osg::Node& node)
{
    // Opened without text mode, so the bytes on disk are those of the string and the size check
    // holds.
    QFile file(path);
    const std::string text = serialized(node);
    return file.open(QIODevice::WriteOnly) && file.write(text.data(), qint64(text.size())) == qint64(text.size());
}

// Gives each test an empty folder and zeroed counts, and takes back what a test changed in the
// process-wide registry.
struct Sharing : ::testing::Test {
    void SetUp() override
    {
        countingReader()->reads.clear();
        ASSERT_TRUE(dir.isValid());
    }
    // Runs after a failed assertion too. A callback or options left in the registry would change
    // the read counts of the tests that follow.
    void TearDown() override
    {
        osgDB::Registry::instance()->setReadFileCallback(nullptr);
        osgDB::Registry::instance()->setOptions(nullptr);
    }
    // Uses EXPECT because ASSERT can only return from a function without a result. The path
    // returned is the one to give to readsOf().
    QString write(const char* name, const osg::Node& node)
    {
        const QString path = dir.filePath(QString::fromLatin1(name));
        EXPECT_TRUE(writeCounted(path, node));
        return path;
    }
    // A file that was never read gets an entry of 0 here.
    int readsOf(const QString& path) { return countingReader()->reads[path.toStdString()]; }
    ScenePtr loadScene(const QByteArray& body)
    {
        return load(writeFile(dir, QStringLiteral("scene.xml"), sceneDocument(body)));
    }
    // Finds models by name only and gives null if there is none; the model without a name must be
    // reached through the graph.
    Model* model(const ScenePtr& scene, const char* name)
    {
        return impl(scene.get())->findChild<Model*>(QString::fromLatin1(name));
    }

    QTemporaryDir dir;
};

// Four models name the file and two reads are expected, so two of the graphs are copies. One model
// is nested and nameless, to show that neither matters for sharing.
TEST_F(Sharing, ModelsOfOneFileReadItTwiceAndEachGetsWhatARead)
{
    const QString file = write("shared.counted", *sharingModel());
    ASSERT_TRUE(writeImage(dir.filePath(QStringLiteral("a.png")), *image(2, 2, [](int, int) {
        return Colour(255, 0, 0, 255);
    })));
    // The first model binds a texture to "body", which changes its own copy only.
    ScenePtr scene = loadScene(
        "<Model Name=\"m1\" Path=\"shared.counted\"><Model.Textures>"
        "<Texture2D Name=\"t\" Path=\"a.png\" TargetMesh=\"body\"/></Model.Textures></Model>"
        "<Model Name=\"m2\" Path=\"shared.counted\"/>"
        "<Group><Model Path=\"shared.counted\"/></Group>"
        "<Model Name=\"m4\" Path=\"shared.counted\"/>");
    // Comes before serializedFile() below, which would make it three.
    EXPECT_EQ(readsOf(file), 2);

    osg::Group* root = scene->getRootGroup();
    ASSERT_EQ(root->getNumChildren(), 4u);
    const osg::Group* anonymousParent = root->getChild(2)->asGroup();
    ASSERT_TRUE(anonymousParent && anonymousParent->getNumChildren() == 1u);
    osg::Node* nodes[] = {model(scene, "m1")->getNode(), model(scene, "m2")->getNode(),
                          const_cast<osg::Node*>(anonymousParent->getChild(0)), model(scene, "m4")->getNode()};
    const std::string fresh = serializedFile(file);
    ASSERT_FALSE(fresh.empty());
    // Shows that the texture really was bound to the first model. Without this, the equality of
    // the others would not prove that they are untouched by it.
    EXPECT_NE(serialized(*nodes[0]), fresh);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(serialized(*nodes[i]), fresh) << "model " << i;

    // Nothing is shared between the models, and the first one's bound texture
    // sits on its own state set.
    for (int a = 0; a < 4; ++a) {
        ASSERT_NE(nodes[a], nullptr);
        // Compares each pair once, six for four models; a single common address means that
        // changing one model could change another.
        const auto mine = objectsOf(nodes[a]);
        for (int b = a + 1; b < 4; ++b) {
            for (const osg::Referenced* object : objectsOf(nodes[b]))
                EXPECT_EQ(mine.count(object), 0u) << "models " << a << " and " << b << " share an object";
        }
    }
}

struct ReadCase {
    const char* name;
    osg::ref_ptr<osg::Node> (*model)();
    void (*host)();  // what the host sets up before the load, or null
    int expectedReads;
};

// The tables hold plain function pointers, whose result type must match exactly, so the geode is
// returned as a node here.
osg::ref_ptr<osg::Node> plainModel()
{
    return meshes({"body"});
}

osg::ref_ptr<osg::Node> animated()
{
    return animatedModel();
}

// The particle system is left empty: its class alone, from outside the core osg library, is what
// the case is about.
osg::ref_ptr<osg::Node> particles()
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(new osgParticle::ParticleSystem);
    return geode;
}

// Each case loads four models of one file, so 2 means that reads were shared and 4 that every
// model had its own. The host lambdas capture nothing, which lets them become function pointers.
const ReadCase readCases[] = {
    {"a plain model is read by two models and copied for the others", plainModel, nullptr, 2},
    {"an animated model has callbacks, which a copy would not rewire", animated, nullptr, 4},
    {"another library's classes are read each time", particles, nullptr, 4},
    {"a host read file callback sees every read", plainModel,
     [] { osgDB::Registry::instance()->setReadFileCallback(new osgDB::ReadFileCallback); }, 4},
    {"a read file callback in the registry's options sees every read", plainModel,
     [] {
         osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
         options->setReadFileCallback(new osgDB::ReadFileCallback);
         osgDB::Registry::instance()->setOptions(options.get());
     },
     4},
    {"an object cache in the registry's options keeps osgDB's own sharing", plainModel,
     [] {
         // Only images are cached, not nodes, so the reader is still called for each model and the
         // count can tell.
         osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
         options->setObjectCacheHint(osgDB::Options::CACHE_IMAGES);
         osgDB::Registry::instance()->setOptions(options.get());
     },
     4},
};

class SharingCases : public Sharing, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SharingCases, ReadsPerFile)
{
    const ReadCase& c = GetParam();
    const QString file = write("m.counted", *c.model());
    // Set up after the file is written and before the load, so that the load already meets the
    // callback or options.
    if (c.host)
        c.host();
    ScenePtr scene = loadScene("<Model Name=\"a\" Path=\"m.counted\"/><Model Name=\"b\" Path=\"m.counted\"/>"
                               "<Model Name=\"c\" Path=\"m.counted\"/><Model Name=\"d\" Path=\"m.counted\"/>");
    EXPECT_EQ(readsOf(file), c.expectedReads);
    const std::string fresh = serializedFile(file);
    // Gathers the root nodes by address: equal text alone would also be found if two models had
    // been given the same node.
    std::set<osg::Node*> distinct;
    for (const char* name : {"a", "b", "c", "d"}) {
        Model* m = model(scene, name);
        ASSERT_TRUE(m && m->getNode()) << name;
        distinct.insert(m->getNode());
        // Animated models carry the library's watchdogs nowhere here, so every
        // node still serializes as the file reads.
        EXPECT_EQ(serialized(*m->getNode()), fresh) << name;
    }
    EXPECT_EQ(distinct.size(), 4u);
}

// Test names may hold only letters, digits and underscores, so other characters are replaced:
// "another library's classes" becomes "another_library_s_classes". Two case names differing only
// in such characters would clash.
INSTANTIATE_TEST_SUITE_P(Model, SharingCases, ::testing::ValuesIn(readCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// Files are told apart by name, and a scaled model is a read of its own name:
// the scale pseudo-loader reads the plain file beneath it.
TEST_F(Sharing, NamesAndScalesAreSharedPerName)
{
    // Both files hold the same graph under different names, so sharing by content instead of by
    // name would show in the counts.
    const QString one = write("one.counted", *plainModel());
    const QString two = write("two.counted", *plainModel());
    QByteArray body;
    for (const char* suffix : {"1", "2", "3"})
        body += QByteArray("<Model Name=\"one") + suffix + "\" Path=\"one.counted\"/>" + "<Model Name=\"two" + suffix +
                "\" Path=\"two.counted\"/>" + "<Model Name=\"scaled" + suffix +
                "\" Path=\"one.counted\" Scale=\"2\"/>";
    ScenePtr scene = loadScene(body);
    // Six models lead to this file, three plain and three scaled. Each kind is read twice and
    // copied for its third model, which makes 2 + 2.
    EXPECT_EQ(readsOf(one), 4);  // twice plain, twice beneath the scale
    EXPECT_EQ(readsOf(two), 2);
    for (const char* name : {"scaled1", "scaled2", "scaled3"}) {
        // The scale arrives as a transform at the top of the model. With three scaled models, the
        // third shows that a copy keeps it.
        osg::MatrixTransform* scaled = dynamic_cast<osg::MatrixTransform*>(model(scene, name)->getNode());
        ASSERT_NE(scaled, nullptr) << name;
        EXPECT_DOUBLE_EQ(scaled->getMatrix().getScale().x(), 2.0) << name;
    }
}

// A file that fails to read fails for every model that names it, read once.
TEST_F(Sharing, AFailedReadIsNotRepeated)
{
    const QString path = dir.filePath(QStringLiteral("broken.counted"));
    // The group's brace is never closed, so the file opens and is counted but gives no node.
    writeFile(dir, QStringLiteral("broken.counted"), "#Ascii Scene\n#Version 161\nosg::Group {");
    ScenePtr scene = loadScene("<Model Name=\"a\" Path=\"broken.counted\"/><Model Name=\"b\" Path=\"broken.counted\"/>"
                               "<Model Name=\"c\" Path=\"broken.counted\"/>");
    // One and not two, as for a good file: the first failure already answers for the other models.
    EXPECT_EQ(readsOf(path), 1);
    for (const char* name : {"a", "b", "c"})
        EXPECT_EQ(model(scene, name)->getNode(), nullptr) << name;
}

// Reads are shared within one load only: the next load reads the file as it
// is then.
TEST_F(Sharing, EachLoadReadsTheFileAnew)
{
    const QString file = write("m.counted", *plainModel());
    const QByteArray body = "<Model Name=\"a\" Path=\"m.counted\"/><Model Name=\"b\" Path=\"m.counted\"/>"
                            "<Model Name=\"c\" Path=\"m.counted\"/>";
    // This scene stays alive through the second load, so its graph can be checked for changes at
    // the end.
    ScenePtr first = loadScene(body);
    EXPECT_EQ(readsOf(file), 2);
    osg::ref_ptr<osg::Group> changed = new osg::Group;
    changed->setName("changed");
    ASSERT_TRUE(writeCounted(file, *changed));
    ScenePtr second = loadScene(body);
    // The counts are not cleared between the loads: two from the first and two from the second.
    EXPECT_EQ(readsOf(file), 4);
    // The third model is the one served by a copy, so this shows that the copy too comes from the
    // new content.
    EXPECT_EQ(model(second, "c")->getNode()->getName(), "changed");
    // The earlier scene keeps the old graph, whose top node has no name.
    EXPECT_EQ(model(first, "c")->getNode()->getName(), "");
}

struct CopyCase {
    const char* name;
    osg::ref_ptr<osg::Node> (*graph)();
    bool exact;
};

// Only the first graph is one that a copy reproduces. The others each bring in one thing that
// rules it out, so a failing case points to the check that missed it.
const CopyCase copyCases[] = {
    {"shared objects, texture, uniform, user value", [] { return sharingModel(); }, true},
    {"a node callback",
     [] {
         osg::ref_ptr<osg::Node> node = plainModel();
         node->setUpdateCallback(new osg::NodeCallback);
         return node;
     },
     false},
    {"a drawable callback",
     [] {
         osg::ref_ptr<osg::Geode> geode = meshes({"body"});
         // The callback sits on the drawable while the geode has none, so looking at the geode
         // alone would miss it.
         geode->getDrawable(0)->setUpdateCallback(new osg::Drawable::UpdateCallback);
         return osg::ref_ptr<osg::Node>(geode);
     },
     false},
    {"a state set callback",
     [] {
         osg::ref_ptr<osg::Node> node = plainModel();
         node->getOrCreateStateSet()->setUpdateCallback(new osg::StateSet::Callback);
         return node;
     },
     false},
    {"a uniform callback",
     [] {
         osg::ref_ptr<osg::Node> node = plainModel();
         osg::ref_ptr<osg::Uniform> uniform = new osg::Uniform("u", 1.0f);
         // Hidden one level deeper, on a uniform inside a state set that has no callback itself.
         uniform->setUpdateCallback(new osg::UniformCallback);
         node->getOrCreateStateSet()->addUniform(uniform.get());
         return node;
     },
     false},
    {"an image stream in a texture",
     [] {
         osg::ref_ptr<osg::Geode> geode = meshes({"body"});
         // An image stream is also an osg::Image, so the texture looks ordinary until the image's
         // real class is examined.
         geode->getDrawable(0)->getOrCreateStateSet()->setTextureAttributeAndModes(
             0, new osg::Texture2D(new osg::ImageStream));
         return osg::ref_ptr<osg::Node>(geode);
     },
     false},
    {"a proxy node",
     [] {
         osg::ref_ptr<osg::Group> group = new osg::Group;
         // Placed below a plain group, so the check has to go down the graph and not stop at the
         // root.
         group->addChild(new osg::ProxyNode);
         return osg::ref_ptr<osg::Node>(group);
     },
     false},
    {"a paged node", [] { return osg::ref_ptr<osg::Node>(new osg::PagedLOD); }, false},
    {"a camera", [] { return osg::ref_ptr<osg::Node>(new osg::Camera); }, false},
    {"another library's drawable", [] { return particles(); }, false},
    {"user data that is no osg::Object",
     [] {
         osg::ref_ptr<osg::Node> node = plainModel();
         // A bare osg::Referenced has no clone method, so a copied node could only point to the
         // same object.
         node->setUserData(new osg::Referenced);
         return node;
     },
     false},
};

TEST(ModelReadCache, CopiesExactlyOnlyWhatACopyReproduces)
{
    for (const CopyCase& c : copyCases) {
        SCOPED_TRACE(c.name);
        // The temporary reference lasts until the call returns, so the graph exists for as long as
        // the raw pointer is used.
        EXPECT_EQ(ModelReadCache::copiesExactly(c.graph().get()), c.exact);
    }
    // A null graph, such as a failed read gives, is answered with false.
    EXPECT_FALSE(ModelReadCache::copiesExactly(nullptr));
}

}  // namespace
