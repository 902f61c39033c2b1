// glTF models in scenes: a .gltf (with its buffer embedded or beside it) and
// the same .glb load as models; textures reach a mesh by its glTF name or by
// its node's name; the file's first animation plays through AnimationManager;
// the library's read checks see every file a model names.

#include "animationmanager.h"
#include "gltffixtures.h"
#include "interactionsupport.h"
#include "model.h"
#include "osgscene.h"
#include "testsupport.h"
#include "texture2d.h"

#include <QFile>
#include <QLoggingCategory>

#include <osg/Texture2D>
#include <osgAnimation/BasicAnimationManager>

#include <gtest/gtest.h>

using namespace testsupport;
using namespace gltffixtures;
using Form = GltfBuilder::Form;

namespace {

// The file name serves twice in GltfScene, as the name the builder writes to and as the model's
// Path in the document, so each form is listed with a suffix that goes with it: .glb for the
// binary form, .gltf for the two others.
const struct {
    const char* name;
    Form form;
    const char* file;
} forms[] = {
    {"embedded", Form::Embedded, "model.gltf"},
    {"external buffer", Form::External, "model.gltf"},
    {"binary", Form::Binary, "model.glb"},
};

// A scene around one model "m" read from `file`, written below the scene's
// folder before the document is loaded.
struct GltfScene {
    // Members are destroyed in reverse order, so the folder is declared first and outlives the
    // scene that was read from it.
    QTemporaryDir dir;
    ScenePtr scene;
    // Found inside the scene and owned there, so it is valid only while this object lives. It is
    // null if the document gave no model "m", which is why the tests assert it before use.
    Model* model = nullptr;

    // The model is written first, then `also` runs, then the scene is loaded. `also` can therefore
    // add files or move the ones just written, and the loader sees the folder as `also` left it.
    // `inside` becomes the content of the Model element, such as its textures or its animation.
    GltfScene(const GltfBuilder& builder, Form form, const QString& file, const QByteArray& inside,
              const std::function<void(const QTemporaryDir&)>& also = nullptr)
    {
        // A fatal ASSERT returns from the function it stands in, which a constructor does not
        // allow, so the failure is only recorded here and loading goes on.
        if (!builder.write(dir.filePath(file).toStdString(), form))
            ADD_FAILURE() << "the model could not be written";
        if (also)
            also(dir);
        const QByteArray body = "<Model Name=\"m\" Path=\"" + file.toUtf8() + "\">" + inside + "</Model>";
        scene = load(writeFile(dir, QStringLiteral("scene.xml"), sceneDocument(body)));
        model = impl(scene.get())->findChild<Model*>(QStringLiteral("m"));
    }
};

// A small PNG in four colours, used as it is for the texture test and with a changed header for
// the image that claims too many pixels.
QByteArray skinPng()
{
    const std::vector<unsigned char> bytes =
        png(*quadrants(8, {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}));
    // The length is passed because PNG data holds zero bytes, at which a plain C string would end.
    // QByteArray copies the bytes, so the vector may go out of scope.
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

// Global because a Qt message handler is a plain function with nowhere to carry state: record()
// fills the list, FindingsOn empties it and hasFinding() searches it.
QStringList findings;

// Keeps the text of messages in the scene's category and drops the others; nothing is passed on to
// the previous handler while this one is installed.
void record(QtMsgType, const QMessageLogContext& context, const QString& text)
{
    // The category pointer may be null, so it is tested before the comparison.
    if (context.category && QByteArray(context.category) == "veltrane.scene")
        findings << text;
}

// Collects findings for as long as it lives. It has to exist before the scene is loaded, since the
// findings are given during loading.
struct FindingsOn {
    QtMessageHandler previous = qInstallMessageHandler(record);
    FindingsOn()
    {
        // Findings left from an earlier case would otherwise satisfy this case's check.
        findings.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("veltrane.scene.warning=true"));
    }
    ~FindingsOn()
    {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previous);
    }
};

// Matches a part of the text, because a finding also holds the path of a temporary folder, which
// differs from run to run.
bool hasFinding(const QString& part)
{
    for (const QString& f : findings) {
        if (f.contains(part))
            return true;
    }
    return false;
}

}  // namespace

