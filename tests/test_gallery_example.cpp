// The gallery example as the build tree holds it: its generated files load, and
// its script wires the windmill's and the glTF beacon's keys to their
// animation managers.

#include "animationmanager.h"
#include "imagesurface.h"
#include "interactionsupport.h"
#include "model.h"
#include "osgscene.h"
#include "particles.h"
#include "testsupport.h"
#include "texture2d.h"

#include <QFileInfo>

#include <osg/FrameStamp>
#include <osg/MatrixTransform>
#include <osgAnimation/BasicAnimationManager>
#include <osgGA/EventVisitor>
#include <osgGA/GUIEventAdapter>
#include <osgUtil/UpdateVisitor>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

}  // namespace

TEST(GalleryExample, LoadsAndItsKeysDriveTheWindmill)
{
    const QString path = QStringLiteral(VELTRANE_TEST_BINARY_DIR "/examples/gallery/scene.xml");
    if (!QFileInfo::exists(path))
        GTEST_SKIP() << "the gallery is built with the tools";
    ScenePtr scene = load(path);
    OSGScene* s = impl(scene.get());
    osg::Group* root = scene->getRootGroup();

    Model* windmill = s->findChild<Model*>(QStringLiteral("windmill"));
    ASSERT_NE(windmill, nullptr);
    ASSERT_NE(windmill->getNode(), nullptr);
    auto* basic = dynamic_cast<osgAnimation::BasicAnimationManager*>(windmill->getNode()->getUpdateCallback());
    ASSERT_NE(basic, nullptr);
    ASSERT_EQ(basic->getAnimationList().size(), 2u);
    osgAnimation::Animation* turn = basic->getAnimationList().front().get();

    updateAt(root, 0.0);
    keyDown(root, 'p');
    EXPECT_TRUE(basic->isPlaying(turn));
    EXPECT_EQ(turn->getPlayMode(), osgAnimation::Animation::LOOP);
    updateAt(root, 1.0);
    // H lets the blades finish their turn and rest; after B, P swings them
    // from the start.
    keyDown(root, 'h');
    EXPECT_TRUE(basic->isPlaying(turn));
    EXPECT_EQ(turn->getPlayMode(), osgAnimation::Animation::STAY);
    keyDown(root, 'b');
    EXPECT_EQ(turn->getPlayMode(), osgAnimation::Animation::STAY);
    keyDown(root, 'p');
    EXPECT_TRUE(basic->isPlaying(turn));
    EXPECT_EQ(turn->getPlayMode(), osgAnimation::Animation::PPONG);
    keyDown(root, 'x');
    EXPECT_FALSE(basic->isPlaying(turn));

    Model* copy = s->findChild<Model*>(QStringLiteral("smallMill"));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->getNode(), nullptr);
    EXPECT_NE(copy->getNode(), windmill->getNode());

    ImageSurface* poster = s->findChild<ImageSurface*>(QStringLiteral("poster"));
    ASSERT_NE(poster, nullptr);
    EXPECT_FLOAT_EQ(float(static_cast<osg::MatrixTransform*>(poster->getNode())->getMatrix()(2, 2)), 0.75f);

    Model* picture = s->findChild<Model*>(QStringLiteral("picture"));
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(picture->getNode(), nullptr);
    Particles* smoke = s->findChild<Particles*>(QStringLiteral("smoke"));
    ASSERT_NE(smoke, nullptr);
    EXPECT_NE(smoke->getNode(), nullptr);
}

// The beacon is a .glb: its pedestal takes the bricks by its glTF mesh name,
// G spins its lamp (the file's first animation) and J lets it finish its turn.
TEST(GalleryExample, TheGltfBeaconTakesItsTextureAndItsKeysSpinItsLamp)
{
    const QString path = QStringLiteral(VELTRANE_TEST_BINARY_DIR "/examples/gallery/scene.xml");
    if (!QFileInfo::exists(path))
        GTEST_SKIP() << "the gallery is built with the tools";
    ScenePtr scene = load(path);
    OSGScene* s = impl(scene.get());
    osg::Group* root = scene->getRootGroup();
    Model* beacon = s->findChild<Model*>(QStringLiteral("beacon"));
    ASSERT_NE(beacon, nullptr);
    ASSERT_NE(beacon->getNode(), nullptr);
    auto* stone = beacon->findChild<Texture2D*>(QStringLiteral("stone"));
    ASSERT_NE(stone, nullptr);
    ASSERT_NE(stone->getTextureAttribute(), nullptr);

    struct Find : osg::NodeVisitor {
        Find() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::Geode& geode) override
        {
            for (unsigned i = 0; i < geode.getNumDrawables(); ++i) {
                if (geode.getDrawable(i)->getName() == "pedestal")
                    pedestal = geode.getDrawable(i);
            }
        }
        void apply(osg::MatrixTransform& t) override
        {
            if (t.getName() == "top")
                top = &t;
            traverse(t);
        }
        osg::Drawable* pedestal = nullptr;
        osg::MatrixTransform* top = nullptr;
    } find;
    beacon->getNode()->accept(find);
    ASSERT_NE(find.pedestal, nullptr);
    ASSERT_NE(find.top, nullptr);
    EXPECT_EQ(find.pedestal->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE),
              stone->getTextureAttribute());

    auto* basic = dynamic_cast<osgAnimation::BasicAnimationManager*>(beacon->getNode()->getUpdateCallback());
    ASSERT_NE(basic, nullptr);
    ASSERT_EQ(basic->getAnimationList().size(), 2u);
    osgAnimation::Animation* spin = basic->getAnimationList().front().get();
    EXPECT_EQ(spin->getName(), "spin");
    updateAt(root, 0.0);
    keyDown(root, 'g');
    EXPECT_TRUE(basic->isPlaying(spin));
    // A quarter turn a second: after one second the lamp's x axis points along y.
    updateAt(root, 1.0);
    const osg::Vec3d axis = osg::Vec3d(1, 0, 0) * osg::Matrixd::rotate(find.top->getMatrix().getRotate());
    EXPECT_NEAR(axis.y(), 1.0, 1e-4);
    // J lets the lamp finish the turn it is in (it is half round at 2 s) and
    // rest at its end, once round at 4 s, where it stays.
    keyDown(root, 'j');
    EXPECT_TRUE(basic->isPlaying(spin));
    EXPECT_EQ(spin->getPlayMode(), osgAnimation::Animation::STAY);
    auto lampAxis = [&] { return osg::Vec3d(1, 0, 0) * osg::Matrixd::rotate(find.top->getMatrix().getRotate()); };
    updateAt(root, 2.0);
    EXPECT_NEAR(lampAxis().x(), -1.0, 1e-4);
    for (double t : {5.0, 6.5, 9.0}) {
        SCOPED_TRACE(t);
        updateAt(root, t);
        EXPECT_NEAR(lampAxis().x(), 1.0, 1e-4);
    }
}
