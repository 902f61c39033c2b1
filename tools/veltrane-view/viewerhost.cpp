#include "viewerhost.h"

#include "messagefilter.h"
#include "movierecorder.h"
#include "scenedump.h"
#include "sceneload.h"
#include "scenewatcher.h"
#include "screencapture.h"
#include "soundcapture.h"
#include "viewerkeys.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTextStream>
#include <QThread>

#include <osg/AnimationPath>
#include <osg/ApplicationUsage>
#include <osg/ComputeBoundsVisitor>
#include <osg/DisplaySettings>
#include <osg/GraphicsContext>
#include <osg/NodeVisitor>
#include <osg/Viewport>
#include <osgDB/WriteFile>
#include <osgGA/AnimationPathManipulator>
#include <osgGA/DriveManipulator>
#include <osgGA/EventQueue>
#include <osgGA/FlightManipulator>
#include <osgGA/OrbitManipulator>
#include <osgGA/TerrainManipulator>
#include <osgGA/TrackballManipulator>
#include <osgViewer/Viewer>
#include <osgViewer/ViewerEventHandlers>
#include <osgViewer/config/SingleScreen>
#include <osgViewer/config/SingleWindow>

#include <algorithm>
#include <cmath>
#include <unordered_set>

extern "C" {
#include <libavutil/time.h>
}

namespace {

constexpr qint64 framePeriodNs = 1000000000LL / ViewerHost::framesPerSecond;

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

void printFindings(const QStringList& findings)
{
    QTextStream err(stderr);
    for (const QString& finding : findings)
        err << finding << '\n';
    err.flush();
}

osgViewer::ViewerBase::ThreadingModel threadingModel(ViewOptions::Threading threading)
{
    switch (threading) {
        case ViewOptions::Automatic:
            // One context on a machine with more than one core: a draw
            // thread, which overlaps the draw of a frame with the update and
            // cull of the next and (with Mesa's software rasteriser) costs a
            // third less processor time than drawing on the main thread.
            return osgViewer::ViewerBase::AutomaticSelection;
        case ViewOptions::SingleThreaded:
            return osgViewer::ViewerBase::SingleThreaded;
        case ViewOptions::CullDrawThreadPerContext:
            return osgViewer::ViewerBase::CullDrawThreadPerContext;
        case ViewOptions::DrawThreadPerContext:
            return osgViewer::ViewerBase::DrawThreadPerContext;
        case ViewOptions::CullThreadPerCameraDrawThreadPerContext:
            return osgViewer::ViewerBase::CullThreadPerCameraDrawThreadPerContext;
    }
    return osgViewer::ViewerBase::SingleThreaded;
}

osgGA::CameraManipulator* makeManipulator(const ViewOptions& options)
{
    if (!options.cameraPath.isEmpty()) {
        osg::ref_ptr<osg::AnimationPath> path = ViewOptions::readCameraPath(options.cameraPath);
        if (path)
            return new osgGA::AnimationPathManipulator(path.get());
    }
    switch (options.manipulator) {
        case ViewOptions::Trackball:
            return new osgGA::TrackballManipulator;
        case ViewOptions::Flight:
            return new osgGA::FlightManipulator;
        case ViewOptions::Drive:
            return new osgGA::DriveManipulator;
        case ViewOptions::Terrain:
            return new osgGA::TerrainManipulator;
        case ViewOptions::Orbit:
            return new osgGA::OrbitManipulator;
    }
    return new osgGA::TrackballManipulator;
}

// Counts the distinct nodes of a graph, drawables apart.
class NodeCounter : public osg::NodeVisitor {
public:
    NodeCounter() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Node& node) override
    {
        if (!seen.insert(&node).second)
            return;
        if (node.asDrawable())
            ++drawables;
        else
            ++nodes;
        traverse(node);
    }
    std::unordered_set<const osg::Node*> seen;
    int nodes = 0;
    int drawables = 0;
};