// Three forms by two targets make six scenes. "panel" is the node's name, the one the animation
// tests look up as a transform, and "screen" is the mesh's.
TEST(GltfModels, TexturesReachAMeshByItsGltfNameOrItsNodesName)
{
    for (const auto& f : forms) {
        for (const char* target : {"screen", "panel"}) {
            SCOPED_TRACE(std::string(f.name) + ", TargetMesh " + target);
            const QByteArray textures =
                QByteArray("<Model.Textures><Texture2D Name=\"t\" Path=\"skin.png\" TargetMesh=\"") + target +
                "\"/></Model.Textures>";
            // The picture is written through the hook because the folder does not exist until
            // GltfScene makes it.
            GltfScene s(sample(), f.form, f.file, textures, [](const QTemporaryDir& dir) {
                writeFile(dir, QStringLiteral("skin.png"), skinPng());
            });
            ASSERT_NE(s.model, nullptr);
            ASSERT_NE(s.model->getNode(), nullptr);
            auto* texture = s.model->findChild<Texture2D*>(QStringLiteral("t"));
            ASSERT_NE(texture, nullptr);
            ASSERT_NE(texture->getTextureAttribute(), nullptr);
            const std::vector<osg::Geometry*> shapes = geometries(s.model->getNode());
            ASSERT_EQ(shapes.size(), 1u);
            // The scene's texture takes unit 0, where the file's own was.
            EXPECT_EQ(shapes.front()->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE),
                      texture->getTextureAttribute());
        }
    }
}

