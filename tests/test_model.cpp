// Model elements: reading through osgDB (with the scale pseudo-loader), broken
// files, texture binding by mesh name, controls on the node, and copies.

#include "audioplayer.h"
#include "autostop.h"
#include "interactionsupport.h"
#include "keytrigger.h"
#include "mediafixtures.h"
#include "model.h"
#include "osgscene.h"
#include "testsupport.h"
#include "texture.h"

#include <QLocale>
#include <QProcess>
#include <QStringList>

#include <osg/Geode>
#include <osg/Material>
#include <osg/MatrixTransform>
#include <osgDB/Callbacks>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgGA/EventVisitor>
#include <osgGA/GUIEventAdapter>

#include <clocale>
#include <cstdlib>

#include <gtest/gtest.h>

using namespace testsupport;
using namespace mediafixtures;

namespace {

// Records the names and options of the node reads that reach the registry.
class RecordingReads : public osgDB::ReadFileCallback {
public:
    // Notes the request and then lets the base class do the real read, so models still load while
    // they are recorded. A loader that reads an inner file through osgDB comes back through here,
    // so one load may add several names; the first is the one the caller asked for.
    osgDB::ReaderWriter::ReadResult readNode(const std::string& name, const osgDB::Options* options) override
    {
        names << QString::fromStdString(name);
        lastOptions = options;
        return osgDB::ReadFileCallback::readNode(name, options);
    }
    QStringList names;
    // Kept for comparing addresses only and not owned here. It shows the options of the latest
    // read; a caller that compares it must hold its own reference to the object it expects.
    const osgDB::Options* lastOptions = nullptr;
};

// A temporary directory and the scene loaded from it. The scene is declared after the directory,
// so it is destroyed first and its files still exist while it goes.
struct Loaded {
    QTemporaryDir dir;
    ScenePtr scene;

    // Writes the body as scene.xml into the directory and loads it. Relative paths in the body
    // therefore name files placed there with path(), and such files have to be written before this
    // call.
    void loadBody(const QByteArray& body)
    {
        scene = load(writeFile(dir, QStringLiteral("scene.xml"), sceneDocument(body)));
    }
    // Looks through all descendants of the scene by object name and gives null when no model bears
    // it. A scene must have been loaded first.
    Model* model(const char* name) { return impl(scene.get())->findChild<Model*>(QString::fromLatin1(name)); }
    QString path(const char* relative) { return dir.filePath(QString::fromLatin1(relative)); }
};

// Maps the option names used in the scene text to OpenSceneGraph's copy flags, so that a test can
// make the same clone itself. A name other than the two deep ones counts as a shallow copy.
unsigned copyOption(const char* option)
{
    const QString o = QString::fromLatin1(option);
    if (o == QLatin1String("DEEP_COPY_OBJECTS"))
        return osg::CopyOp::DEEP_COPY_OBJECTS;
    if (o == QLatin1String("DEEP_COPY_ALL"))
        return osg::CopyOp::DEEP_COPY_ALL;
    return osg::CopyOp::SHALLOW_COPY;
}

// Callbacks of one kind form a singly linked list through getNestedCallback(). A null head, a node
// without such callbacks, gives 0.
int chainLength(osg::Callback* head)
{
    int n = 0;
    for (osg::Callback* c = head; c; c = c->getNestedCallback())
        ++n;
    return n;
}

// Counts the callbacks in the chain that are a T or derived from it. Compared with chainLength, it
// tells whether anything else hangs in the same chain.
template <class T>
int countInChain(osg::Callback* head)
{
    int n = 0;
    for (osg::Callback* c = head; c; c = c->getNestedCallback())
        n += dynamic_cast<T*>(c) ? 1 : 0;
    return n;
}

// Compares by identity: a clone of the wanted callback does not count as found, which is what
// separates a shared callback from a copied one.
bool inChain(osg::Callback* head, osg::Callback* wanted)
{
    for (osg::Callback* c = head; c; c = c->getNestedCallback()) {
        if (c == wanted)
            return true;
    }
    return false;
}

// One scale attribute with the file name and the transform it must lead to. A null attribute
// leaves Scale out of the element, while an empty string writes Scale="" into it; both must give
// the plain path.
struct ScaleCase {
    const char* name;
    const char* scaleAttribute;  // null: no attribute
    const char* suffix;          // expected after the model's path
    double factor;               // expected scale, 0 for no transform
};

// The factor goes into the file name with six significant digits, and the transform is built from
// that name. So 1234567 becomes 1.23457e+06 and the expected factor is 1234570, not the number
// written in the scene. Text that does not convert falls back to 1 and still gets a suffix, unlike
// an absent or empty attribute.
const ScaleCase scaleCases[] = {
    {"no scale", nullptr, "", 0},
    {"empty scale", "", "", 0},
    {"integer", "2", ".(2,2,2).scale", 2},
    {"fraction", "0.5", ".(0.5,0.5,0.5).scale", 0.5},
    {"single precision value keeps six digits", "0.1", ".(0.1,0.1,0.1).scale", 0.1},
    {"large value in exponent form", "1234567", ".(1.23457e+06,1.23457e+06,1.23457e+06).scale", 1234570},
    {"not a number", "abc", ".(1,1,1).scale", 1},
    {"decimal comma does not convert", "0,5", ".(1,1,1).scale", 1},
    {"infinity counts as not a number", "inf", ".(1,1,1).scale", 1},
};

// Puts a recording callback into osgDB's registry for the length of one test, so that the names
// and options a model hands to osgDB can be compared with what was expected.
class ModelReading : public ::testing::Test {
protected:
    void SetUp() override
    {
        reads = new RecordingReads;
        osgDB::Registry::instance()->setReadFileCallback(reads.get());
    }
    // The registry belongs to the whole process; left in place, the recorder would also receive
    // the reads of later tests.
    void TearDown() override { osgDB::Registry::instance()->setReadFileCallback(nullptr); }