double percentile(QVector<double> values, double fraction)
{
    if (values.isEmpty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const int index = std::min(int(values.size()) - 1,
                               std::max(0, int(std::ceil(fraction * values.size())) - 1));
    return values.at(index);
}

int countElements(QObject* object)
{
    int count = 0;
    for (QObject* child : object->children()) {
        if (isElement(child))
            count += 1 + countElements(child);
    }
    return count;
}

// One of osgViewer's handlers, which says nothing of itself in the help: the
// help shows the viewer's own table, in which each key says what it does here
// (the handlers' own texts name some keys by a character they are not).
template <class Handler>
class Unlisted : public Handler {
public:
    using Handler::Handler;
    void getUsage(osg::ApplicationUsage&) const override {}
};

// The keys of the window on screen: the viewer's own table, as --help-keys
// prints it (and the camera manipulator's own lines).
osgViewer::HelpHandler* helpHandler(ViewOptions::Manipulator manipulator)
{
    osg::ref_ptr<osg::ApplicationUsage> usage = new osg::ApplicationUsage;
    usage->setApplicationName("veltrane-view");
    usage->setDescription("A key that a trigger of the scene names goes to the scene only.");
    for (const ViewerKeys::Binding& binding : ViewerKeys::bindings(manipulator))
        usage->addKeyboardMouseBinding(binding.key, binding.action);
    auto* handler = new Unlisted<osgViewer::HelpHandler>(usage.get());
    handler->setKeyEventTogglesOnScreenHelp(osgGA::GUIEventAdapter::KEY_F1);
    return handler;
}

// Writes a shot to veltrane-view-N.png in the current folder, N the first
// number whose file is not there yet, and says so.
class NumberedShot : public osgViewer::ScreenCaptureHandler::CaptureOperation {
public:
    void operator()(const osg::Image& image, const unsigned int) override
    {
        QString file;
        do
            file = QStringLiteral("veltrane-view-%1.png").arg(++number);
        while (QFileInfo::exists(file));
        if (osgDB::writeImageFile(image, file.toStdString()))
            printLine(QStringLiteral("veltrane-view: wrote %1").arg(file));
        else
            printError(QStringLiteral("could not write the screenshot %1").arg(file));
    }

private:
    int number = 0;
};

// osgViewer's screen capture, on a key that no scene's trigger can name (the
// scenes' keys are letters, digits, Space and BackSpace), and without the
// continuous capture that osgViewer puts on a letter.
osgViewer::ScreenCaptureHandler* screenshotHandler()
{
    auto* handler = new Unlisted<osgViewer::ScreenCaptureHandler>(new NumberedShot);
    handler->setKeyEventTakeScreenShot(osgGA::GUIEventAdapter::KEY_F12);
    handler->setKeyEventToggleContinuousCapture(-1);
    return handler;
}

QSet<int> sceneKeySymbols(const QString& documentPath)
{
    QSet<int> symbols;
    for (const ViewerKeys::SceneKey& key : ViewerKeys::sceneKeys(documentPath))
        symbols.insert(key.symbol);
    return symbols;
}

}  // namespace

ViewerHost::ViewerHost(const ViewOptions& options, QObject* parent)
    : QObject(parent), options(options)
{
    // Single shots, each set for the time left until the next frame is due:
    // the frames keep to the clock whatever each one costs.
    frameTimer.setSingleShot(true);
    frameTimer.setTimerType(Qt::PreciseTimer);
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
    gate = nullptr;
    capture = nullptr;
    scene.reset();
}

bool ViewerHost::start()
{
    QElapsedTimer loadClock;
    loadClock.start();
    LoadedScene loaded = loadScene(options.scenePath, options.manipulator);
    loadSeconds = loadClock.nsecsElapsed() * 1e-9;
    scene = std::move(loaded.scene);
    if (options.dump)
        dump();
    if (!loaded.accepted) {
        printFindings(loaded.findings);
        printError(QStringLiteral("could not load the scene from %1").arg(options.scenePath));
        return false;
    }
    const QString summary = findingsSummary(options.scenePath, loaded.findings.size());
    if (!summary.isEmpty())
        printError(summary);

    viewer = new osgViewer::Viewer;
    // Scene keys first: the gate must see a key before the viewer's own
    // handlers and the manipulator do.
    gate = new KeyGate;
    gate->setSceneKeys(sceneKeySymbols(options.scenePath));
    viewer->addEventHandler(gate.get());
    viewer->addEventHandler(new Unlisted<osgViewer::StatsHandler>);
    viewer->addEventHandler(new Unlisted<osgViewer::WindowSizeHandler>);
    viewer->addEventHandler(helpHandler(options.manipulator));
    viewer->addEventHandler(screenshotHandler());
    manipulator = makeManipulator(options);
    viewer->setCameraManipulator(manipulator.get(), false);
    viewer->setThreadingModel(threadingModel(options.threading));
    viewer->setSceneData(scene->getRootGroup());
    if (!checkScreen() || !setUpGraphics())
        return false;
    setUpCamera();
    if (!options.recordPath.isEmpty())
        setUpRecording();
    if (over)
        return false;

    if (options.watch) {
        watcher = new SceneWatcher(this);
        connect(watcher, &SceneWatcher::changed, this, &ViewerHost::reload);
        watcher->watch(options.scenePath);
        printWatched();
    }
    frameTimer.start(0);
    return true;
}