// "slide" moves "panel" from x = 2 to x = 6 in 2 s; "lift", the second, is
// never played.
TEST(GltfModels, AnimationManagerPlaysTheFilesFirstAnimation)
{
    // The slide covers 2 units a second. ONCE at 3.0 s is past its end and rests at 6. LOOP at 2.5
    // s is 0.5 s into its second cycle, so x = 2 + 2 * 0.5 = 3. PPONG at 2.5 s has been on its way
    // back for 0.5 s, so x = 6 - 1 = 5. The times must ascend, as one scene is stepped through
    // them.
    const struct {
        const char* name;
        const char* mode;
        std::vector<std::pair<double, double>> updates;  // time, x after it
        bool playingAtEnd;
    } cases[] = {
        {"once", "ONCE", {{0.5, 3.0}, {1.0, 4.0}, {3.0, 6.0}}, false},
        {"loop", "LOOP", {{0.5, 3.0}, {2.5, 3.0}, {3.5, 5.0}}, true},
        {"ping-pong", "PPONG", {{0.5, 3.0}, {2.5, 5.0}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GltfScene s(sample(), Form::Binary, "model.glb",
                    QByteArray("<Model.Animation><AnimationManager Name=\"anim\" PlayMode=\"") + c.mode +
                        "\"/></Model.Animation>");
        ASSERT_NE(s.model, nullptr);
        auto* anim = s.model->findChild<AnimationManager*>(QStringLiteral("anim"));
        ASSERT_NE(anim, nullptr);
        osg::Node* root = s.scene->getRootGroup();
        auto* basic =
            dynamic_cast<osgAnimation::BasicAnimationManager*>(s.model->getNode()->getUpdateCallback());
        ASSERT_NE(basic, nullptr);
        // The manager dates a play from its last update, so this update at 0 makes the times below
        // count from the start of the slide.
        updateAt(root, 0.0);
        osg::MatrixTransform* panel = transformNamed(s.model->getNode(), "panel");
        ASSERT_NE(panel, nullptr);
        EXPECT_NEAR(panel->getMatrix().getTrans().x(), 2.0, 1e-5);
        // Called by name through the meta-object, so the assertion also fails if the method can no
        // longer be invoked that way.
        ASSERT_TRUE(QMetaObject::invokeMethod(anim, "playAnimation"));
        EXPECT_TRUE(basic->isPlaying(basic->getAnimationList()[0].get()));
        EXPECT_FALSE(basic->isPlaying(basic->getAnimationList()[1].get()));
        for (const auto& u : c.updates) {
            updateAt(root, u.first);
            EXPECT_NEAR(panel->getMatrix().getTrans().x(), u.second, 1e-4) << "at " << u.first << " s";
            EXPECT_NEAR(panel->getMatrix().getTrans().z(), 0.0, 1e-6);  // "lift" stays still
        }
        EXPECT_EQ(basic->isPlaying(basic->getAnimationList()[0].get()), c.playingAtEnd);
    }
}

// A pause lets the looping slide (x from 2 to 6 in 2 s) run on to the end of
// the cycle it is in and rest there, in the first cycle as in a later one.
TEST(GltfModels, APauseLetsTheAnimationFinishItsCycle)
{
    // Both pauses come 0.75 s into a cycle, as 2.75 - 2 = 0.75, so both find x = 2 + 2 * 0.75 =
    // 3.5, and 4.0 a quarter of a second later. Only the end of the cycle differs.
    const struct {
        double pausedAt;
        double cycleEnd;
    } cases[] = {{0.75, 2.0}, {2.75, 4.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pausedAt);
        GltfScene s(sample(), Form::Embedded, "model.gltf",
                    "<Model.Animation><AnimationManager Name=\"anim\" PlayMode=\"LOOP\"/></Model.Animation>");
        ASSERT_NE(s.model, nullptr);
        auto* anim = s.model->findChild<AnimationManager*>(QStringLiteral("anim"));
        ASSERT_NE(anim, nullptr);
        osg::Node* root = s.scene->getRootGroup();
        updateAt(root, 0.0);
        ASSERT_TRUE(QMetaObject::invokeMethod(anim, "playAnimation"));
        updateAt(root, c.pausedAt);
        osg::MatrixTransform* panel = transformNamed(s.model->getNode(), "panel");
        ASSERT_NE(panel, nullptr);
        EXPECT_NEAR(panel->getMatrix().getTrans().x(), 3.5, 1e-4);
        ASSERT_TRUE(QMetaObject::invokeMethod(anim, "pauseAnimation"));
        updateAt(root, c.pausedAt + 0.25);
        EXPECT_NEAR(panel->getMatrix().getTrans().x(), 4.0, 1e-4) << "runs on";
        // A slide still looping would be back at x = 2 at the cycle's end and at x = 4 one and
        // three seconds later, so resting at 6 tells the two apart.
        for (double t : {c.cycleEnd, c.cycleEnd + 1.0, c.cycleEnd + 3.0}) {
            updateAt(root, t);
            EXPECT_NEAR(panel->getMatrix().getTrans().x(), 6.0, 1e-4) << "at " << t << " s";
        }
    }
}

// The files a model names go through the library's checks: the buffer's
// search and the image's read, each with the findings they give.
TEST(GltfModels, TheLibrarysReadChecksSeeEveryFileAModelNames)
{
    // `change` edits the model before it is written and `also` the files after that. `loads` says
    // whether the model still has a node: without its buffer it has none, while a refused image
    // leaves the model standing.
    const struct {
        const char* name;
        bool confined;
        std::function<void(GltfBuilder&)> change;
        std::function<void(const QTemporaryDir&)> also;
        const char* finding;
        bool loads;
    } cases[] = {
        {"a buffer linked from outside, confined", true, nullptr,
         [](const QTemporaryDir& dir) {
             // The file lies beside the temporary folder and bears its name, so that runs at the
             // same time do not share it. A leftover is removed first because QFile::rename does
             // not overwrite.
             const QString outside = dir.filePath("../" + QFileInfo(dir.path()).fileName() + "-outside.bin");
             QFile::remove(outside);
             QFile::rename(dir.filePath("model.bin"), outside);
             QFile::link(outside, dir.filePath("model.bin"));
         },
         "model.bin\" is not read: it lies outside the document's folder", false},
        {"an image claiming too many pixels", false,
         [](GltfBuilder& b) {
             b.doc["images"][0] = {{"uri", "huge.png"}};
         },
         [](const QTemporaryDir& dir) {
             QByteArray bytes = skinPng();
             // Big-endian, as PNG stores it: 1 * 65536 + 134 * 256 + 160 = 100000. Bytes 16 and 20
             // are where the header keeps width and height, so only the claimed size grows and the
             // file stays small.
             const char side[] = {0x00, 0x01, char(0x86), char(0xa0)};  // 100000
             bytes.replace(16, 4, side, 4);
             bytes.replace(20, 4, side, 4);
             writeFile(dir, QStringLiteral("huge.png"), bytes);
         },
         "huge.png\" is not read: the image claims more pixels than a texture can have", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.confined)
            qputenv("VELTRANE_CONFINE", "1");
        const FindingsOn on;
        GltfBuilder b = sample();
        if (c.change)
            c.change(b);
        GltfScene s(b, Form::External, "model.gltf", QByteArray(), c.also);
        // Cleared before the first assertion, since a fatal one leaves the test at once and the
        // setting would reach the tests that follow.
        qunsetenv("VELTRANE_CONFINE");
        ASSERT_NE(s.model, nullptr);
        EXPECT_EQ(s.model->getNode() != nullptr, c.loads);
        EXPECT_TRUE(hasFinding(c.finding)) << findings.join('\n').toStdString();
        // The folder's own clean-up does not reach a file beside it. In the case that made no such
        // file the call merely returns false.
        QFile::remove(s.dir.filePath("../" + QFileInfo(s.dir.path()).fileName() + "-outside.bin"));
    }
}