    // Runs one case from file to node: writes a model, loads a scene that names it, then checks
    // the first name read and the transform that came out. A failed ASSERT leaves only this
    // function, so the caller's loop goes on with the next case.
    void checkScale(const ScaleCase& c)
    {
        SCOPED_TRACE(c.name);
        Loaded l;
        ASSERT_TRUE(writeModel(l.path("models/car.osgt"), *meshes({"body"})));
        QByteArray body = "<Model Name=\"m\" Path=\"models/car.osgt\"";
        if (c.scaleAttribute)
            body += " Scale=\"" + QByteArray(c.scaleAttribute) + "\"";
        // The recorder lives through all cases of a test; without clearing, first() below would
        // still give the name from the first case.
        reads->names.clear();
        l.loadBody(body + "/>");
        ASSERT_FALSE(reads->names.isEmpty());
        EXPECT_EQ(reads->names.first(), l.path("models/car.osgt") + QString::fromLatin1(c.suffix));
        osg::Node* node = l.model("m")->getNode();
        ASSERT_NE(node, nullptr);
        // Zero stands for "no transform": the node must then be the geode as it was written, with
        // nothing wrapped around it.
        if (c.factor == 0) {
            EXPECT_STREQ(node->className(), "Geode");
            return;
        }
        auto* transform = dynamic_cast<osg::MatrixTransform*>(node);
        ASSERT_NE(transform, nullptr);
        // The three diagonal elements are the scale along x, y and z. The tolerance is relative:
        // for 1234570 it is about 1.2, tight enough to tell the rounded factor from the unrounded
        // 1234567, which is 3 away.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(transform->getMatrix()(i, i), c.factor, c.factor * 1e-6);
    }

    // Shared with the registry; this reference keeps the recorder readable for the test.
    osg::ref_ptr<RecordingReads> reads;
};

}  // namespace

TEST_F(ModelReading, PathAndScaleNameTheFileForOsgDB)
{
    for (const ScaleCase& c : scaleCases)
        checkScale(c);
}

TEST_F(ModelReading, ReadsWithTheRegistrysGlobalOptions)
{
    // A new object that nothing else uses, so finding its address in the recorder shows that the
    // model passed on the registry's own options and not a default or a copy.
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    // Held by a counted reference, because setOptions makes the registry let go of the options it
    // had and they are put back below.
    osg::ref_ptr<osgDB::Options> previous = osgDB::Registry::instance()->getOptions();
    osgDB::Registry::instance()->setOptions(options.get());
    Loaded l;
    ASSERT_TRUE(writeModel(l.path("m.osgt"), *meshes({"body"})));
    l.loadBody("<Model Name=\"m\" Path=\"m.osgt\"/>");
    osgDB::Registry::instance()->setOptions(previous.get());
    EXPECT_EQ(reads->lastOptions, options.get());
    EXPECT_NE(l.model("m")->getNode(), nullptr);
}

// Neither Qt's default locale nor the C library's numeric locale may turn the
// point of a scale factor into a comma, on either side of the file name.
TEST_F(ModelReading, ScaleIsLocaleIndependent)
{
    QTemporaryDir locales;
    // Builds a German locale in a temporary directory, so the test does not depend on the locales
    // installed. The result is non-zero when localedef fails and also when it cannot be started;
    // both lead to the check with Qt's locale alone.
    const int built = QProcess::execute(QStringLiteral("localedef"),
                                        {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                                         QStringLiteral("UTF-8"), locales.filePath(QStringLiteral("de_DE.UTF-8"))});
    // A default-constructed QLocale takes the current default, so it has to be made before the
    // default is changed.
    const QLocale previousDefault;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    ASSERT_EQ(QLocale().decimalPoint(), QLatin1Char(','));
    bool numericSet = false;
    if (built == 0) {
        // The C library looks for locales in the directory LOCPATH names, so the variable has to
        // be set before setlocale is called.
        qputenv("LOCPATH", QFile::encodeName(locales.path()));
        // setlocale returns null and leaves the locale alone when it cannot load the one named;
        // the flag then keeps the comma checks below from running.
        numericSet = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    }
    if (numericSet) {
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    }

    // The same table must hold unchanged. With a decimal comma in force, 0.5 could be written as
    // 0,5 and break the comma-separated triple in the file name, and the case "0,5" could convert
    // to 0.5 where 1 is expected.
    for (const ScaleCase& c : scaleCases)
        checkScale(c);
    if (numericSet) {  // the process keeps its locale
        EXPECT_STREQ(std::localeconv()->decimal_point, ",");
    }

    // Locale, environment variable and Qt's default all belong to the process, so they are reset
    // here for the tests that run after this one.
    std::setlocale(LC_NUMERIC, "C");
    qunsetenv("LOCPATH");
    QLocale::setDefault(previousDefault);
    // Skipping comes last: the cases have already run with Qt's German default, and the skip only
    // reports that the C library's half was not covered.
    if (!numericSet)
        GTEST_SKIP() << "no German C locale could be built; checked with Qt's default locale only";
}

