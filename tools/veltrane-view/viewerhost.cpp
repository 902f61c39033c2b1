#include "viewerhost.h"

#include "scenedump.h"
#include "sceneload.h"
#include "scenewatcher.h"
#include "screencapture.h"

#include <QFileInfo>
#include <QTextStream>

#include <osg/GraphicsContext>
#include <osgGA/EventQueue>
#include <osgGA/TrackballManipulator>
#include <osgViewer/Viewer>
#include <osgViewer/ViewerEventHandlers>
#include <osgViewer/config/SingleWindow>


namespace {

// About 60 frames a second. The timer is precise so that the frame rate does
// not drift by the coarse timer's 5 % slack.
constexpr int frameIntervalMs = 16;

// Where a window opens; window managers may place it elsewhere.
constexpr int windowX = 50;
constexpr int windowY = 50;

// osgViewer's own default field of view, kept for the pbuffer, whose camera
// is set up here rather than by a window configuration.
constexpr double fieldOfViewY = 30.0;

void printError(const QString& text)
{
    QTextStream err(stderr);
    err << "veltrane-view: " << text << '\n';
    err.flush();
}

void printLine(const QString& text)
{
    QTextStream out(stdout);
    out << text << '\n';
    out.flush();
}

}  // namespace

ViewerHost::ViewerHost(const ViewOptions& options, QObject* parent)
    : QObject(parent), options(options)
{
    frameTimer.setTimerType(Qt::PreciseTimer);
    frameTimer.setInterval(frameIntervalMs);
    connect(&frameTimer, &QTimer::timeout, this, &ViewerHost::renderFrame);
}

ViewerHost::~ViewerHost()
{
    frameTimer.stop();
    // The viewer goes first: its threads stop and its contexts close while the
    // elements behind the callbacks in the graph still exist. The scene then
    // deletes its elements and drops the last reference to the graph.
    viewer = nullptr;
    manipulator = nullptr;
    capture = nullptr;
    scene.reset();
}

bool ViewerHost::start()
{
    bool accepted = false;
    scene = loadScene(options.scenePath, &accepted);
    if (options.dump)
        dump();
    if (!accepted) {
        printError(QStringLiteral("could not load the scene from %1").arg(options.scenePath));
        return false;
    }

    viewer = new osgViewer::Viewer;
    manipulator = new osgGA::TrackballManipulator;
    viewer->setCameraManipulator(manipulator.get());
    viewer->addEventHandler(new osgViewer::StatsHandler);
    viewer->addEventHandler(new osgViewer::WindowSizeHandler);
    viewer->setThreadingModel(options.threading == ViewOptions::CullDrawThreaded
                                  ? osgViewer::ViewerBase::CullThreadPerCameraDrawThreadPerContext
                                  : osgViewer::ViewerBase::SingleThreaded);
    viewer->setSceneData(scene->getRootGroup());
    if (!setUpGraphics())
        return false;

    if (options.watch) {
        watcher = new SceneWatcher(this);
        connect(watcher, &SceneWatcher::changed, this, &ViewerHost::reload);
        watcher->watch(options.scenePath);
        printWatched();
    }
    frameTimer.start();
    return true;
}

bool ViewerHost::setUpGraphics()
{
    osg::Camera* camera = viewer->getCamera();
    if (options.offscreen) {
        osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
        traits->readDISPLAY();
        traits->setUndefinedScreenDetailsToDefaultScreen();
        traits->x = 0;
        traits->y = 0;
        traits->width = options.width;
        traits->height = options.height;
        // No alpha channel: Mesa's software rasteriser copies the pbuffer to
        // the X server after each frame, and the server answers that copy with
        // BadMatch, once a frame, when the pbuffer has one.
        traits->red = traits->green = traits->blue = 8;
        traits->alpha = 0;
        traits->depth = 24;
        traits->windowDecoration = false;
        traits->pbuffer = true;
        // Single buffered: nothing is ever shown, and the frame stays readable
        // in the front buffer.
        traits->doubleBuffer = false;
        osg::ref_ptr<osg::GraphicsContext> gc =
            osg::GraphicsContext::createGraphicsContext(traits.get());
        if (!gc || !gc->valid()) {
            printError(QStringLiteral(
                "could not create an off-screen pbuffer (DISPLAY must name an X server with "
                "GLX, such as Xvfb)"));
            return false;
        }
        camera->setGraphicsContext(gc.get());
        camera->setViewport(0, 0, options.width, options.height);
        camera->setProjectionMatrixAsPerspective(
            fieldOfViewY, static_cast<double>(options.width) / options.height, 1.0, 10000.0);
        camera->setDrawBuffer(GL_FRONT);
        camera->setReadBuffer(GL_FRONT);
    } else {
        viewer->apply(new osgViewer::SingleWindow(windowX, windowY, options.width, options.height));
    }
    if (!options.screenshotPath.isEmpty()) {
        capture = new ScreenCapture;
        camera->setFinalDrawCallback(capture.get());
    }

    viewer->realize();
    if (!viewer->isRealized()) {
        printError(QStringLiteral("could not open a window (is DISPLAY set?)"));
        return false;
    }
    osgViewer::ViewerBase::Windows windows;
    viewer->getWindows(windows);
    const std::string title =
        "veltrane-view: " + QFileInfo(options.scenePath).fileName().toStdString();
    for (osgViewer::GraphicsWindow* window : windows)
        window->setWindowName(title);
    return true;
}

