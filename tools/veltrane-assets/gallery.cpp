// The gallery: a windmill and a deep copy of it, a landscape picture, a framed
// checker board and smoke.

#include "assets.h"

#include <osg/Geode>

#include <cmath>

using namespace assets;

namespace {

// A picture frame: the mesh "canvas" takes a texture, the mesh "frame" keeps
// its colour.
bool writeFrame(const std::string& folder)
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(panel("canvas", -0.8f, 0.1f, 1.6f, 1.2f, osg::Vec4(1, 1, 1, 1)).get());
    // The frame sits a little behind the canvas.
    geode->addDrawable(quad("frame", osg::Vec3(-1.0f, 0.01f, 0.0f), osg::Vec3(2.0f, 0, 0), osg::Vec3(0, 0, 1.4f),
                            osg::Vec4(0.35f, 0.2f, 0.1f, 1))
                           .get());
    return writeModel(folder, "models/frame.osgt", *geode);
}

}  // namespace

bool writeGallery(const std::string& folder)
{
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
    ok &= writeBricks(folder, "images/bricks.png");
    // A checker board for the picture frame's canvas.
    ok &= writeImage(folder, "images/checker.png", 64, 64, [](int x, int y) {
        return ((x / 8 + y / 8) % 2) ? osg::Vec4ub(30, 30, 30, 255) : osg::Vec4ub(230, 230, 230, 255);
    });
    ok &= writeSmokeSprite(folder);
    ok &= writeWindmill(folder);
    ok &= writeFrame(folder);
    ok &= writeBeacon(folder);
    return ok;
}
