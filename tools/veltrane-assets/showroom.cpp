// The showroom's models and images. Each textured mesh has a large plain area
// at the middle of its texture, so that a test can tell by one pixel whether
// the texture is where the scene puts it.

#include "assets.h"

#include <osg/Geode>

#include <cmath>

using namespace assets;

namespace {

const osg::Vec4 white(1, 1, 1, 1);

// A crate of 1 x 1 x 1 standing on z = 0, one mesh per face: "front" (facing
// -y), two meshes named "side" (facing +x and -x), "top", "back" and "bottom".
// Front and sides are white to show their textures; the rest keep a wood
// colour.
bool writeCrate(const std::string& folder)
{
    const osg::Vec4 lid(0.85f, 0.68f, 0.42f, 1);
    const osg::Vec4 dark(0.45f, 0.3f, 0.18f, 1);
    const osg::Vec3 x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->setName("crate");
    geode->addDrawable(quad("front", osg::Vec3(-0.5f, -0.5f, 0), x, z, white).get());
    geode->addDrawable(quad("side", osg::Vec3(0.5f, -0.5f, 0), y, z, white).get());
    geode->addDrawable(quad("side", osg::Vec3(-0.5f, 0.5f, 0), -y, z, white).get());
    geode->addDrawable(quad("top", osg::Vec3(-0.5f, -0.5f, 1), x, y, lid).get());
    geode->addDrawable(quad("back", osg::Vec3(0.5f, 0.5f, 0), -x, z, dark).get());
    geode->addDrawable(quad("bottom", osg::Vec3(-0.5f, 0.5f, 0), x, -y, dark).get());
    return writeModel(folder, "models/crate.osgt", *geode);
}

// A wall lamp without its bulb: a plate 0.36 wide and 1.5 high round the
// origin ("plate") behind the plane y = 0 where the bulb hangs, and a hood
// over the bulb's place ("hood").
bool writeLamp(const std::string& folder)
{
    const osg::Vec4 iron(0.18f, 0.2f, 0.22f, 1);
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->setName("lamp");
    geode->addDrawable(quad("plate", osg::Vec3(-0.18f, 0.08f, -0.75f), osg::Vec3(0.36f, 0, 0), osg::Vec3(0, 0, 1.5f),
                            iron)
                           .get());
    geode->addDrawable(quad("hood", osg::Vec3(-0.45f, -0.01f, 0.62f), osg::Vec3(0.9f, 0, 0), osg::Vec3(0, 0, 0.14f),
                            iron)
                           .get());
    return writeModel(folder, "models/lamp.osgt", *geode);
}

// A bulb: a disc of radius 0.5 round the origin ("glass", white, for its
// texture) on a dark rim ("rim") just behind it.
bool writeBulb(const std::string& folder)
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->setName("bulb");
    geode->addDrawable(disc("glass", 0.5f, 0.0f, white).get());
    geode->addDrawable(disc("rim", 0.6f, 0.02f, osg::Vec4(0.18f, 0.2f, 0.22f, 1)).get());
    return writeModel(folder, "models/bulb.osgt", *geode);
}

// A chimney stack 0.6 wide and 1 high ("stack", for bricks) under a cap.
bool writeChimney(const std::string& folder)
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->setName("chimney");
    geode->addDrawable(panel("stack", -0.3f, 0.0f, 0.6f, 1.0f, white).get());
    geode->addDrawable(panel("cap", -0.38f, 1.0f, 0.76f, 0.12f, osg::Vec4(0.25f, 0.22f, 0.2f, 1)).get());
    return writeModel(folder, "models/chimney.osgt", *geode);
}

// A radial gradient from `centre` (inside a quarter of the radius) to `rim`.
Pixel radial(int size, osg::Vec4ub centre, osg::Vec4ub rim)
{
    return [=](int x, int y) {
        const double r = std::hypot(x + 0.5 - size / 2.0, y + 0.5 - size / 2.0) / (size / 2.0);
        return mix(centre, rim, (r - 0.25) / 0.75);
    };
}

}  // namespace

bool writeShowroom(const std::string& folder)
{
    bool ok = true;
    // A 2:1 sunset: a sun of one colour in the middle, over a dark sea. Shown
    // stretched, so that it keeps its proportions.
    ok &= writeImage(folder, "images/poster.png", 512, 256, [](int x, int y) {
        const double dx = x + 0.5 - 256.0, dy = y + 0.5 - 140.0;
        if (dx * dx + dy * dy < 56.0 * 56.0)
            return osg::Vec4ub(255, 196, 60, 255);
        if (y < 64) {
            // Waves: a lighter line now and then.
            const bool crest = (y % 12 == 0) && ((x / 24 + y / 12) % 3 != 0);
            return crest ? osg::Vec4ub(70, 90, 150, 255) : osg::Vec4ub(20, 40, byte(0.35 + y / 400.0), 255);
        }
        return mix(osg::Vec4ub(250, 120, 60, 255), osg::Vec4ub(60, 30, 110, 255), (y - 64) / 192.0);
    });
    // The crate's label: a yellow field in a dark border with two stencilled
    // bars.
    ok &= writeImage(folder, "images/label.png", 128, 128, [](int x, int y) {
        const bool border = x < 10 || x >= 118 || y < 10 || y >= 118;
        const bool bar = x >= 24 && x < 104 && ((y >= 22 && y < 30) || (y >= 98 && y < 106));
        return (border || bar) ? osg::Vec4ub(70, 45, 20, 255) : osg::Vec4ub(250, 210, 40, 255);
    });
    // Planks for the crate's sides.
    ok &= writeImage(folder, "images/planks.png", 128, 128, [](int x, int y) {
        if (y % 32 < 3)
            return osg::Vec4ub(90, 55, 30, 255);
        const int grain = (x * 3 + (y / 32) * 37 + int(8 * std::sin(y * 0.7))) % 23;
        return osg::Vec4ub(170 + grain, 110 + grain / 2, 60, 255);
    });
    ok &= writeBricks(folder, "images/bricks.png");
    // The bulb lit and unlit.
    ok &= writeImage(folder, "images/glow.png", 64, 64,
                     radial(64, osg::Vec4ub(255, 245, 170, 255), osg::Vec4ub(255, 170, 40, 255)));
    ok &= writeImage(folder, "images/dim.png", 64, 64,
                     radial(64, osg::Vec4ub(85, 85, 95, 255), osg::Vec4ub(45, 45, 55, 255)));
    ok &= writeSmokeSprite(folder);
    ok &= writeWindmill(folder);
    ok &= writeCrate(folder);
    ok &= writeLamp(folder);
    ok &= writeBulb(folder);
    ok &= writeChimney(folder);
    return ok;
}