bool ViewerHost::checkScreen()
{
    if (options.screen < 0)
        return true;
    osg::GraphicsContext::WindowingSystemInterface* windowing =
        osg::GraphicsContext::getWindowingSystemInterface();
    osg::GraphicsContext::ScreenIdentifier display;
    display.readDISPLAY();
    const unsigned screens = windowing ? windowing->getNumScreens(display) : 0;
    if (unsigned(options.screen) >= screens) {
        printError(QStringLiteral("there is no screen %1 on the display \"%2\" (it has %3)")
                       .arg(options.screen)
                       .arg(QString::fromStdString(display.displayName()))
                       .arg(screens));
        return false;
    }
    return true;
}

bool ViewerHost::setUpGraphics()
{
    osg::Camera* camera = viewer->getCamera();
    const int screen = std::max(options.screen, 0);
    if (options.offscreen) {
        osg::ref_ptr<osg::GraphicsContext::Traits> traits = new osg::GraphicsContext::Traits;
        traits->readDISPLAY();
        traits->setUndefinedScreenDetailsToDefaultScreen();
        if (options.screen >= 0)
            traits->screenNum = options.screen;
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
        if (options.samples > 0) {
            traits->sampleBuffers = 1;
            traits->samples = static_cast<unsigned>(options.samples);
        }
        // Under Xvfb with many clients at once a pbuffer is now and then
        // refused (about one in a hundred when eight viewers start together);
        // the next attempt gets one.
        osg::ref_ptr<osg::GraphicsContext> gc;
        for (int attempt = 0; attempt < 3 && !(gc && gc->valid()); ++attempt) {
            if (attempt > 0)
                QThread::msleep(100);
            gc = osg::GraphicsContext::createGraphicsContext(traits.get());
        }
        if (!gc || !gc->valid()) {
            printError(QStringLiteral(
                "could not create an off-screen pbuffer (DISPLAY must name an X server with "
                "GLX, such as Xvfb%1)")
                           .arg(options.samples > 0 ? QStringLiteral(", and it must offer %1 samples")
                                                          .arg(options.samples)
                                                    : QString()));
            return false;
        }
        camera->setGraphicsContext(gc.get());
        camera->setViewport(0, 0, options.width, options.height);
        camera->setProjectionMatrixAsPerspective(
            fieldOfViewY, static_cast<double>(options.width) / options.height, 1.0, 10000.0);
        camera->setDrawBuffer(GL_FRONT);
        camera->setReadBuffer(GL_FRONT);
    } else {
        // The window configurations take their multisampling from the display
        // settings.
        osg::DisplaySettings::instance()->setNumMultiSamples(static_cast<unsigned>(options.samples));
        if (options.fullscreen) {
            viewer->apply(new osgViewer::SingleScreen(screen));
        } else {
            osg::ref_ptr<osgViewer::SingleWindow> window =
                new osgViewer::SingleWindow(options.x, options.y, options.width, options.height, screen);
            window->setWindowDecoration(!options.borderless);
            viewer->apply(window.get());
        }
    }
    if (options.clearColourSet)
        camera->setClearColor(osg::Vec4(float(options.clearColour[0]), float(options.clearColour[1]),
                                        float(options.clearColour[2]), float(options.clearColour[3])));
    viewer->realize();
    if (!viewer->isRealized()) {
        printError(QStringLiteral("could not open a window (is DISPLAY set?)"));
        return false;
    }
    if ((!options.screenshotPath.isEmpty() || !options.shotPattern.isEmpty() ||
         !options.recordPath.isEmpty()) &&
        camera->getGraphicsContext()) {
        // The frame as it is swapped: the statistics and help overlays too.
        capture = new ScreenCapture(camera);
        camera->getGraphicsContext()->setSwapCallback(capture.get());
        frameImage = new osg::Image;
    }
    osgViewer::ViewerBase::Windows windows;
    viewer->getWindows(windows);
    const std::string title =
        "veltrane-view: " + QFileInfo(options.scenePath).fileName().toStdString();
    for (osgViewer::GraphicsWindow* window : windows)
        window->setWindowName(title);
    return true;
}

