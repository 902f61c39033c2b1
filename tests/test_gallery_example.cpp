// The gallery example as the build tree holds it: its generated files load, and
// its script wires the windmill's keys to the animation manager.

#include "animationmanager.h"
#include "imagesurface.h"
#include "model.h"
#include "osgscene.h"
#include "particles.h"
#include "interactionsupport.h"
#include "testsupport.h"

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
