// A complete Veltrane host: loads a scene description, shows it in an
// OpenSceneGraph viewer window, loads it again whenever the document changes,
// and runs until the window is closed (Escape), or for a given number of
// seconds, and then writes the last frame to PICTURE when one is named.
//
//   veltrane-host SCENE.xml [SECONDS [PICTURE.png]]
//
// Build it with CMake (CMakeLists.txt beside this file) or with pkg-config:
//   c++ main.cpp -o veltrane-host $(pkg-config --cflags --libs veltrane)

#include <veltrane.h>

#include <QCoreApplication>
#include <QFileSystemWatcher>
#include <QTimer>

#include <osg/Group>
#include <osgDB/WriteFile>
#include <osgGA/TrackballManipulator>
#include <osgViewer/Viewer>
#include <osgViewer/ViewerEventHandlers>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Writes the frame that osgViewer's screen capture reads back to one file.
class WriteTo : public osgViewer::ScreenCaptureHandler::CaptureOperation {
public:
    explicit WriteTo(const char* path) : path(path) {}
    void operator()(const osg::Image& image, const unsigned int) override
    {
        written = osgDB::writeImageFile(image, path);
    }
    const std::string path;
    bool written = false;
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SCENE.xml [SECONDS [PICTURE.png]]\n", argv[0]);
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 0.0;

    QCoreApplication app(argc, argv);                   // or QApplication
    std::unique_ptr<IOSGScene> scene(Veltrane::Create(argv[1]));  // never null; yours
    if (scene->getSceneObject()->objectName() != QLatin1String("OSGStructure")) {
        std::fprintf(stderr, "%s: the document was not accepted\n", argv[1]);
        return 1;
    }

    osg::ref_ptr<osgViewer::Viewer> viewer = new osgViewer::Viewer;
    viewer->setUpViewInWindow(50, 50, 800, 600);
    viewer->setSceneData(scene->getRootGroup());
    // frame() alone moves no camera: a manipulator gives the home view from the scene's bound.
    viewer->setCameraManipulator(new osgGA::TrackballManipulator);
    viewer->realize();
    if (!viewer->isRealized()) {
        std::fprintf(stderr, "no window (is DISPLAY set?)\n");
        return 1;
    }

    // Reloading: load the new document first; only an accepted one replaces the
    // scene, and the viewer lets go of the old root before the old scene goes.
    QFileSystemWatcher watcher({QString::fromLocal8Bit(argv[1])});
    QObject::connect(&watcher, &QFileSystemWatcher::fileChanged, [&](const QString& path) {
        watcher.addPath(path);  // an editor that saves by renaming replaced the file watched
        std::unique_ptr<IOSGScene> next(Veltrane::Create(path));
        if (next->getSceneObject()->objectName() != QLatin1String("OSGStructure"))
            return;  // the scene there is stays on screen
        // No draw thread may meet the old graph's elements.
        viewer->stopThreading();
        viewer->setSceneData(next->getRootGroup());
        viewer->startThreading();
        scene = std::move(next);
    });

    // Drive frames from the Qt event loop of the thread that called Create, e.g. a
    // QTimer calling viewer->frame(): the scene's time-outs and queued signals run there.
    int frames = 0;
    QTimer frameTimer;
    frameTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&frameTimer, &QTimer::timeout, [&] {
        if (viewer->done()) {
            QCoreApplication::quit();
            return;
        }
        viewer->frame();
        ++frames;
    });
    frameTimer.start(1000 / 60);
    if (seconds > 0.0)
        QTimer::singleShot(int(seconds * 1000), &app, &QCoreApplication::quit);
    int status = app.exec();  // not viewer->run(): its loop never lets Qt's timers fire

    frameTimer.stop();
    if (argc > 3) {
        // One more frame, drawn on this thread and read back as it ends.
        viewer->stopThreading();
        osg::ref_ptr<WriteTo> picture = new WriteTo(argv[3]);
        osg::ref_ptr<osgViewer::ScreenCaptureHandler> capture =
            new osgViewer::ScreenCaptureHandler(picture.get());
        capture->captureNextFrame(*viewer);
        viewer->frame();
        if (!picture->written) {
            std::fprintf(stderr, "could not write %s\n", argv[3]);
            status = 1;
        }
    }

    // The viewer goes first, so that no traversal meets a deleted element; the
    // scene then deletes its elements and releases the graph.
    viewer = nullptr;
    scene.reset();
    std::printf("%d frames of %s\n", frames, argv[1]);
    return status;
}