void ViewerHost::setUpCamera()
{
    if (!options.cameraPath.isEmpty())
        return;
    osg::Node* root = scene->getRootGroup();
    const osg::BoundingSphere bound = root->getBound();
    if (options.eyeSet) {
        const osg::Vec3d eye(options.eye[0], options.eye[1], options.eye[2]);
        const osg::Vec3d centre = options.centreSet
                                      ? osg::Vec3d(options.centre[0], options.centre[1], options.centre[2])
                                      : osg::Vec3d(bound.center());
        const osg::Vec3d up(options.up[0], options.up[1], options.up[2]);
        manipulator->setAutoComputeHomePosition(false);
        manipulator->setHomePosition(eye, centre, up);
    } else if (options.fitMargin >= 0.0 && bound.valid()) {
        // The camera looks along +y at the centre of the scene's box, from as
        // near as lets every corner of the box into the view, narrowed by the
        // margin on each side: a corner at depth d before the eye is seen
        // when it is no farther from the axis than d times the tangent of the
        // half opening, sideways and upwards alike.
        osg::ComputeBoundsVisitor boxes;
        root->accept(boxes);
        const osg::BoundingBox box = boxes.getBoundingBox();
        double fovy = fieldOfViewY;
        double aspect = 1.0;
        double zNear = 1.0;
        double zFar = 10000.0;
        viewer->getCamera()->getProjectionMatrixAsPerspective(fovy, aspect, zNear, zFar);
        const double tanY = std::tan(osg::DegreesToRadians(fovy) / 2.0) * (1.0 - options.fitMargin);
        const double tanX = std::tan(osg::DegreesToRadians(fovy) / 2.0) * aspect * (1.0 - options.fitMargin);
        const osg::Vec3d centre = box.valid() ? osg::Vec3d(box.center()) : osg::Vec3d(bound.center());
        double distance = 0.0;
        if (box.valid()) {
            for (unsigned i = 0; i < 8; ++i) {
                const osg::Vec3d corner = osg::Vec3d(box.corner(i)) - centre;
                distance = std::max({distance, std::fabs(corner.x()) / tanX - corner.y(),
                                     std::fabs(corner.z()) / tanY - corner.y(), corner.y() * 1.001});
            }
        } else {
            distance = bound.radius() / std::sin(std::atan(std::min(tanX, tanY)));
        }
        distance = std::max(distance, 1e-6);
        manipulator->setAutoComputeHomePosition(false);
        manipulator->setHomePosition(centre + osg::Vec3d(0.0, -distance, 0.0), centre,
                                     osg::Vec3d(0.0, 0.0, 1.0));
    }
    viewer->home();
}

void ViewerHost::setUpRecording()
{
    recorder = std::make_unique<MovieRecorder>();
    sound = new SoundCapture(this);
    QString why;
    if (sound->start(&why)) {
        connect(sound, &SoundCapture::samples, this, &ViewerHost::addSound);
        // A sink takes the short steps of the silence played to it when its
        // current block ends; only then do the scene's sounds start at once.
        sound->waitUntilSteady(3000);
    } else {
        printError(QStringLiteral("--record: %1; the movie's sound is silence").arg(why));
        delete sound;
        sound = nullptr;
    }
    // The size the window got (the whole screen with --fullscreen).
    const osg::Viewport* viewport = viewer->getCamera()->getViewport();
    const int width = viewport ? int(viewport->width()) : options.width;
    const int height = viewport ? int(viewport->height()) : options.height;
    QString error;
    if (!recorder->open(options.recordPath, width, height, framesPerSecond, SoundCapture::sampleRate,
                        SoundCapture::channels, &error)) {
        printError(QStringLiteral("could not write the movie %1: %2").arg(options.recordPath, error));
        recorder.reset();
        over = true;
    }
}