TEST(Model, TypesAndEmptyPath)
{
    Loaded l;
    // Without a path the element still exists as an object and can be found by name, but it has no
    // node and adds nothing to the root group.
    l.loadBody("<Model Name=\"m\"/>");
    Model* model = l.model("m");
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->getType(), QStringLiteral("Model"));
    EXPECT_EQ(model->getTypeDescendants(), QStringLiteral("None"));
    EXPECT_EQ(model->getNode(), nullptr);
    EXPECT_EQ(l.scene->getRootGroup()->getNumChildren(), 0u);
}

// Broken input gives a model without a node, and nothing is attached.
TEST(Model, UnreadableFilesGiveNoNode)
{
    QTemporaryDir source;
    const QString good = source.filePath(QStringLiteral("good.osgt"));
    ASSERT_TRUE(writeModel(good, *meshes({"body", "wheel"})));
    QFile file(good);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The text of a valid model is the raw material for the truncated cases and for the one with
    // an unknown extension, so these fail for the damage or the name alone and not for other
    // contents.
    const QByteArray text = file.readAll();
    const QString png = source.filePath(QStringLiteral("i.png"));
    ASSERT_TRUE(writeSolidImage(png, 8, 8));
    QFile pngFile(png);
    ASSERT_TRUE(pngFile.open(QIODevice::ReadOnly));
    const QByteArray pngBytes = pngFile.readAll();

    // Null and empty contents differ here: QByteArray() means that no file is written at all,
    // QByteArray("") that an empty one is. The cases with a scale go through the pseudo-loader,
    // where a failure of the inner file must also end in no node.
    const struct {
        const char* name;
        const char* file;
        QByteArray contents;
        const char* scale;
    } cases[] = {
        {"missing file", "none.osgt", QByteArray(), nullptr},
        {"missing file behind the scale suffix", "none.osgt", QByteArray(), "2"},
        {"empty file", "m.osgt", QByteArray(""), nullptr},
        {"truncated at a third", "m.osgt", text.left(text.size() / 3), nullptr},
        {"truncated near the end", "m.osgt", text.left(text.size() - 8), "2"},
        {"garbage", "m.osgt", QByteArray("#Ascii Scene\n{ } } osg::Geode { UniqueID -7 {{{\n"), nullptr},
        {"image bytes in a model file", "m.osgt", pngBytes, nullptr},
        {"an image instead of a model", "m.png", pngBytes, nullptr},
        {"unknown extension", "m.nothing", text, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l;
        if (!c.contents.isNull())
            writeFile(l.dir, QString::fromLatin1(c.file), c.contents);
        QByteArray body = "<Model Name=\"m\" Path=\"" + QByteArray(c.file) + "\"";
        if (c.scale)
            body += " Scale=\"" + QByteArray(c.scale) + "\"";
        // Each case also carries a trigger, a texture and an animation, so that the parts that
        // would be attached to the node or work on it meet a model without one.
        body += "><Model.SetTriggers><KeyTrigger Name=\"k\" Key=\"KEY_A\"/></Model.SetTriggers>"
                "<Model.Textures><Texture2D Name=\"t\" TargetMesh=\"body\"/></Model.Textures>"
                "<Model.Animation><AnimationManager Name=\"a\"/></Model.Animation></Model>";
        l.loadBody(body);
        Model* model = l.model("m");
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->getNode(), nullptr);
        // The trigger object is created even though there is no node to hang it on, whereas the
        // animation manager is not created at all.
        EXPECT_NE(model->findChild<KeyTrigger*>(QStringLiteral("k")), nullptr);
        EXPECT_EQ(model->findChild<QObject*>(QStringLiteral("a")), nullptr);
        EXPECT_EQ(l.scene->getRootGroup()->getNumChildren(), 0u);
    }
}

