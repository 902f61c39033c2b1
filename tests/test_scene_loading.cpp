/*
 * Writes small scene documents into temporary folders, loads them and checks what the resulting
 * scene holds and who owns it. The documents go through the shared helpers to load() or
 * Veltrane::Create(), and impl() then opens the interface to the base path, elements, scripts and
 * root group. A table separates refused documents from accepted ones; the tests after it cover
 * paths, lifetime, null elements, open files and meta-object casts. A ScenePtr destroys its scene
 * at the end of the scope, whereas tests that take the raw pointer delete it or leave it to a
 * parent object.
 */
#include "osgelement.h"
#include "osgscene.h"
#include "scripting/engine/scriptengine.h"
#include "testsupport.h"
#include "veltrane.h"

#include <QDir>
#include <QFile>
#include <QPointer>

#include <osg/Group>
#include <osg/NodeVisitor>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// NoFile and Rejected both leave an empty but usable scene; they differ only in basePath, which
// stays empty without a file and is the document's folder after a refusal.
enum class Outcome { NoFile, Rejected, Accepted };

struct DocumentCase {
    const char* name;
    const char* contents;  // null: no file at all; "<dir>": a folder in its place
    Outcome outcome;
};

// The last row shows that attributes on the root are without effect here: despite Name="x" the
// scene is still called OSGStructure, and Copy adds no second child.
const DocumentCase documentCases[] = {
    {"missing file", nullptr, Outcome::NoFile},
    {"cannot be opened", "<dir>", Outcome::Rejected},
    {"empty file", "", Outcome::Rejected},
    {"not well-formed", "<OSGStructure><Group></OSGStructure>", Outcome::Rejected},
    {"other root", "<Scene><Group Name=\"g\"/></Scene>", Outcome::Rejected},
    {"root in other case", "<osgstructure><Group Name=\"g\"/></osgstructure>", Outcome::Rejected},
    {"only a declaration", "<?xml version=\"1.0\"?>", Outcome::Rejected},
    {"declaration, comments and white space",
     "<?xml version=\"1.0\"?>\n<!-- a -->\n  <OSGStructure>\n<Group Name=\"g\"/></OSGStructure>\n<!-- b -->\n",
     Outcome::Accepted},
    {"root with attributes", "<OSGStructure Name=\"x\" Copy=\"{Name=g,Option=SHALLOW_COPY}\"><Group Name=\"g\"/></OSGStructure>",
     Outcome::Accepted},
};

TEST(SceneLoading, OutcomeTable)
{
    for (const DocumentCase& c : documentCases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("scene.xml"));
        // A folder called scene.xml makes the path exist while it cannot be read as a file, which
        // is a different outcome from a path where nothing exists.
        if (c.contents && QByteArray(c.contents) == "<dir>")
            QDir().mkpath(path);
        else if (c.contents)
            writeFile(dir, QStringLiteral("scene.xml"), c.contents);

        // Even a refused document yields a scene with a root group, so both are asserted before
        // the switch uses them.
        ScenePtr scene = load(path);
        ASSERT_NE(scene, nullptr);
        OSGScene* s = impl(scene.get());
        ASSERT_NE(s->getRootGroup(), nullptr);
        // The script runs only if the global exists, and typeof then rules out a "qs" that is not
        // an object.
        const bool hasQs = ScriptEngine::of(*s).hasGlobal(QStringLiteral("qs")) &&
                           scriptText(s, QStringLiteral("typeof qs")) == QLatin1String("object");
        switch (c.outcome) {
        case Outcome::NoFile:
            EXPECT_TRUE(s->basePath.isEmpty());
            [[fallthrough]];
        case Outcome::Rejected:
            // NoFile falls through into this case with an empty basePath, so the folder is
            // compared for Rejected alone.
            if (c.outcome == Outcome::Rejected) {
                EXPECT_EQ(s->basePath, QDir(dir.path()).absolutePath());
            }
            EXPECT_EQ(s->objectName(), QStringLiteral("OSGScene"));
            EXPECT_EQ(s->getRootGroup()->getNumChildren(), 0u);
            EXPECT_TRUE(s->elements.isEmpty());
            EXPECT_TRUE(s->scripts.isEmpty());
            EXPECT_FALSE(hasQs);
            break;
        case Outcome::Accepted:
            EXPECT_EQ(s->basePath, QDir(dir.path()).absolutePath());
            EXPECT_EQ(s->objectName(), QStringLiteral("OSGStructure"));
            EXPECT_EQ(s->getRootGroup()->getNumChildren(), 1u);
            EXPECT_EQ(s->elements.size(), 1);
            EXPECT_TRUE(hasQs);
            break;
        }
    }
}

TEST(SceneLoading, EmptyRootIsAcceptedAndPublishesQs)
{
    QTemporaryDir dir;
    ScenePtr scene = load(writeFile(dir, QStringLiteral("scene.xml"), "<OSGStructure/>"));
    OSGScene* s = impl(scene.get());
    EXPECT_EQ(s->objectName(), QStringLiteral("OSGStructure"));
    EXPECT_EQ(s->getRootGroup()->getNumChildren(), 0u);
    // The expected system name is a fixed text, not one picked by the platform the test runs on.
    EXPECT_EQ(scriptText(s, QStringLiteral("qs.system.os")), QStringLiteral("windows"));
}

TEST(SceneLoading, RelativePathGivesAbsoluteBasePath)
{
    QTemporaryDir dir;
    writeFile(dir, QStringLiteral("sub/scene.xml"), sceneDocument(""));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    ScenePtr scene = load(QStringLiteral("sub/scene.xml"));
    // The working directory belongs to the whole process, so it is put back before any check can
    // fail and before the temporary folder goes away.
    QDir::setCurrent(previous);
    const QString basePath = impl(scene.get())->basePath;
    EXPECT_TRUE(QDir::isAbsolutePath(basePath));
    EXPECT_EQ(basePath, QDir(dir.path()).absolutePath() + QStringLiteral("/sub"));
    EXPECT_FALSE(basePath.endsWith(QLatin1Char('/')));
}

