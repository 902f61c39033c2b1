/*
 * Turns small formulas and hand-placed vertices into image and model files. Images pass through
 * one writer, which calls a function for each pixel, and models through another; each makes the
 * target folder before osgDB writes. The flat meshes come from a few shape helpers, and the colour
 * helpers clamp their input so that pixel formulas may overshoot. The windmill joins these meshes
 * to animation channels that find their targets by name alone, so its strings must agree with each
 * other.
 */
#include "assets.h"

#include <osg/Geode>
#include <osg/Group>
#include <osg/Image>
#include <osg/MatrixTransform>
#include <osgAnimation/Animation>
#include <osgAnimation/BasicAnimationManager>
#include <osgAnimation/Channel>
#include <osgAnimation/StackedRotateAxisElement>
#include <osgAnimation/StackedTranslateElement>
#include <osgAnimation/UpdateMatrixTransform>
#include <osgDB/FileUtils>
#include <osgDB/WriteFile>

#include <cmath>

namespace assets {

bool writeImage(const std::string& folder, const std::string& name, int w, int h, const Pixel& pixel)
{
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(w, h, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const osg::Vec4ub c = pixel(x, y);
            unsigned char* p = image->data(x, y);
            p[0] = c.r();
            p[1] = c.g();
            p[2] = c.b();
            p[3] = c.a();
        }
    }
    const std::string path = folder + "/" + name;
    // Must come before the write, since the image writer does not create missing folders. Its own
    // result is not checked: a folder that could not be made shows up as a failed write.
    osgDB::makeDirectoryForFile(path);
    return osgDB::writeImageFile(*image, path);
}

bool writeModel(const std::string& folder, const std::string& name, const osg::Node& node)
{
    const std::string path = folder + "/" + name;
    osgDB::makeDirectoryForFile(path);
    return osgDB::writeNodeFile(node, path);
}

// The corners run counter-clockwise seen from the side that u x v points to. For a panel, u = (w,
// 0, 0) and v = (0, 0, h) give u x v = (0, -w * h, 0), hence its facing -y.
osg::ref_ptr<osg::Geometry> quad(const std::string& name, osg::Vec3 o, osg::Vec3 u, osg::Vec3 v, osg::Vec4 colour)
{
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    g->setName(name);
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    vertices->push_back(o);
    vertices->push_back(o + u);
    vertices->push_back(o + u + v);
    vertices->push_back(o + v);
    osg::ref_ptr<osg::Vec2Array> t = new osg::Vec2Array;
    t->push_back(osg::Vec2(0, 0));
    t->push_back(osg::Vec2(1, 0));
    t->push_back(osg::Vec2(1, 1));
    t->push_back(osg::Vec2(0, 1));
    osg::ref_ptr<osg::Vec4Array> c = new osg::Vec4Array;
    c->push_back(colour);
    g->setVertexArray(vertices.get());
    g->setTexCoordArray(0, t.get());
    g->setColorArray(c.get(), osg::Array::BIND_OVERALL);
    g->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
    // No normals are stored, so lighting would have nothing valid to shade with.
    g->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    return g;
}

osg::ref_ptr<osg::Geometry> panel(const std::string& name, float x0, float z0, float w, float h, osg::Vec4 colour)
{
    return quad(name, osg::Vec3(x0, 0, z0), osg::Vec3(w, 0, 0), osg::Vec3(0, 0, h), colour);
}

osg::ref_ptr<osg::Geometry> disc(const std::string& name, float r, float y, osg::Vec4 colour)
{
    constexpr int segments = 48;
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    g->setName(name);
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec2Array> t = new osg::Vec2Array;
    vertices->push_back(osg::Vec3(0, y, 0));
    t->push_back(osg::Vec2(0.5f, 0.5f));
    // The bound is inclusive: the 49th rim vertex lies on the first again and closes the fan. With
    // the centre that makes 50 vertices.
    for (int i = 0; i <= segments; ++i) {
        const double a = 2.0 * M_PI * i / segments;
        vertices->push_back(osg::Vec3(float(r * std::cos(a)), y, float(r * std::sin(a))));
        t->push_back(osg::Vec2(float(0.5 + 0.5 * std::cos(a)), float(0.5 + 0.5 * std::sin(a))));
    }
    osg::ref_ptr<osg::Vec4Array> c = new osg::Vec4Array;
    c->push_back(colour);
    g->setVertexArray(vertices.get());
    g->setTexCoordArray(0, t.get());
    g->setColorArray(c.get(), osg::Array::BIND_OVERALL);
    g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLE_FAN, 0, GLsizei(vertices->size())));
    g->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    return g;
}

// Clamps before scaling, so the cast cannot wrap: 1.2 gives 255, -0.3 gives 0 and 0.5 rounds to
// 128. NaN ends as 0, because fmax returns its other argument.
unsigned char byte(double v)
{
    return static_cast<unsigned char>(std::lround(std::fmin(std::fmax(v, 0.0), 1.0) * 255.0));
}

// Blends alpha like the colours. The bytes are promoted to int, so a falling channel works too:
// 250 to 60 at t = 0.5 gives 155.
osg::Vec4ub mix(osg::Vec4ub a, osg::Vec4ub b, double t)
{
    t = std::fmin(std::fmax(t, 0.0), 1.0);
    osg::Vec4ub c;
    for (int i = 0; i < 4; ++i)
        c[i] = static_cast<unsigned char>(std::lround(a[i] + (b[i] - a[i]) * t));
    return c;
}