// Which texture lands on which unit of which drawable, written as
// "mesh=[t0,-,t2]" per drawable in graph order ("-" for a unit that advanced
// without a texture, "''" for the unnamed drawable). The model is a group
// "car" of two geodes: "front" with the drawables A, B and an unnamed one, and
// "B" with a second A.
TEST(Model, TexturesBindByMeshName)
{
    // Units are counted for each drawable and not along the list of textures. In the first case t0
    // and t2 target A and t1 targets B, so A holds t0 on unit 0 and t2 on unit 1, while B has t1
    // on its own unit 0.
    const struct {
        const char* name;
        QByteArray textures;
        const char* expected;
    } cases[] = {
        {"one texture per matching mesh, units in list order",
         "<Model.Textures><Texture2D Name=\"t0\" Path=\"a.png\" TargetMesh=\"A\"/>"
         "<Texture2D Name=\"t1\" Path=\"a.png\" TargetMesh=\"B\"/>"
         "<Texture2D Name=\"t2\" Path=\"a.png\" TargetMesh=\"A\"/></Model.Textures>",
         "A=[t0,t2] B=[t1] ''=[] A=[t0,t2]"},
        {"a texture without an image still takes its unit",
         "<Model.Textures><Texture2D Name=\"t0\" TargetMesh=\"A\"/>"
         "<Texture2D Name=\"t1\" Path=\"missing.png\" TargetMesh=\"A\"/>"
         "<Texture2D Name=\"t2\" Path=\"a.png\" TargetMesh=\"A\"/></Model.Textures>",
         "A=[-,-,t2] B=[] ''=[] A=[-,-,t2]"},
        {"a target that names no mesh binds nothing",
         "<Model.Textures><Texture2D Name=\"t0\" Path=\"a.png\" TargetMesh=\"Z\"/>"
         "<Texture2D Name=\"t1\" Path=\"a.png\" TargetMesh=\"a\"/></Model.Textures>",
         "A=[] B=[] ''=[] A=[]"},
        {"an empty target matches the unnamed drawable only",
         "<Model.Textures><Texture2D Name=\"t0\" Path=\"a.png\"/></Model.Textures>",
         "A=[] B=[] ''=[t0] A=[]"},
        {"two blocks, first block first",
         "<Model.Textures><Texture2D Name=\"t0\" Path=\"a.png\" TargetMesh=\"B\"/></Model.Textures>"
         "<Model.Textures><Texture2D Name=\"t1\" Path=\"a.png\" TargetMesh=\"B\"/></Model.Textures>",
         "A=[] B=[t0,t1] ''=[] A=[]"},
        {"blocks of another owner or shape are not textures",
         "<ImageSurface.Textures><Texture2D Name=\"t0\" Path=\"a.png\" "
         "TargetMesh=\"A\"/></ImageSurface.Textures>"
         "<Model.Textures.Extra><Texture2D Name=\"t1\" Path=\"a.png\" "
         "TargetMesh=\"A\"/></Model.Textures.Extra>"
         "<Model.textures><Texture2D Name=\"t2\" Path=\"a.png\" TargetMesh=\"A\"/></Model.textures>"
         "<Model.Textures><texture2D Name=\"t3\" Path=\"a.png\" TargetMesh=\"A\"/><!-- c -->"
         "<Texture2D Name=\"t4\" Path=\"a.png\" TargetMesh=\"A\"/></Model.Textures>",
         "A=[t4] B=[] ''=[] A=[t4]"},
        {"a target no drawable bears reaches the drawables below the node that bears it",
         "<Model.Textures><Texture2D Name=\"t0\" Path=\"a.png\" TargetMesh=\"front\"/></Model.Textures>",
         "A=[t0] B=[t0] ''=[t0] A=[]"},
        {"the root's name reaches every drawable",
         "<Model.Textures><Texture2D Name=\"t0\" Path=\"a.png\" TargetMesh=\"car\"/></Model.Textures>",
         "A=[t0] B=[t0] ''=[t0] A=[t0]"},
        {"a drawable's name wins over a node's",
         "<Model.Textures><Texture2D Name=\"t0\" Path=\"a.png\" TargetMesh=\"B\"/></Model.Textures>",
         "A=[] B=[t0] ''=[] A=[]"},
        {"drawable and node names share the units in list order",
         "<Model.Textures><Texture2D Name=\"t0\" Path=\"a.png\" TargetMesh=\"A\"/>"
         "<Texture2D Name=\"t1\" Path=\"a.png\" TargetMesh=\"front\"/></Model.Textures>",
         "A=[t0,t1] B=[t1] ''=[t1] A=[t0]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l;
        // Only a.png is written; missing.png in the table names a file that does not exist, which
        // makes a texture without an image.
        ASSERT_TRUE(writeSolidImage(l.path("a.png"), 4, 4));
        osg::ref_ptr<osg::Group> root = new osg::Group;
        root->setName("car");
        // The names are chosen to collide: "A" is borne by a drawable in each geode, and "B" by a
        // drawable here and by the second geode. That is how the cases tell a match on a drawable
        // from one on a node above it.
        osg::ref_ptr<osg::Geode> front = meshes({"A", "B", ""});
        front->setName("front");
        osg::ref_ptr<osg::Geode> back = meshes({"A"});
        back->setName("B");
        root->addChild(front.get());
        root->addChild(back.get());
        ASSERT_TRUE(writeModel(l.path("m.osgt"), *root));
        l.loadBody("<Model Name=\"m\" Path=\"m.osgt\">" + c.textures + "</Model>");
        Model* model = l.model("m");
        ASSERT_NE(model, nullptr);
        ASSERT_NE(model->getNode(), nullptr);

        // Drawables know only the OSG attribute, so this leads from it back to the name of the
        // element that made it.
        QMap<const osg::StateAttribute*, QString> names;
        for (Texture* t : model->findChildren<Texture*>()) {
            // A texture without an image has no attribute; entering it would file its name under
            // the null pointer.
            if (t->getTextureAttribute())
                names.insert(t->getTextureAttribute(), t->objectName());
        }
        QStringList drawables;
        osg::Group* group = model->getNode()->asGroup();
        for (unsigned g = 0; g < group->getNumChildren(); ++g) {
            osg::Geode* geode = group->getChild(g)->asGeode();
            for (unsigned d = 0; d < geode->getNumDrawables(); ++d) {
                const osg::Drawable* drawable = geode->getDrawable(d);
                const osg::StateSet* state = drawable->getStateSet();
                QStringList units;
                // The list reaches up to the highest unit in use, with empty places for units
                // skipped before it. A size of 3 with only t2 set comes out as [-,-,t2]. A
                // drawable without a state set counts as having no units.
                const unsigned count = state ? unsigned(state->getTextureAttributeList().size()) : 0u;
                for (unsigned u = 0; u < count; ++u) {
                    const osg::StateAttribute* a = state->getTextureAttribute(u, osg::StateAttribute::TEXTURE);
                    // A "?" stands for an attribute that belongs to none of the model's textures,
                    // such as one shared from elsewhere; it matches no expected text and so fails
                    // the case.
                    units << (a ? names.value(a, QStringLiteral("?")) : QStringLiteral("-"));
                }
                const QString mesh = drawable->getName().empty() ? QStringLiteral("''")
                                                                  : QString::fromStdString(drawable->getName());
                drawables << mesh + QLatin1String("=[") + units.join(QLatin1Char(',')) + QLatin1Char(']');
            }
        }
        EXPECT_EQ(drawables.join(QLatin1Char(' ')), QString::fromLatin1(c.expected));
    }
}

// Model files share state sets between drawables, and between a drawable and
// the node above it. A texture for one mesh stays on that mesh: a matched
// drawable whose state set has other users gets a copy of its own first,
// which keeps what the shared one held (here its material); a state set that
// only its drawable uses is kept as it is. The file is a geode "front" with
// the drawables A and B.
TEST(Model, ATextureForOneMeshStaysOnThatMesh)
{
    // Who uses the state set of A in the file: A alone, A and B, or A, B and the geode. With Own,
    // B has no state set at all.
    enum Sharing { Own, Drawables, DrawableAndGeode };
    const struct {
        const char* name;
        Sharing sharing;
        QByteArray textures;
        const char* expected;  // per drawable, then the geode's textures
    } cases[] = {
        {"two meshes share a state set", Drawables,
         "<Model.Textures><Texture2D Name=\"t0\" Path=\"a.png\" TargetMesh=\"A\"/></Model.Textures>",
         "A=[t0] B=[] front=[]"},
        {"both meshes of a shared state set take textures", Drawables,
         "<Model.Textures><Texture2D Name=\"t0\" Path=\"a.png\" TargetMesh=\"A\"/>"
         "<Texture2D Name=\"t1\" Path=\"a.png\" TargetMesh=\"B\"/></Model.Textures>",
         "A=[t0] B=[t1] front=[]"},
        {"a mesh shares its state set with its geode", DrawableAndGeode,
         "<Model.Textures><Texture2D Name=\"t0\" Path=\"a.png\" TargetMesh=\"A\"/></Model.Textures>",
         "A=[t0] B=[] front=[]"},
        {"the geode's name reaches both meshes of a shared state set", Drawables,
         "<Model.Textures><Texture2D Name=\"t0\" Path=\"a.png\" TargetMesh=\"front\"/></Model.Textures>",
         "A=[t0] B=[t0] front=[]"},
        {"state sets of their own", Own,
         "<Model.Textures><Texture2D Name=\"t0\" Path=\"a.png\" TargetMesh=\"A\"/></Model.Textures>",
         "A=[t0] B=[] front=[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l;
        ASSERT_TRUE(writeSolidImage(l.path("a.png"), 4, 4));
        osg::ref_ptr<osg::Geode> front = meshes({"A", "B"});
        front->setName("front");
        osg::StateSet* shared = front->getDrawable(0)->getOrCreateStateSet();
        // The material marks the contents of the state set: wherever it is found after loading,
        // that state set is the one from the file or a copy that kept what it held.
        shared->setAttributeAndModes(new osg::Material, osg::StateAttribute::ON);
        if (c.sharing != Own)
            front->getDrawable(1)->setStateSet(shared);
        if (c.sharing == DrawableAndGeode)
            front->setStateSet(shared);
        ASSERT_TRUE(writeModel(l.path("m.osgt"), *front));
        {
            // The file keeps the sharing.
            osg::ref_ptr<osg::Node> read = osgDB::readNodeFile(l.path("m.osgt").toStdString());
            // Reads the file without a Model to confirm what the case starts from. If the writer
            // or the reader split the shared state set, the case would pass without testing
            // anything. The parents are the users of the set: 1 for A alone, 2 with B, 3 with the
            // geode as well.
            ASSERT_TRUE(read.valid() && read->asGeode());
            EXPECT_EQ(read->asGeode()->getDrawable(0)->getStateSet()->getNumParents(),
                      c.sharing == Own         ? 1u
                      : c.sharing == Drawables ? 2u
                                               : 3u);
        }
        l.loadBody("<Model Name=\"m\" Path=\"m.osgt\">" + c.textures + "</Model>");
        Model* model = l.model("m");
        ASSERT_NE(model, nullptr);
        osg::Geode* geode = model->getNode() ? model->getNode()->asGeode() : nullptr;
        ASSERT_NE(geode, nullptr);

        QMap<const osg::StateAttribute*, QString> names;
        // Each texture in these cases has the image a.png, so an attribute is expected for each
        // and there is no check for null.
        for (Texture* t : model->findChildren<Texture*>())
            names.insert(t->getTextureAttribute(), t->objectName());
        // Writes the units of one state set as in the test above, for drawables and the geode
        // alike. No state set gives "[]", the same as one without textures.
        const auto units = [&names](const osg::StateSet* state) {
            QStringList list;
            const unsigned count = state ? unsigned(state->getTextureAttributeList().size()) : 0u;
            for (unsigned u = 0; u < count; ++u) {
                const osg::StateAttribute* a = state->getTextureAttribute(u, osg::StateAttribute::TEXTURE);
                list << (a ? names.value(a, QStringLiteral("?")) : QStringLiteral("-"));
            }
            return QLatin1Char('[') + list.join(QLatin1Char(',')) + QLatin1Char(']');
        };
        // The geode comes last and must stay empty even when its own name is the target: the
        // texture goes to the drawables below it, not onto the node.
        QStringList seen;
        for (unsigned d = 0; d < geode->getNumDrawables(); ++d)
            seen << QString::fromStdString(geode->getDrawable(d)->getName()) + QLatin1Char('=') +
                        units(geode->getDrawable(d)->getStateSet());
        seen << QStringLiteral("front=") + units(geode->getStateSet());
        EXPECT_EQ(seen.join(QLatin1Char(' ')), QString::fromLatin1(c.expected));

        // Every state set still holds the one material, shared as the file had it.
        const osg::StateAttribute* material =
            geode->getDrawable(0)->getStateSet()->getAttribute(osg::StateAttribute::MATERIAL);
        ASSERT_NE(material, nullptr);
        for (unsigned d = 0; d < geode->getNumDrawables(); ++d) {
            // With Own only A had the material, and B may have no state set to ask, so B is left
            // out there.
            if (c.sharing != Own || d == 0) {
                // Equal addresses, not just equal values: the copy made for a drawable is a
                // shallow one that goes on sharing the attributes.
                EXPECT_EQ(geode->getDrawable(d)->getStateSet()->getAttribute(osg::StateAttribute::MATERIAL),
                          material);
            }
        }
        // Only a drawable that takes a texture gets a state set of its own, and
        // only where the one it had was shared.
        const osg::StateSet* a = geode->getDrawable(0)->getStateSet();
        const osg::StateSet* b = geode->getDrawable(1)->getStateSet();
        // A takes a texture in every case, so its state set must end with A as its only user,
        // whether it began that way or was copied.
        EXPECT_EQ(a->getNumParents(), 1u);
        if (c.sharing == DrawableAndGeode) {
            // B takes no texture here, so B and the geode keep the set from the file: of its three
            // users only A has left, which leaves two.
            EXPECT_EQ(geode->getStateSet(), b);
            EXPECT_EQ(b->getNumParents(), 2u);
        }
    }
}

// OpenSceneGraph's OBJ reader names each object's geode and leaves its
// geometry unnamed: the object's name reaches the geometry.
TEST(Model, ObjObjectsAreTexturedByTheirNames)
{
    Loaded l;
    ASSERT_TRUE(writeSolidImage(l.path("a.png"), 4, 4));
    // Vertex numbers in an OBJ file run through the whole file, so the second object's face can
    // use vertices 1 and 2 of the first together with its own vertex 4. Both objects need a face
    // to have any geometry.
    writeFile(l.dir, QStringLiteral("box.obj"),
              "o lid\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\no handle\nv 0 0 1\nf 1 2 4\n");
    l.loadBody(
        "<Model Name=\"m\" Path=\"box.obj\"><Model.Textures>"
        "<Texture2D Name=\"t\" Path=\"a.png\" TargetMesh=\"lid\"/></Model.Textures></Model>");
    Model* model = l.model("m");
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->getNode(), nullptr);
    const osg::StateAttribute* texture =
        model->findChild<Texture*>(QStringLiteral("t"))->getTextureAttribute();
    ASSERT_NE(texture, nullptr);
    QStringList seen;
    osg::Group* group = model->getNode()->asGroup();
    ASSERT_NE(group, nullptr);
    for (unsigned g = 0; g < group->getNumChildren(); ++g) {
        osg::Geode* geode = group->getChild(g)->asGeode();
        ASSERT_NE(geode, nullptr);
        // One geometry for each object, so looking at the first drawable below covers the geode.
        ASSERT_EQ(geode->getNumDrawables(), 1u);
        const osg::StateSet* state = geode->getDrawable(0)->getStateSet();
        // Comparing with this very attribute on unit 0 leaves out any texture the reader itself
        // might have set.
        const bool textured = state && state->getTextureAttribute(0, osg::StateAttribute::TEXTURE) == texture;
        seen << QString::fromStdString(geode->getName()) +
                    (textured ? QStringLiteral("=t") : QStringLiteral("=-"));
    }
    // Sorted so that the result does not depend on the order in which the reader adds the objects.
    seen.sort();
    EXPECT_EQ(seen, (QStringList{QStringLiteral("handle=-"), QStringLiteral("lid=t")}));
}

// Triggers become event callbacks; audio players get a watchdog among the
// update callbacks and video textures one among the cull callbacks.
TEST(Model, ControlsHangOnTheModelsNode)
{
    Loaded l;
    ASSERT_TRUE(writeModel(l.path("m.osgt"), *meshes({"A"})));
    // The empty audio path and the movie without a path keep sound and video files out of the
    // test; the watchdogs are expected all the same. The still texture is there to show that an
    // ordinary texture adds none.
    l.loadBody(
        "<Model Name=\"m\" Path=\"m.osgt\">"
        "<Model.SetTriggers><KeyTrigger Name=\"k1\" Key=\"KEY_A\"/><KeyTrigger Name=\"k2\" Key=\"KEY_B\"/>"
        "</Model.SetTriggers>"
        "<Model.SetResources><AudioPlayer Name=\"p\" Path=\"\"/></Model.SetResources>"
        "<Model.Textures><Texture2D Name=\"still\" TargetMesh=\"A\"/><VideoTexture Name=\"movie\"/>"
        "</Model.Textures></Model>");
    Model* model = l.model("m");
    ASSERT_NE(model, nullptr);
    osg::Node* node = model->getNode();
    ASSERT_NE(node, nullptr);
    // Triggers hang in the order of the list: k1 is the head of the chain and k2 is nested in it.
    EXPECT_EQ(node->getEventCallback(), static_cast<osg::Callback*>(model->findChild<KeyTrigger*>("k1")));
    EXPECT_EQ(node->getEventCallback()->getNestedCallback(),
              static_cast<osg::Callback*>(model->findChild<KeyTrigger*>("k2")));
    EXPECT_EQ(chainLength(node->getEventCallback()), 2);
    // One watchdog and a chain of length one together mean that nothing else was added. The same
    // pair of checks follows for the cull callbacks.
    EXPECT_EQ(countInChain<AutoStop>(node->getUpdateCallback()), 1);
    EXPECT_EQ(chainLength(node->getUpdateCallback()), 1);
    EXPECT_EQ(countInChain<AutoStop>(node->getCullCallback()), 1);
    EXPECT_EQ(chainLength(node->getCullCallback()), 1);

    int pressed = 0;
    QObject::connect(model->findChild<KeyTrigger*>("k2"), &KeyTrigger::keyDown, [&pressed] { ++pressed; });
    // The key goes in at the root group, so it reaches k2 only if the model's node is attached to
    // the scene and k1, which waits for another key, lets the event pass on down the chain.
    pressKey(l.scene->getRootGroup(), 'b');
    EXPECT_EQ(pressed, 1);

    // The model's node drops its triggers when the model goes; the watchdogs
    // stay with the node.
    osg::ref_ptr<osg::Node> kept = node;
    // The extra reference above keeps the node alive past the end of the scene and its model, so
    // its chains can still be looked at.
    l.scene.reset();
    EXPECT_EQ(kept->getEventCallback(), nullptr);
    EXPECT_EQ(countInChain<AutoStop>(kept->getUpdateCallback()), 1);
    EXPECT_EQ(countInChain<AutoStop>(kept->getCullCallback()), 1);
}

TEST(Model, CopiesCloneTheSourceNode)
{
    // The expected class is that of the source's node, because the copy is a clone of it. With a
    // null class the loop stops early and childrenShared is not looked at.
    const struct {
        const char* name;
        const char* source;  // element named "src"
        const char* option;
        const char* sourceClass;  // class of the copy's node, null for no node
        bool childrenShared;
    } cases[] = {
        {"shallow copy shares the children", "<Model Name=\"src\" Path=\"m.osgt\"/>", "SHALLOW_COPY", "Group", true},
        {"object copy shares the children", "<Model Name=\"src\" Path=\"m.osgt\"/>", "DEEP_COPY_OBJECTS", "Group",
         true},
        {"deep copy has children of its own", "<Model Name=\"src\" Path=\"m.osgt\"/>", "DEEP_COPY_ALL", "Group",
         false},
        {"a scaled source gives a scaled copy", "<Model Name=\"src\" Path=\"m.osgt\" Scale=\"3\"/>",
         "DEEP_COPY_ALL", "MatrixTransform", false},
        {"an image surface can be copied", "<ImageSurface Name=\"src\"/>", "SHALLOW_COPY", "MatrixTransform", true},
        {"a source without a node gives no node", "<Model Name=\"src\"/>", "DEEP_COPY_ALL", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l;
        osg::ref_ptr<osg::Group> root = new osg::Group;
        // The geode sits below a group so that the clone has a child whose sharing can be told
        // from its address.
        root->addChild(meshes({"A"}).get());
        ASSERT_TRUE(writeModel(l.path("m.osgt"), *root));
        // A readable model with a geode at its root, so a copy that wrongly read its own path
        // would show up by its class or, through its scale of 2, by its matrix instead of failing
        // to load.
        ASSERT_TRUE(writeModel(l.path("other.osgt"), *meshes({"other"})));
        // The copy's own "Path", "Scale" and animations are not read.
        l.loadBody(QByteArray(c.source) + "<Model Name=\"copy\" Path=\"other.osgt\" Scale=\"2\" Copy=\"{Name=src, Option=" +
                   c.option + "}\"><Model.Animation><AnimationManager Name=\"a\"/></Model.Animation></Model>");
        // The source is an ImageSurface in one case, so it is looked up as a general element and
        // not as a Model.
        OSGElement* source = OSGElement::findElement(impl(l.scene.get()), QStringLiteral("src"));
        Model* copy = l.model("copy");
        ASSERT_NE(source, nullptr);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->findChild<QObject*>(QStringLiteral("a")), nullptr);
        if (!c.sourceClass) {
            EXPECT_EQ(copy->getNode(), nullptr);
            continue;
        }
        osg::Group* copyNode = copy->getNode() ? copy->getNode()->asGroup() : nullptr;
        osg::Group* sourceNode = source->getNode()->asGroup();
        ASSERT_NE(copyNode, nullptr);
        EXPECT_NE(copyNode, sourceNode);
        EXPECT_STREQ(copyNode->className(), c.sourceClass);
        // For the source scaled by 3 this also shows that the copy's own scale of 2 was neither
        // used instead nor multiplied in.
        if (auto* t = dynamic_cast<osg::MatrixTransform*>(copyNode)) {
            EXPECT_EQ(t->getMatrix(), static_cast<osg::MatrixTransform*>(sourceNode)->getMatrix());
        }
        ASSERT_EQ(copyNode->getNumChildren(), sourceNode->getNumChildren());
        // Both sides are compared as booleans: the first child is the same object when the option
        // shares children and another object when it copies them.
        EXPECT_EQ(copyNode->getChild(0) == sourceNode->getChild(0), c.childrenShared);
        // The source and its copy are both attached to the root group; copying does not replace
        // the source.
        EXPECT_EQ(l.scene->getRootGroup()->getNumChildren(), 2u);
    }
}

// Describes a callback chain: "src<i>" for the i-th callback of the source
// node's chain of the same kind, the class name otherwise.
QString describeChain(osg::Callback* head, osg::Callback* sourceHead)
{
    QStringList items;
    for (osg::Callback* c = head; c; c = c->getNestedCallback()) {
        int index = 0;
        osg::Callback* s = sourceHead;
        // Ends with s null when the callback is not in the source's chain, and otherwise with
        // index as its position there.
        while (s && s != c) {
            s = s->getNestedCallback();
            ++index;
        }
        items << (s ? QStringLiteral("src%1").arg(index) : QString::fromLatin1(c->className()));
    }
    return items.join(QLatin1Char(' '));
}

// Leaves out the separating space when nothing is inherited, so that the text equals what
// describeChain gives for a single callback.
QString joined(const QString& own, const QString& inherited)
{
    return inherited.isEmpty() ? own : own + QLatin1Char(' ') + inherited;
}

// A clone keeps what it inherits from its source's callbacks, but the copy's
// own triggers and watchdogs come first and stay off the source's node,
// whatever the copy option.
TEST(Model, CopyControlsStayOnTheCopy)
{
    for (const char* option : {"SHALLOW_COPY", "DEEP_COPY_OBJECTS", "DEEP_COPY_ALL"}) {
        SCOPED_TRACE(option);
        Loaded l;
        ASSERT_TRUE(writeModel(l.path("m.osgt"), *meshes({"A"})));
        l.loadBody("<Model Name=\"src\" Path=\"m.osgt\">"
                   "<Model.SetTriggers><KeyTrigger Name=\"srcKey\" Key=\"KEY_A\"/></Model.SetTriggers>"
                   "<Model.SetResources><AudioPlayer Name=\"srcSound\" Path=\"\"/></Model.SetResources>"
                   "<Model.Textures><VideoTexture Name=\"srcMovie\"/></Model.Textures></Model>"
                   "<Model Name=\"copy\" Copy=\"{Name=src,Option=" +
                   QByteArray(option) +
                   "}\">"
                   "<Model.SetTriggers><KeyTrigger Name=\"copyKey\" Key=\"KEY_B\"/></Model.SetTriggers>"
                   "<Model.SetResources><AudioPlayer Name=\"copySound\" Path=\"\"/></Model.SetResources>"
                   "<Model.Textures><VideoTexture Name=\"copyMovie\"/></Model.Textures></Model>");
        Model* source = l.model("src");
        Model* copy = l.model("copy");
        ASSERT_NE(copy, nullptr);
        ASSERT_NE(copy->getNode(), nullptr);
        KeyTrigger* srcKey = source->findChild<KeyTrigger*>(QStringLiteral("srcKey"));
        KeyTrigger* copyKey = copy->findChild<KeyTrigger*>(QStringLiteral("copyKey"));
        osg::Node* sourceNode = source->getNode();
        osg::Node* copyNode = copy->getNode();

        // The source's chains are as the source made them.
        EXPECT_EQ(describeChain(sourceNode->getEventCallback(), nullptr), QStringLiteral("NodeCallback"));
        // The copy is loaded by now, so a trigger or watchdog of the copy that had ended up on the
        // source's node would make these chains longer or change their head.
        EXPECT_EQ(sourceNode->getEventCallback(), static_cast<osg::Callback*>(srcKey));
        EXPECT_EQ(chainLength(sourceNode->getUpdateCallback()), 1);
        EXPECT_EQ(chainLength(sourceNode->getCullCallback()), 1);

        // What a clone of the source inherits, as OpenSceneGraph makes it.
        osg::ref_ptr<osg::Object> reference = sourceNode->clone(osg::CopyOp(copyOption(option)));
        // This clone is made from the source as it stands, with the option under test, and serves
        // as the measure. What a clone shares or copies is thus taken from OpenSceneGraph itself
        // and not written down here for each option.
        osg::Node* clone = static_cast<osg::Node*>(reference.get());
        const QString event = describeChain(clone->getEventCallback(), sourceNode->getEventCallback());
        const QString update = describeChain(clone->getUpdateCallback(), sourceNode->getUpdateCallback());
        const QString cull = describeChain(clone->getCullCallback(), sourceNode->getCullCallback());

        // The description below cannot tell one trigger from another, since both appear as
        // "NodeCallback", so the head is also compared by address.
        EXPECT_EQ(copyNode->getEventCallback(), static_cast<osg::Callback*>(copyKey));
        EXPECT_EQ(describeChain(copyNode->getEventCallback(), sourceNode->getEventCallback()),
                  joined(QStringLiteral("NodeCallback"), event));
        EXPECT_EQ(describeChain(copyNode->getUpdateCallback(), sourceNode->getUpdateCallback()),
                  joined(QStringLiteral("NodeCallback"), update));
        EXPECT_EQ(describeChain(copyNode->getCullCallback(), sourceNode->getCullCallback()),
                  joined(QStringLiteral("NodeCallback"), cull));

        int srcPressed = 0, copyPressed = 0;
        QObject::connect(srcKey, &KeyTrigger::keyDown, [&srcPressed] { ++srcPressed; });
        QObject::connect(copyKey, &KeyTrigger::keyDown, [&copyPressed] { ++copyPressed; });
        // The key for the copy's trigger is first sent to the source's node, where it must do
        // nothing, and then to the copy's node, where it counts once.
        pressKey(sourceNode, 'b');
        EXPECT_EQ(copyPressed, 0);
        pressKey(copyNode, 'b');
        EXPECT_EQ(copyPressed, 1);
        // Whether the source's trigger answers on the copy depends on the option. If the clone
        // shares the trigger object, pressing its key on the copy is counted once through the
        // connection above. If the clone got a duplicate or none, srcKey itself is not reached and
        // the count stays 0.
        const int sharedSourceKey = inChain(clone->getEventCallback(), srcKey) ? 1 : 0;
        pressKey(copyNode, 'a');
        EXPECT_EQ(srcPressed, sharedSourceKey);
    }
}
