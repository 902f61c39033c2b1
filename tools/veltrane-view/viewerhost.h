#pragma once

#include "veltrane.h"
#include "viewoptions.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QVector>

#include <osg/Image>
#include <osg/ref_ptr>

#include <memory>

class KeyGate;
class MovieRecorder;
class SceneWatcher;
class ScreenCapture;
class SoundCapture;

namespace osgGA {
class CameraManipulator;
}
namespace osgViewer {
class Viewer;
}

/// Shows one scene in an osgViewer::Viewer, driven from the Qt event loop of
/// the thread that loaded the scene: a timer renders a frame 60 times a second
/// (each frame is due at a fixed time after the first, so the rate does not
/// drift), and the scene's own timers and queued calls run in between. Key
/// presses in the window reach the scene's triggers through the viewer's event
/// traversal; scheduled input is pushed into the viewer's event queue.
class ViewerHost : public QObject {
    Q_OBJECT
public:
    /// The frame rate of the frame timer, and of a recorded movie.
    static constexpr int framesPerSecond = 60;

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
    /// the process exit status: 0, or 1 when a picture or the movie could not
    /// be written.
    void finished(int status);

public slots:
    /// Ends the run before the next frame.
    void stop();

private slots:
    void renderFrame();
    void reload();
    void addSound(const QByteArray& samples, qint64 heardMicroseconds);

private:
    bool setUpGraphics();
    bool checkScreen();
    void setUpCamera();
    void setUpRecording();
    void dispatchInput(double seconds);
    void takePictures(double seconds, bool intervalShotDue);
    void writeShot(bool interval);
    void finish();
    void dump();
    void printWatched();
    void printStats();
    void scheduleNextFrame();

    ViewOptions options;
    std::unique_ptr<IOSGScene> scene;  // its root is the viewer's scene data
    double loadSeconds = 0.0;          // the last load, as the viewer timed it
    osg::ref_ptr<osgViewer::Viewer> viewer;
    osg::ref_ptr<osgGA::CameraManipulator> manipulator;  // shared with the viewer
    osg::ref_ptr<KeyGate> gate;                          // shared with the viewer
    osg::ref_ptr<ScreenCapture> capture;  // null unless pictures are read back; shared with the camera
    SceneWatcher* watcher = nullptr;      // Qt child; only when watching
    SoundCapture* sound = nullptr;        // Qt child; only when recording
    std::unique_ptr<MovieRecorder> recorder;
    osg::ref_ptr<osg::Image> frameImage;  // the last frame taken from `capture`
    int framesTaken = 0;                  // the number of that frame in `capture`
    QTimer frameTimer;
    QElapsedTimer clock;  // started at the first frame; input times count from there
    qint64 clockStartMicroseconds = 0;  // when `clock` started, on the clock of av_gettime()
    double soundHeardUntil = 0.0;       // on the frame clock: the end of the last samples recorded
    double soundLimit = -1.0;           // on the frame clock: the run's end, once it is known; -1 before
    qint64 nextFrameNs = 0;  // when the next frame is due, on `clock`
    int framesRendered = 0;
    int nextEvent = 0;      // index into options.keys.events()
    QVector<int> keysDown;  // pressed last frame, released before the next
    int shotsWritten = 0;
    int intervalShots = 0;  // shots of --screenshot-every written so far
    int status = 0;
    QVector<double> frameSeconds;     // how long each viewer frame took
    QVector<double> intervalSeconds;  // from the start of one frame to the next
    qint64 lastFrameStartNs = -1;
    bool over = false;
};