// Each block of samples goes where its time stamp puts it on the frame clock.
// The source delivers nothing while nothing plays (the monitor of an idle
// sink), so that counting the samples would pull every later sound forward
// by the silences before it and lose the run's end; a gap is silence, and the
// part of a block that overlaps what is there already is dropped. Within a
// tolerance the blocks just follow each other: their time stamps jitter by a
// few milliseconds.
void ViewerHost::addSound(const QByteArray& samples, qint64 heardMicroseconds)
{
    // Sound heard before the first frame belongs to no picture.
    if (!recorder || !clock.isValid())
        return;
    constexpr int frameBytes = SoundCapture::channels * 2;
    constexpr int64_t tolerance = SoundCapture::sampleRate / 100;
    const double duration = double(samples.size() / frameBytes) / SoundCapture::sampleRate;
    // Nothing is heard after now: a time stamp beyond (the input smooths its
    // time stamps, and a busy machine's late reads can push them ahead) would
    // leave a gap, and the sound would outlast the pictures.
    double now = clock.nsecsElapsed() * 1e-9;
    if (soundLimit >= 0.0)
        now = std::min(now, soundLimit);
    const double start = std::min((heardMicroseconds - clockStartMicroseconds) * 1e-6, now - duration);
    soundHeardUntil = std::max(soundHeardUntil, start + duration);
    const int64_t at = std::llround(start * SoundCapture::sampleRate);
    const int64_t have = recorder->soundSamples();
    QByteArray data = samples;
    if (at > have + tolerance) {
        recorder->padSound(double(at) / SoundCapture::sampleRate);
    } else if (at < have - tolerance) {
        const int64_t drop = (have - at) * frameBytes;
        data.remove(0, int(std::min<int64_t>(drop, data.size())));
    }
    // What is heard after the run's last picture belongs to no picture.
    if (soundLimit >= 0.0) {
        const int64_t room = std::llround(soundLimit * SoundCapture::sampleRate) - recorder->soundSamples();
        data.truncate(int(std::max<int64_t>(0, std::min<int64_t>(room * frameBytes, data.size()))));
    }
    recorder->addSound(data);
}

void ViewerHost::stop()
{
    finish();
}

void ViewerHost::scheduleNextFrame()
{
    nextFrameNs += framePeriodNs;
    const qint64 now = clock.nsecsElapsed();
    // After a stall (a slow frame, a reload) the schedule starts again from now
    // instead of rendering the missed frames back to back.
    if (nextFrameNs < now - framePeriodNs)
        nextFrameNs = now;
    const qint64 waitNs = std::max<qint64>(0, nextFrameNs - now);
    frameTimer.start(int(waitNs / 1000000));
}

void ViewerHost::renderFrame()
{
    if (over)
        return;
    if (viewer->done()) {
        finish();
        return;
    }
    if (!clock.isValid()) {
        clock.start();
        clockStartMicroseconds = av_gettime();
        nextFrameNs = 0;
    }
    const qint64 startNs = clock.nsecsElapsed();
    const double seconds = startNs * 1e-9;
    dispatchInput(seconds);
    // Interval shots are due at each multiple of the interval.
    const bool shotDue =
        options.shotInterval > 0.0 && seconds >= (intervalShots + 1) * options.shotInterval;
    viewer->frame();
    const qint64 endNs = clock.nsecsElapsed();
    ++framesRendered;
    if (options.stats) {
        frameSeconds.append((endNs - startNs) * 1e-9);
        if (lastFrameStartNs >= 0)
            intervalSeconds.append((startNs - lastFrameStartNs) * 1e-9);
    }
    lastFrameStartNs = startNs;
    takePictures(seconds, shotDue);

    const bool framesReached = options.frames > 0 && framesRendered >= options.frames;
    const bool timeReached = options.duration > 0.0 && endNs * 1e-9 >= options.duration;
    if (viewer->done() || framesReached || timeReached) {
        finish();
        return;
    }
    scheduleNextFrame();
}

