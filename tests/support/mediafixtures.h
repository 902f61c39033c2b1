#pragma once

// Fixture builders for the media tests: images written with
// osgDB::writeImageFile and models written with osgDB::writeNodeFile, so that
// the library reads them back through the real plug-ins and serializers.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <osg/Array>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/Image>
#include <osg/MatrixTransform>
#include <osg/StateSet>
#include <osgAnimation/Animation>
#include <osgAnimation/BasicAnimationManager>
#include <osgAnimation/Channel>
#include <osgAnimation/StackedTranslateElement>
#include <osgAnimation/UpdateMatrixTransform>
#include <osgDB/WriteFile>

#include <functional>
#include <string>

namespace mediafixtures {

using Colour = osg::Vec4ub;

inline void makeFolderFor(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
}

/// An RGBA image of `w` x `h` whose pixel (column x, row y, row 0 at the bottom)
/// is `colour(x, y)`.
inline osg::ref_ptr<osg::Image> image(int w, int h, const std::function<Colour(int, int)>& colour)
{
    osg::ref_ptr<osg::Image> img = new osg::Image;
    img->allocateImage(w, h, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned char* p = img->data(x, y);
            const Colour c = colour(x, y);
            p[0] = c.r();
            p[1] = c.g();
            p[2] = c.b();
            p[3] = c.a();
        }
    }
    return img;
}

inline bool writeImage(const QString& path, const osg::Image& img)
{
    makeFolderFor(path);
    return osgDB::writeImageFile(img, path.toStdString());
}

inline bool writeSolidImage(const QString& path, int w, int h, Colour colour = Colour(255, 255, 255, 255))
{
    return writeImage(path, *image(w, h, [colour](int, int) { return colour; }));
}

/// Four quadrants: bottom-left, bottom-right, top-left, top-right.
inline bool writeQuadrantImage(const QString& path, int size, Colour bl, Colour br, Colour tl, Colour tr)
{
    return writeImage(path, *image(size, size, [=](int x, int y) {
        const bool right = x >= size / 2;
        const bool top = y >= size / 2;
        return top ? (right ? tr : tl) : (right ? br : bl);
    }));
}

/// A named, unlit quad in the plane y = 0 from (x0, z0) to (x0 + size, z0 +
/// size), with upright texture coordinates on unit 0 and a white colour.
inline osg::ref_ptr<osg::Geometry> quad(const std::string& name, float x0, float z0, float size)
{
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setName(name);
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    vertices->push_back(osg::Vec3(x0, 0, z0));
    vertices->push_back(osg::Vec3(x0 + size, 0, z0));
    vertices->push_back(osg::Vec3(x0 + size, 0, z0 + size));
    vertices->push_back(osg::Vec3(x0, 0, z0 + size));
    osg::ref_ptr<osg::Vec2Array> coords = new osg::Vec2Array;
    coords->push_back(osg::Vec2(0, 0));
    coords->push_back(osg::Vec2(1, 0));
    coords->push_back(osg::Vec2(1, 1));
    coords->push_back(osg::Vec2(0, 1));
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(osg::Vec4(1, 1, 1, 1));
    geometry->setVertexArray(vertices.get());
    geometry->setTexCoordArray(0, coords.get());
    geometry->setColorArray(colours.get(), osg::Array::BIND_OVERALL);
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
    geometry->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    return geometry;
}

/// A geode holding one quad per name, side by side.
inline osg::ref_ptr<osg::Geode> meshes(std::initializer_list<const char*> names)
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    float x = 0;
    for (const char* name : names) {
        geode->addDrawable(quad(name, x, 0, 1).get());
        x += 1.5f;
    }
    return geode;
}

inline bool writeModel(const QString& path, const osg::Node& node)
{
    makeFolderFor(path);
    return osgDB::writeNodeFile(node, path.toStdString());
}

/// `levels` groups, each the only child of the one before (the first is
/// returned); a model nested as deep as a hostile file may be.
inline osg::ref_ptr<osg::Group> groupChain(int levels)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::Group* last = root.get();
    for (int i = 1; i < levels; ++i) {
        osg::ref_ptr<osg::Group> child = new osg::Group;
        last->addChild(child.get());
        last = child.get();
    }
    return root;
}

/// A transform driven by an UpdateMatrixTransform named `name` whose one
/// element is a translation named "position".
inline osg::ref_ptr<osg::MatrixTransform> animatedTransform(const std::string& name)
{
    osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform;
    transform->setName(name);
    osg::ref_ptr<osgAnimation::UpdateMatrixTransform> update = new osgAnimation::UpdateMatrixTransform(name);
    update->getStackedTransforms().push_back(new osgAnimation::StackedTranslateElement("position"));
    transform->setUpdateCallback(update.get());
    return transform;
}

/// An animation named `name` that moves the transform `target` linearly from
/// `from` at time 0 to `to` at time `duration`.
inline osg::ref_ptr<osgAnimation::Animation> slide(const std::string& name, const std::string& target,
                                                   osg::Vec3 from, osg::Vec3 to, double duration)
{
    osg::ref_ptr<osgAnimation::Vec3LinearChannel> channel = new osgAnimation::Vec3LinearChannel;
    channel->setName("position");
    channel->setTargetName(target);
    osgAnimation::Vec3KeyframeContainer* keys = channel->getOrCreateSampler()->getOrCreateKeyframeContainer();
    keys->push_back(osgAnimation::Vec3Keyframe(0, from));
    keys->push_back(osgAnimation::Vec3Keyframe(duration, to));
    osg::ref_ptr<osgAnimation::Animation> animation = new osgAnimation::Animation;
    animation->setName(name);
    animation->addChannel(channel.get());
    return animation;
}

/// Duration of the first animation of animatedModel(); it moves "mover" from
/// the origin to (10, 0, 0). The second, "lift", moves "lifter" up by 5 in 1 s.
constexpr double slideDuration = 2.0;

/// A group carrying a BasicAnimationManager with two animations as its update
/// callback, above the two transforms they drive; each transform holds a mesh.
inline osg::ref_ptr<osg::Group> animatedModel()
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->setName("animated");
    osg::ref_ptr<osg::MatrixTransform> mover = animatedTransform("mover");
    mover->addChild(meshes({"moverMesh"}).get());
    osg::ref_ptr<osg::MatrixTransform> lifter = animatedTransform("lifter");
    lifter->addChild(meshes({"lifterMesh"}).get());
    root->addChild(mover.get());
    root->addChild(lifter.get());
    osg::ref_ptr<osgAnimation::BasicAnimationManager> manager = new osgAnimation::BasicAnimationManager;
    manager->registerAnimation(slide("slide", "mover", osg::Vec3(0, 0, 0), osg::Vec3(10, 0, 0), slideDuration).get());
    manager->registerAnimation(slide("lift", "lifter", osg::Vec3(0, 0, 0), osg::Vec3(0, 0, 5), 1.0).get());
    root->setUpdateCallback(manager.get());
    return root;
}

}  // namespace mediafixtures