void ViewerHost::stop()
{
    finish();
}

void ViewerHost::renderFrame()
{
    if (over)
        return;
    if (viewer->done()) {
        finish();
        return;
    }
    if (!clock.isValid())
        clock.start();
    pressDueKeys(clock.nsecsElapsed() * 1e-9);
    viewer->frame();
    ++framesRendered;

    const bool framesReached = options.frames > 0 && framesRendered >= options.frames;
    const bool timeReached =
        options.duration > 0.0 && clock.nsecsElapsed() * 1e-9 >= options.duration;
    if (viewer->done() || framesReached || timeReached)
        finish();
}

void ViewerHost::pressDueKeys(double seconds)
{
    osgGA::EventQueue* queue = viewer->getEventQueue();
    // A press and its release go into different frames, as from a keyboard, so
    // that the scene sees the key held for one frame.
    for (int key : keysDown)
        queue->keyRelease(key);
    keysDown.clear();
    const QVector<KeyScript::Press>& presses = options.keys.presses();
    while (nextPress < presses.size() && presses.at(nextPress).seconds <= seconds) {
        const int key = presses.at(nextPress).key;
        queue->keyPress(key);
        keysDown.append(key);
        ++nextPress;
    }
}

void ViewerHost::finish()
{
    if (over)
        return;
    over = true;
    frameTimer.stop();
    int status = 0;
    if (capture) {
        // Wait for the draw thread's last frame to be read back.
        viewer->stopThreading();
        if (!capture->write(options.screenshotPath)) {
            printError(
                QStringLiteral("could not write the screenshot %1").arg(options.screenshotPath));
            status = 1;
        }
    }
    emit finished(status);
}

void ViewerHost::reload()
{
    if (over)
        return;
    // Record the files before reading them: a change made while the scene
    // loads is then still seen as a change.
    watcher->watch(options.scenePath);
    printWatched();

    bool accepted = false;
    std::unique_ptr<IOSGScene> next = loadScene(options.scenePath, &accepted);
    if (!accepted) {
        printError(QStringLiteral("the changed scene %1 could not be loaded; showing the "
                                  "previous one")
                       .arg(options.scenePath));
        if (options.printReloads)
            printLine(QStringLiteral("reload failed: %1").arg(options.scenePath));
        return;
    }

    // A draw thread may still be drawing the last frame of the old graph.
    const bool threaded = viewer->getThreadingModel() != osgViewer::ViewerBase::SingleThreaded;
    if (threaded)
        viewer->stopThreading();
    // Setting the scene data sends the manipulator home; put the camera back
    // where it was, around the same centre.
    const osg::Matrixd eye = manipulator->getMatrix();
    const double distance = manipulator->getDistance();
    viewer->setSceneData(next->getRootGroup());
    manipulator->setDistance(distance);
    manipulator->setByMatrix(eye);
    // Only now, with the viewer holding the new root, may the old scene go.
    scene = std::move(next);
    if (threaded)
        viewer->startThreading();

    if (options.printReloads)
        printLine(QStringLiteral("reloaded: %1").arg(options.scenePath));
    if (options.dump)
        dump();
}

void ViewerHost::printWatched()
{
    if (!options.printReloads)
        return;
    for (const QString& file : watcher->files())
        printLine(QStringLiteral("watching: %1").arg(file));
}

void ViewerHost::dump()
{
    QTextStream out(stdout);
    dumpScene(scene.get(), out);
}