void ViewerHost::dispatchInput(double seconds)
{
    osgGA::EventQueue* queue = viewer->getEventQueue();
    // A press and its release go into different frames, as from a keyboard, so
    // that the scene sees the key held for one frame.
    for (int key : keysDown)
        queue->keyRelease(key);
    keysDown.clear();
    const QVector<KeyScript::Event>& events = options.keys.events();
    // A picture due in this frame shows the scene as it was at its time: when
    // frames come slowly (a loaded machine), the events due after it wait for
    // the next frame.
    double until = seconds;
    const double intervalShotAt = (intervalShots + 1) * options.shotInterval;
    if (options.shotInterval > 0.0 && intervalShotAt <= seconds)
        until = intervalShotAt;
    while (nextEvent < events.size() && events.at(nextEvent).seconds <= until) {
        const KeyScript::Event& event = events.at(nextEvent);
        const osgGA::GUIEventAdapter* state = queue->getCurrentEventState();
        // Normalised places to the queue's own input range (a window's pixels,
        // y downwards, or -1 to 1 for a pbuffer).
        auto toQueueX = [state](float x) {
            return state->getXmin() + (x + 1.0f) / 2.0f * (state->getXmax() - state->getXmin());
        };
        auto toQueueY = [state](float y) {
            const float up = (y + 1.0f) / 2.0f;
            const float fraction =
                state->getMouseYOrientation() == osgGA::GUIEventAdapter::Y_INCREASING_UPWARDS ? up : 1.0f - up;
            return state->getYmin() + fraction * (state->getYmax() - state->getYmin());
        };
        switch (event.kind) {
            case KeyScript::Event::Key:
                queue->keyPress(event.key);
                keysDown.append(event.key);
                break;
            case KeyScript::Event::Shot:
                until = event.seconds;
                break;
            case KeyScript::Event::ButtonDown:
                queue->mouseButtonPress(state->getX(), state->getY(), unsigned(event.key));
                break;
            case KeyScript::Event::ButtonUp:
                queue->mouseButtonRelease(state->getX(), state->getY(), unsigned(event.key));
                break;
            case KeyScript::Event::Move:
                queue->mouseMotion(toQueueX(event.x), toQueueY(event.y));
                break;
        }
        ++nextEvent;
    }
}

void ViewerHost::takePictures(double seconds, bool intervalShotDue)
{
    if (!capture)
        return;
    // The shots of --keys whose time has come with this frame.
    int scheduledShots = 0;
    const QVector<KeyScript::Event>& events = options.keys.events();
    for (int i = 0; i < nextEvent; ++i) {
        if (events.at(i).kind == KeyScript::Event::Shot)
            ++scheduledShots;
    }
    const int keyShotsDue = scheduledShots - (shotsWritten - intervalShots);
    if (keyShotsDue == 0 && !intervalShotDue && !recorder)
        return;
    // A draw thread may still be drawing the frame just asked for; a picture
    // of this time is that frame, not the one before. A draw that does not
    // come within the time (a window that is not shown) leaves the last one.
    capture->waitForFrames(framesRendered, 1000);
    if (capture->takeFrame(*frameImage, &framesTaken) && recorder)
        recorder->addPicture(*frameImage, seconds);
    for (int i = 0; i < keyShotsDue; ++i)
        writeShot(false);
    if (intervalShotDue)
        writeShot(true);
}

void ViewerHost::writeShot(bool interval)
{
    if (!frameImage->data())
        return;
    const QString file = options.shotFile(++shotsWritten);
    if (interval)
        ++intervalShots;
    if (!osgDB::writeImageFile(*frameImage, file.toStdString())) {
        printError(QStringLiteral("could not write the picture %1").arg(file));
        status = 1;
    }
}

