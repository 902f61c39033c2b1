#pragma once

// A host application's viewer for the tests: it draws the scene into a pbuffer,
// from the Qt event loop or one frame at a time, and reads every frame's pixels
// back.

#include "testsupport.h"

#include <QObject>
#include <QTimer>

#include <osg/GraphicsContext>
#include <osg/Image>
#include <osg/Node>
#include <osg/Viewport>
#include <osgGA/EventQueue>
#include <osgViewer/Viewer>

#include <cstdlib>
#include <functional>
#include <string>

namespace testsupport {

struct Rgb {
    int r = 0, g = 0, b = 0;
};

inline bool near(Rgb a, Rgb b, int tolerance = 48)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

inline std::string show(Rgb c)
{
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

/// A host application: a viewer drawing into a pbuffer (no alpha channel:
/// Mesa's GLX refuses a pbuffer with one on this visual), its frames driven by
/// a QTimer on the Qt event loop (startDrawing()) or drawn one at a time
/// (frame()). The camera looks along +y with z up through an orthographic
/// window onto the x-z plane, and every frame is read back into `pixels`.
///
/// The viewer is single-threaded unless told otherwise. With a threaded model,
/// the update and event traversals still run in frame() on the loop's thread,
/// cull and draw on the viewer's own threads; a draw may then still be under way
/// when frame() returns, so the pixels are only to be read after stopThreading().
class OffscreenHost {
public:
    OffscreenHost(osg::Node* scene, int width, int height, double left, double right, double bottom, double top,
                  osgViewer::ViewerBase::ThreadingModel threading = osgViewer::ViewerBase::SingleThreaded)
        : width(width), height(height), left(left), right(right), bottom(bottom), top(top)
    {
        osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
        // The traits name display 0 unless told to read DISPLAY.
        traits->readDISPLAY();
        traits->setUndefinedScreenDetailsToDefaultScreen();
        traits->width = width;
        traits->height = height;
        traits->red = traits->green = traits->blue = 8;
        traits->alpha = 0;
        traits->depth = 24;
        traits->pbuffer = true;
        traits->doubleBuffer = false;
        context = osg::GraphicsContext::createGraphicsContext(traits.get());
        if (!context || !context->valid())
            return;
        viewer = new osgViewer::Viewer;
        viewer->setThreadingModel(threading);
        viewer->setKeyEventSetsDone(0);
        viewer->setQuitEventSetsDone(false);
        osg::Camera* camera = viewer->getCamera();
        camera->setGraphicsContext(context.get());
        camera->setViewport(new osg::Viewport(0, 0, width, height));
        camera->setClearColor(osg::Vec4(0, 0, 0, 1));
        camera->setDrawBuffer(GL_FRONT);
        camera->setReadBuffer(GL_FRONT);
        camera->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
        camera->setProjectionMatrixAsOrtho(left, right, bottom, top, 1.0, 20.0);
        camera->setViewMatrixAsLookAt(osg::Vec3d(0, -10, 0), osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, 1));
        pixels = new osg::Image;
        pixels->allocateImage(width, height, 1, GL_RGB, GL_UNSIGNED_BYTE);
        camera->attach(osg::Camera::COLOR_BUFFER, pixels.get());
        viewer->setSceneData(scene);
        viewer->realize();
        QObject::connect(&frames, &QTimer::timeout, [this] { frame(); });
    }
    ~OffscreenHost()
    {
        frames.stop();
        if (viewer) {
            // The viewer's threads finish their last frame before the scene goes.
            viewer->stopThreading();
            viewer->setSceneData(nullptr);
        }
    }

    bool ready() const { return viewer.valid() && viewer->isRealized(); }
    /// Draws one frame now.
    void frame()
    {
        viewer->frame();
        ++frameCount;
        if (afterFrame)
            afterFrame();
    }
    void startDrawing(int intervalMs = 10) { frames.start(intervalMs); }
    void stopDrawing() { frames.stop(); }
    /// Waits for the viewer's cull and draw threads to finish their frame and
    /// ends them.
    void stopThreading() { viewer->stopThreading(); }
    void setScene(osg::Node* scene) { viewer->setSceneData(scene); }
    osgGA::EventQueue* events() { return viewer->getEventQueue(); }

    /// Lets `count` more frames be drawn (at most `timeoutMs`).
    bool waitFrames(int count, int timeoutMs = 20000)
    {
        const int target = frameCount + count;
        return spinUntil([&] { return frameCount >= target; }, timeoutMs);
    }

    /// The colour drawn at scene point (x, z) in the last frame.
    Rgb at(double x, double z) const
    {
        const int px = int((x - left) / (right - left) * width);
        const int py = int((z - bottom) / (top - bottom) * height);
        const unsigned char* p = pixels->data(px, py);
        return Rgb{p[0], p[1], p[2]};
    }

    /// The pixels of the last frame whose colour differs from `colour` by more
    /// than `tolerance`, summed over red, green and blue.
    int pixelsUnlike(Rgb colour, int tolerance = 24) const
    {
        int n = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const unsigned char* p = pixels->data(x, y);
                if (std::abs(p[0] - colour.r) + std::abs(p[1] - colour.g) + std::abs(p[2] - colour.b) > tolerance)
                    ++n;
            }
        }
        return n;
    }

    int frameCount = 0;
    std::function<void()> afterFrame;

private:
    int width, height;
    double left, right, bottom, top;
    QTimer frames;
    osg::ref_ptr<osg::GraphicsContext> context;
    osg::ref_ptr<osgViewer::Viewer> viewer;
    osg::ref_ptr<osg::Image> pixels;
};

}  // namespace testsupport
