// A complete Veltrane host: loads a scene description, shows it in an
// OpenSceneGraph viewer window and runs until the window is closed (Escape),
// or for a given number of seconds.
//
//   veltrane-host SCENE.xml [SECONDS]
//
// Build it with CMake (CMakeLists.txt beside this file) or with pkg-config:
//   c++ main.cpp -o veltrane-host $(pkg-config --cflags --libs veltrane)

#include <veltrane.h>

#include <QCoreApplication>
#include <QTimer>

#include <osg/Group>
#include <osgViewer/Viewer>

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SCENE.xml [SECONDS]\n", argv[0]);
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
    viewer->realize();
    if (!viewer->isRealized()) {
        std::fprintf(stderr, "no window (is DISPLAY set?)\n");
        return 1;
    }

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
    const int status = app.exec();  // not viewer->run(): its loop never lets Qt's timers fire

    // The viewer goes first, so that no traversal meets a deleted element; the
    // scene then deletes its elements and releases the graph.
    frameTimer.stop();
    viewer = nullptr;
    scene.reset();
    std::printf("%d frames of %s\n", frames, argv[1]);
    return status;
}