TEST(SceneLoading, RootGroupIsStableAndOutlivesTheScene)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("scene.xml"),
                                   sceneDocument("<Group Name=\"g\"><Group Name=\"h\"/></Group>"));
    IOSGScene* scene = Veltrane::Create(path);
    // This reference keeps the group alive past the delete below; a plain pointer would dangle.
    osg::ref_ptr<osg::Group> root = scene->getRootGroup();
    EXPECT_EQ(scene->getRootGroup(), root.get());
    EXPECT_EQ(scene->getRootGroup(), scene->getRootGroup());
    // A QPointer turns null when its object is destroyed, so it can be asked after the delete
    // without touching freed memory.
    QPointer<OSGElement> g = impl(scene)->elements.at(0);
    delete scene;
    EXPECT_TRUE(g.isNull());
    // The graph is still whole, and still traversable, without the elements.
    ASSERT_EQ(root->getNumChildren(), 1u);
    ASSERT_NE(root->getChild(0)->asGroup(), nullptr);
    EXPECT_EQ(root->getChild(0)->asGroup()->getNumChildren(), 1u);
    osg::NodeVisitor visitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN);
    root->accept(visitor);
    // A count of one means that only this test's own reference is left, so the scene gave up its
    // share.
    EXPECT_EQ(root->referenceCount(), 1);
}

TEST(SceneLoading, DeletingThroughTheInterfaceDestroysEverything)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("scene.xml"),
                                   sceneDocument("<Group Name=\"a\"/><Group/><Group Name=\"b\"/>"));
    QObject parent;
    IOSGScene* scene = Veltrane::Create(path);
    scene->setParentObject(&parent);
    OSGScene* s = impl(scene);
    // The list is copied into guarded pointers first, because children() belongs to the scene and
    // dies with it.
    QList<QPointer<QObject>> watched;
    for (QObject* child : s->children())
        watched.append(child);
    ASSERT_EQ(watched.size(), 3);  // two registered, one anonymous
    ASSERT_EQ(parent.children().size(), 1);
    delete scene;
    EXPECT_TRUE(parent.children().isEmpty());
    for (const QPointer<QObject>& p : watched)
        EXPECT_TRUE(p.isNull());
}

TEST(SceneLoading, ParentObjectOwnsTheSceneUntilDetached)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("scene.xml"), sceneDocument(""));

    QPointer<QObject> owned;
    {
        QObject parent;
        IOSGScene* scene = Veltrane::Create(path);
        scene->setParentObject(&parent);
        // The search is by object name, which an accepted document sets to OSGStructure.
        owned = parent.findChild<QObject*>(QStringLiteral("OSGStructure"));
        ASSERT_FALSE(owned.isNull());
        EXPECT_EQ(qobject_cast<IOSGScene*>(owned.data()), scene);
    }
    // The QObject parent went out of scope with the block and deleted its children, the scene
    // among them.
    EXPECT_TRUE(owned.isNull());

    QPointer<QObject> detached;
    {
        QObject parent;
        IOSGScene* scene = Veltrane::Create(path);
        scene->setParentObject(&parent);
        scene->setParentObject(nullptr);
        EXPECT_TRUE(parent.children().isEmpty());
        // The interface pointer is cast across to the QObject side, since QPointer can only watch
        // a QObject.
        detached = dynamic_cast<QObject*>(scene);
        (void)scene;
    }
    ASSERT_FALSE(detached.isNull());
    // Nothing owns the scene once it is detached, so the test has to delete it.
    delete qobject_cast<IOSGScene*>(detached.data());
}

// Lamp yields no element: its slot stays null, yet its child is still loaded and takes the next
// index.
TEST(SceneLoading, NullRegistryEntryIsSkipped)
{
    QTemporaryDir dir;
    ScenePtr scene = load(writeFile(dir, QStringLiteral("scene.xml"),
                                    sceneDocument("<Lamp Name=\"x\"><Group Name=\"inner\"/></Lamp>")));
    OSGScene* s = impl(scene.get());
    ASSERT_EQ(s->elements.size(), 2);
    EXPECT_EQ(s->elements.at(0), nullptr);
    ASSERT_NE(s->elements.at(1), nullptr);
    EXPECT_EQ(s->elements.at(1)->objectName(), QStringLiteral("inner"));
    // Destruction (by the ScenePtr) must skip the null entry.
}

TEST(SceneLoading, FileIsClosedWhenCreateReturns)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, QStringLiteral("scene.xml"), sceneDocument("<Group Name=\"g\"/>"));
    ScenePtr scene = load(path);
    // Removing and rewriting works on any platform only when no handle is open;
    // on Linux check the process's descriptors instead.
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // Each entry links to an open file. Where this folder does not exist the list is empty and the
    // loop checks nothing.
    for (const QFileInfo& fd : fds.entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System))
        EXPECT_NE(fd.symLinkTarget(), QFileInfo(path).canonicalFilePath());
}

TEST(SceneLoading, MetaObjects)
{
    QTemporaryDir dir;
    ScenePtr scene = load(dir.filePath(QStringLiteral("none.xml")));
    OSGScene* s = impl(scene.get());
    EXPECT_STREQ(s->metaObject()->className(), "OSGScene");
    // With several base classes the interface part may have another address than the object, so
    // the comparison is with the interface pointer and not with s.
    EXPECT_EQ(s->qt_metacast("IOSGScene"), static_cast<void*>(scene.get()));
}

}  // namespace
