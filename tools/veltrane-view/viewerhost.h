#pragma once

#include "veltrane.h"
#include "viewoptions.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QVector>

#include <osg/ref_ptr>

#include <memory>

class SceneWatcher;
class ScreenCapture;

namespace osgGA {
class TrackballManipulator;
}
namespace osgViewer {
class Viewer;
}

/// Shows one scene in an osgViewer::Viewer, driven from the Qt event loop of
/// the thread that loaded the scene: a timer renders a frame about 60 times a
/// second, so the scene's own timers and queued calls run in between. Key
/// presses in the window reach the scene's triggers through the viewer's event
/// traversal; scheduled keys are pushed into the viewer's event queue.
class ViewerHost : public QObject {
    Q_OBJECT
public:
    explicit ViewerHost(const ViewOptions& options, QObject* parent = nullptr);
    /// Stops the viewer before the scene goes, so that no traversal meets a
    /// deleted element.
    ~ViewerHost() override;

    /// Loads the scene, opens the window or pbuffer and starts rendering. False
    /// (with a message on the standard error) when the scene was not accepted
    /// or no graphics context could be made; the process should then exit with
    /// status 1.
    bool start();

signals:
    /// The run is over: a frame or time limit was reached, the viewer was told
    /// it is done (Escape, a closed window) or stop() was called. `status` is
    /// the process exit status: 0, or 1 when the screenshot could not be
    /// written.
    void finished(int status);

public slots:
    /// Ends the run before the next frame.
    void stop();

private slots:
    void renderFrame();
    void reload();

private:
    bool setUpGraphics();
    void pressDueKeys(double seconds);
    void finish();
    void dump();
    void printWatched();

    ViewOptions options;
    std::unique_ptr<IOSGScene> scene;  // its root is the viewer's scene data
    osg::ref_ptr<osgViewer::Viewer> viewer;
    osg::ref_ptr<osgGA::TrackballManipulator> manipulator;  // shared with the viewer
    osg::ref_ptr<ScreenCapture> capture;  // null without a screenshot; shared with the camera
    SceneWatcher* watcher = nullptr;      // Qt child; only when watching
    QTimer frameTimer;
    QElapsedTimer clock;  // started at the first frame; key times count from there
    int framesRendered = 0;
    int nextPress = 0;      // index into options.keys.presses()
    QVector<int> keysDown;  // pressed last frame, released before the next
    bool over = false;
};