void ViewerHost::finish()
{
    if (over)
        return;
    over = true;
    frameTimer.stop();
    // Wait for a draw thread's last frame to be read back.
    viewer->stopThreading();
    if (capture && options.shotInterval > 0.0 && options.duration > 0.0) {
        // A timed run has a shot at every multiple of the interval up to its
        // end; those whose frame did not come before the end show the last.
        const int expected = int(std::floor(options.duration / options.shotInterval + 1e-9));
        capture->takeFrame(*frameImage, &framesTaken);
        while (intervalShots < expected && frameImage->data())
            writeShot(true);
    }
    if (!options.screenshotPath.isEmpty() && !capture->write(options.screenshotPath)) {
        printError(QStringLiteral("could not write the screenshot %1").arg(options.screenshotPath));
        status = 1;
    }
    if (recorder) {
        const double end = clock.nsecsElapsed() * 1e-9;
        soundLimit = end;
        if (sound) {
            // What is heard up to the end reaches the reader a little later
            // (the source's latency); it is waited for, as long as the source
            // delivers: one that has nothing to deliver (nothing plays) sends
            // nothing, and after a while the rest is silence.
            QElapsedTimer waited;
            waited.start();
            while (soundHeardUntil < end && waited.elapsed() < 1000) {
                QEventLoop loop;
                QTimer::singleShot(20, &loop, &QEventLoop::quit);
                loop.exec();
            }
            sound->stop();
            // The samples read before the stop, still queued.
            QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        }
        // A movie whose sound fell short (or had none) gets silence to its end.
        recorder->padSound(end);
        QString error;
        if (!recorder->finish(&error)) {
            printError(QStringLiteral("could not write the movie %1: %2").arg(options.recordPath, error));
            status = 1;
        }
        recorder.reset();
    }
    if (options.stats)
        printStats();
    emit finished(status);
}

void ViewerHost::printStats()
{
    QTextStream out(stdout);
    out.setRealNumberNotation(QTextStream::FixedNotation);
    out.setRealNumberPrecision(1);
    const QList<QPair<QString, double>> phases = scene->getLoadTimes();
    out << "load: " << loadSeconds * 1e3 << " ms";
    for (int i = 0; i < phases.size(); ++i)
        out << (i == 0 ? " (" : ", ") << phases.at(i).first << ' ' << phases.at(i).second * 1e3 << " ms";
    out << (phases.isEmpty() ? "" : ")") << '\n';
    NodeCounter counter;
    scene->getRootGroup()->accept(counter);
    out << "scene: " << countElements(scene->getSceneObject()) << " elements, " << counter.nodes
        << " nodes, " << counter.drawables << " drawables\n";
    out.setRealNumberPrecision(2);
    out << "frames: " << framesRendered << "; frame time median " << percentile(frameSeconds, 0.5) * 1e3
        << " ms, 99th percentile " << percentile(frameSeconds, 0.99) * 1e3 << " ms; between frames median "
        << percentile(intervalSeconds, 0.5) * 1e3 << " ms, 99th percentile "
        << percentile(intervalSeconds, 0.99) * 1e3 << " ms\n";
    out.flush();
}

void ViewerHost::reload()
{
    if (over)
        return;
    // Record the files before reading them: a change made while the scene
    // loads is then still seen as a change.
    watcher->watch(options.scenePath);
    printWatched();

    LoadedScene next = loadScene(options.scenePath, options.manipulator);
    if (!next.accepted) {
        printError(QStringLiteral("the changed scene %1 could not be loaded; showing the "
                                  "previous one")
                       .arg(options.scenePath));
        printFindings(next.findings);
        if (options.printReloads)
            printLine(QStringLiteral("reload failed: %1").arg(options.scenePath));
        return;
    }
    printFindings(next.findings);

    // A draw thread may still be drawing the last frame of the old graph.
    const bool threaded = viewer->getThreadingModel() != osgViewer::ViewerBase::SingleThreaded;
    if (threaded)
        viewer->stopThreading();
    // Setting the scene data sends the manipulator home; put the camera back
    // where it was, around the same centre.
    const osg::Matrixd eye = manipulator->getMatrix();
    osgGA::OrbitManipulator* orbit = dynamic_cast<osgGA::OrbitManipulator*>(manipulator.get());
    const double distance = orbit ? orbit->getDistance() : 0.0;
    viewer->setSceneData(next.scene->getRootGroup());
    if (orbit)
        orbit->setDistance(distance);
    manipulator->setByMatrix(eye);
    gate->setSceneKeys(sceneKeySymbols(options.scenePath));
    // Only now, with the viewer holding the new root, may the old scene go.
    scene = std::move(next.scene);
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