bool writeSmokeSprite(const std::string& folder)
{
    // A soft white disc that fades out to its rim.
    return writeImage(folder, "Images/smoke.rgb", 32, 32, [](int x, int y) {
        // 15.5 is the middle of pixels 0 to 31. Alpha is about 244 at the four central pixels and
        // 8 halfway along an edge; in the corners r is about 1.37, which byte() clamps to 0.
        const double r = std::hypot(x - 15.5, y - 15.5) / 16.0;
        return osg::Vec4ub(240, 240, 240, byte(1.0 - r));
    });
}

bool writeBricks(const std::string& folder, const std::string& name)
{
    return writeImage(folder, name, 128, 128, [](int x, int y) {
        const int row = y / 16;
        // Bricks are 32 x 16 pixels with joints 2 wide, and odd rows shift by half a brick:
        // upright joints start at x = 0, 32 in row 0 and at x = 16, 48 in row 1. The 128 pixels
        // hold 4 bricks and 8 rows, an even number, so the joints still meet when the texture
        // repeats.
        const bool mortar = y % 16 < 2 || (x + (row % 2) * 16) % 32 < 2;
        return mortar ? osg::Vec4ub(200, 200, 190, 255) : osg::Vec4ub(160, 60 + (x * 7 + y * 3) % 30, 40, 255);
    });
}

namespace {

osg::ref_ptr<osgAnimation::Animation> channelAnimation(const std::string& name, osgAnimation::Channel* channel)
{
    osg::ref_ptr<osgAnimation::Animation> animation = new osgAnimation::Animation;
    animation->setName(name);
    animation->addChannel(channel);
    return animation;
}

}  // namespace

// A channel's target name must equal the name given to an UpdateMatrixTransform, and the channel's
// own name that of a stacked element in it. Renaming one side alone leaves that part still.
bool writeWindmill(const std::string& folder)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->setName("windmill");

    osg::ref_ptr<osg::MatrixTransform> body = new osg::MatrixTransform;
    body->setName("body");
    osg::ref_ptr<osgAnimation::UpdateMatrixTransform> lift = new osgAnimation::UpdateMatrixTransform("body");
    lift->getStackedTransforms().push_back(new osgAnimation::StackedTranslateElement("height"));
    body->setUpdateCallback(lift.get());
    osg::ref_ptr<osg::Geode> tower = new osg::Geode;
    tower->addDrawable(panel("tower", -0.3f, 0.0f, 0.6f, 2.0f, osg::Vec4(1, 1, 1, 1)).get());
    body->addChild(tower.get());

    // The hub starts where its animation puts it, so that the model's bound is
    // right before the first update traversal.
    osg::ref_ptr<osg::MatrixTransform> hub = new osg::MatrixTransform(osg::Matrix::translate(0, -0.05f, 2.0f));
    hub->setName("hub");
    osg::ref_ptr<osgAnimation::UpdateMatrixTransform> turn = new osgAnimation::UpdateMatrixTransform("hub");
    // The stack's result replaces the hub's matrix at update, so the offset is repeated here. It
    // comes before the rotation so that the blades turn about their own centre; in the other order
    // they would circle the model's origin.
    turn->getStackedTransforms().push_back(new osgAnimation::StackedTranslateElement("place", osg::Vec3(0, -0.05f, 2.0f)));
    turn->getStackedTransforms().push_back(new osgAnimation::StackedRotateAxisElement("angle", osg::Vec3(0, 1, 0), 0));
    hub->setUpdateCallback(turn.get());
    osg::ref_ptr<osg::Geode> blades = new osg::Geode;
    blades->addDrawable(panel("blades", -1.0f, -0.08f, 2.0f, 0.16f, osg::Vec4(0.9f, 0.8f, 0.6f, 1)).get());
    // Both blades lie in one plane and share a colour, so their overlap does not show.
    blades->addDrawable(panel("blades", -0.08f, -1.0f, 0.16f, 2.0f, osg::Vec4(0.9f, 0.8f, 0.6f, 1)).get());
    hub->addChild(blades.get());
    // Below the body, so that the lift carries the blades along with the tower.
    body->addChild(hub.get());
    root->addChild(body.get());

    osg::ref_ptr<osgAnimation::FloatLinearChannel> angle = new osgAnimation::FloatLinearChannel;
    angle->setName("angle");
    angle->setTargetName("hub");
    auto* angleKeys = angle->getOrCreateSampler()->getOrCreateKeyframeContainer();
    angleKeys->push_back(osgAnimation::FloatKeyframe(0, 0.0f));
    // A whole turn ends in the pose it began with, so a repeat shows no jump. At 1 s the angle is
    // a quarter turn.
    angleKeys->push_back(osgAnimation::FloatKeyframe(4, float(2 * M_PI)));

    osg::ref_ptr<osgAnimation::Vec3LinearChannel> height = new osgAnimation::Vec3LinearChannel;
    height->setName("height");
    height->setTargetName("body");
    auto* heightKeys = height->getOrCreateSampler()->getOrCreateKeyframeContainer();
    heightKeys->push_back(osgAnimation::Vec3Keyframe(0, osg::Vec3(0, 0, 0)));
    heightKeys->push_back(osgAnimation::Vec3Keyframe(1, osg::Vec3(0, 0, 0.5f)));

    osg::ref_ptr<osgAnimation::BasicAnimationManager> manager = new osgAnimation::BasicAnimationManager;
    manager->registerAnimation(channelAnimation("turn", angle.get()).get());
    manager->registerAnimation(channelAnimation("lift", height.get()).get());
    // The manager looks for its targets below the node it is attached to, so it sits on the root,
    // above both body and hub.
    root->setUpdateCallback(manager.get());

    return writeModel(folder, "models/windmill.osgt", *root);
}

}  // namespace assets
