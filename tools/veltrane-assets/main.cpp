// veltrane-assets: writes the binary files of the example scenes (models as
// .osgt, images as .png and SGI .rgb) through osgDB, so that no binary needs to
// be kept in the sources.
//
//   veltrane-assets <folder>     writes the gallery's files below <folder>

#include <osg/Geode>
#include <osg/Geometry>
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
#include <cstdio>
#include <functional>
#include <string>

namespace {

using Pixel = std::function<osg::Vec4ub(int x, int y)>;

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
    osgDB::makeDirectoryForFile(path);
    return osgDB::writeImageFile(*image, path);
}

// An unlit box-less panel: a named quad in the plane y = 0, textured on unit 0.
osg::ref_ptr<osg::Geometry> panel(const std::string& name, float x0, float z0, float w, float h, osg::Vec4 colour)
{
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    g->setName(name);
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    v->push_back(osg::Vec3(x0, 0, z0));
    v->push_back(osg::Vec3(x0 + w, 0, z0));
    v->push_back(osg::Vec3(x0 + w, 0, z0 + h));
    v->push_back(osg::Vec3(x0, 0, z0 + h));
    osg::ref_ptr<osg::Vec2Array> t = new osg::Vec2Array;
    t->push_back(osg::Vec2(0, 0));
    t->push_back(osg::Vec2(1, 0));
    t->push_back(osg::Vec2(1, 1));
    t->push_back(osg::Vec2(0, 1));
    osg::ref_ptr<osg::Vec4Array> c = new osg::Vec4Array;
    c->push_back(colour);
    g->setVertexArray(v.get());
    g->setTexCoordArray(0, t.get());
    g->setColorArray(c.get(), osg::Array::BIND_OVERALL);
    g->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
    g->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    return g;
}

osg::ref_ptr<osgAnimation::Animation> channelAnimation(const std::string& name, osgAnimation::Channel* channel)
{
    osg::ref_ptr<osgAnimation::Animation> animation = new osgAnimation::Animation;
    animation->setName(name);
    animation->addChannel(channel);
    return animation;
}

// A tower with a turning blade: the model's first animation turns the blade
// once round in 4 s, the second lifts the whole mill by half a unit.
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

    osg::ref_ptr<osg::MatrixTransform> hub = new osg::MatrixTransform;
    hub->setName("hub");
    osg::ref_ptr<osgAnimation::UpdateMatrixTransform> turn = new osgAnimation::UpdateMatrixTransform("hub");
    turn->getStackedTransforms().push_back(new osgAnimation::StackedTranslateElement("place", osg::Vec3(0, -0.05f, 2.0f)));
    turn->getStackedTransforms().push_back(new osgAnimation::StackedRotateAxisElement("angle", osg::Vec3(0, 1, 0), 0));
    hub->setUpdateCallback(turn.get());
    osg::ref_ptr<osg::Geode> blades = new osg::Geode;
    blades->addDrawable(panel("blades", -1.0f, -0.08f, 2.0f, 0.16f, osg::Vec4(0.9f, 0.8f, 0.6f, 1)).get());
    blades->addDrawable(panel("blades", -0.08f, -1.0f, 0.16f, 2.0f, osg::Vec4(0.9f, 0.8f, 0.6f, 1)).get());
    hub->addChild(blades.get());
    body->addChild(hub.get());
    root->addChild(body.get());

    osg::ref_ptr<osgAnimation::FloatLinearChannel> angle = new osgAnimation::FloatLinearChannel;
    angle->setName("angle");
    angle->setTargetName("hub");
    auto* angleKeys = angle->getOrCreateSampler()->getOrCreateKeyframeContainer();
    angleKeys->push_back(osgAnimation::FloatKeyframe(0, 0.0f));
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
    root->setUpdateCallback(manager.get());

    const std::string path = folder + "/models/windmill.osgt";
    osgDB::makeDirectoryForFile(path);
    return osgDB::writeNodeFile(*root, path);
}

// A picture frame: the mesh "canvas" takes a texture, the mesh "frame" keeps
// its colour.
bool writeFrame(const std::string& folder)
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(panel("canvas", -0.8f, 0.1f, 1.6f, 1.2f, osg::Vec4(1, 1, 1, 1)).get());
    geode->addDrawable(panel("frame", -1.0f, 0.0f, 2.0f, 1.4f, osg::Vec4(0.35f, 0.2f, 0.1f, 1)).get());
    // The frame sits a little behind the canvas.
    geode->getDrawable(1)->asGeometry()->setVertexArray([] {
        osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
        v->push_back(osg::Vec3(-1.0f, 0.01f, 0.0f));
        v->push_back(osg::Vec3(1.0f, 0.01f, 0.0f));
        v->push_back(osg::Vec3(1.0f, 0.01f, 1.4f));
        v->push_back(osg::Vec3(-1.0f, 0.01f, 1.4f));
        return v.release();
    }());
    const std::string path = folder + "/models/frame.osgt";
    osgDB::makeDirectoryForFile(path);
    return osgDB::writeNodeFile(*geode, path);
}

unsigned char byte(double v)
{
    return static_cast<unsigned char>(std::lround(std::fmin(std::fmax(v, 0.0), 1.0) * 255.0));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = true;

    // A 640 x 480 sky over a meadow, with a sun: shown stretched to 4:3.
    ok &= writeImage(folder, "images/landscape.png", 640, 480, [](int x, int y) {
        const double dx = x - 480.0, dy = y - 360.0;
        if (dx * dx + dy * dy < 50.0 * 50.0)
            return osg::Vec4ub(255, 220, 80, 255);
        if (y < 160)
            return osg::Vec4ub(60, byte(0.45 + y / 800.0), 40, 255);
        return osg::Vec4ub(byte(0.4 + y / 2000.0), byte(0.6 + y / 2000.0), 240, 255);
    });
    // Bricks for the windmill's tower.
    ok &= writeImage(folder, "images/bricks.png", 128, 128, [](int x, int y) {
        const int row = y / 16;
        const bool mortar = y % 16 < 2 || (x + (row % 2) * 16) % 32 < 2;
        return mortar ? osg::Vec4ub(200, 200, 190, 255) : osg::Vec4ub(160, 60 + (x * 7 + y * 3) % 30, 40, 255);
    });
    // A checker board for the picture frame's canvas.
    ok &= writeImage(folder, "images/checker.png", 64, 64, [](int x, int y) {
        return ((x / 8 + y / 8) % 2) ? osg::Vec4ub(30, 30, 30, 255) : osg::Vec4ub(230, 230, 230, 255);
    });
    // The smoke sprite: a soft white disc that fades out to its rim.
    ok &= writeImage(folder, "Images/smoke.rgb", 32, 32, [](int x, int y) {
        const double r = std::hypot(x - 15.5, y - 15.5) / 16.0;
        return osg::Vec4ub(240, 240, 240, byte(1.0 - r));
    });
    ok &= writeWindmill(folder);
    ok &= writeFrame(folder);

    if (!ok)
        std::fprintf(stderr, "%s: could not write every file below %s\n", argv[0], folder.c_str());
    return ok ? 0 : 1;
}
