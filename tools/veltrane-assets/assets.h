#pragma once

// Building blocks of the example scenes' generated files: images filled pixel
// by pixel, unlit named meshes, and the files written through osgDB.

#include <osg/Geometry>
#include <osg/Node>
#include <osg/Vec3>
#include <osg/Vec4>
#include <osg/Vec4ub>
#include <osg/ref_ptr>

#include <functional>
#include <string>

namespace assets {

/// The colour of the pixel in column x, row y; row 0 is the bottom row as the
/// image is shown on a surface.
using Pixel = std::function<osg::Vec4ub(int x, int y)>;

/// Writes a w x h RGBA image to folder/name (folders made as needed); the
/// extension picks the osgDB writer. False when it could not be written.
bool writeImage(const std::string& folder, const std::string& name, int w, int h, const Pixel& pixel);

/// Writes a node to folder/name (folders made as needed). False on failure.
bool writeModel(const std::string& folder, const std::string& name, const osg::Node& node);

/// An unlit quad named `name` with corners o, o + u, o + u + v, o + v, the
/// texture's corners (0,0), (1,0), (1,1), (0,1) on them, and one colour. Seen
/// from the side u x v points to, u runs to the right and v up. The colour
/// modulates a texture on unit 0, so white shows a texture as it is.
osg::ref_ptr<osg::Geometry> quad(const std::string& name, osg::Vec3 o, osg::Vec3 u, osg::Vec3 v, osg::Vec4 colour);

/// A quad in the plane y = 0 facing -y, from (x0, z0), w wide and h high.
osg::ref_ptr<osg::Geometry> panel(const std::string& name, float x0, float z0, float w, float h, osg::Vec4 colour);

/// An unlit disc of radius r round (0, y, 0) in a plane parallel to y = 0,
/// facing -y, with the texture's disc inscribed.
osg::ref_ptr<osg::Geometry> disc(const std::string& name, float r, float y, osg::Vec4 colour);

/// v in [0, 1] as a colour byte (clamped).
unsigned char byte(double v);

/// The colour between a (t = 0) and b (t = 1).
osg::Vec4ub mix(osg::Vec4ub a, osg::Vec4ub b, double t);

/// The smoke sprite that a Particles element reads: Images/smoke.rgb.
bool writeSmokeSprite(const std::string& folder);

/// Bricks, for towers and chimneys.
bool writeBricks(const std::string& folder, const std::string& name);

/// models/windmill.osgt: a tower (mesh "tower") with turning blades. Its first
/// animation turns the blades once round in 4 s, the second lifts the mill by
/// half a unit.
bool writeWindmill(const std::string& folder);

/// models/beacon.glb: a glTF pedestal (mesh "pedestal") carrying a glowing
/// lamp (node "top", mesh "lamp"). Its first animation, "spin", turns the lamp
/// once round in 4 s; the second, "bob", lifts it in steps.
bool writeBeacon(const std::string& folder);

}  // namespace assets

/// The gallery's models and images below `folder`. False if any failed.
bool writeGallery(const std::string& folder);

/// The glTF reader's fuzz seeds below `folder`: small models of every form,
/// primitive mode, material kind and interpolation.
bool writeGltfSeeds(const std::string& folder);

/// The showroom's models and images below `folder` (its sounds and movie are
/// made by showroom-media.sh). False if any failed.
bool writeShowroom(const std::string& folder);
