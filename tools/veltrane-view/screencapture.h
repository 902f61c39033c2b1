#pragma once

#include <QString>

#include <osg/Camera>
#include <osg/GL>
#include <osg/GraphicsContext>
#include <osg/Image>
#include <osg/observer_ptr>
#include <osg/ref_ptr>

#include <atomic>
#include <condition_variable>
#include <mutex>

/// The swap callback of the viewer's graphics context: it reads every frame
/// back into one image just before the context swaps its buffers, so that
/// whatever frame turns out to be the last one is at hand when the viewer
/// stops. Everything the frame drew in the context is in it: the scene's
/// camera and the overlays drawn after it (the statistics and the help, whose
/// cameras osgViewer's handlers make when they are first shown). Attach it with
/// osg::GraphicsContext::setSwapCallback; the context then holds it by
/// reference count.
class ScreenCapture : public osg::GraphicsContext::SwapCallback {
public:
    /// Reads the viewport of `camera` (not owned), the viewer's own.
    explicit ScreenCapture(osg::Camera* camera);

    /// Runs where the context swaps (the draw thread when the viewer has
    /// one), with the context current: reads the frame, then swaps.
    void swapBuffersImplementation(osg::GraphicsContext* gc) override;

    /// Writes the last frame read back to `path` through osgDB, the format
    /// chosen by the extension. False when no frame was drawn or the writer
    /// failed.
    bool write(const QString& path) const;

    /// The number of frames read back so far.
    int frames() const { return captured.load(); }

    /// Waits until `count` frames have been read back, or `timeoutMs` have
    /// passed; true when they have. With a draw thread, the frame that the
    /// viewer has just been told to draw is read back a little later.
    bool waitForFrames(int count, int timeoutMs) const;

    /// Copies the last frame read back into `out` when it is newer than the
    /// one numbered `*seen` (frames are numbered from 1 as they are read back),
    /// and sets `*seen` to its number. False when no newer frame was read.
    /// Safe while a draw thread reads back.
    bool takeFrame(osg::Image& out, int* seen) const;

protected:
    ~ScreenCapture() override;

private:
    void read(osg::GraphicsContext* gc);

    osg::observer_ptr<osg::Camera> camera;
    osg::ref_ptr<osg::Image> image;  // written by the draw traversal under `lock`
    mutable std::atomic<int> captured{0};
    mutable std::mutex lock;
    mutable std::condition_variable readBack;  // notified with `lock` after each frame
    // The single-sampled buffer that a multisampled frame is resolved into
    // before it is read; the draw traversal's alone, in the one context the
    // camera draws with.
    mutable GLuint resolveBuffer = 0;
    mutable GLuint resolveColour = 0;
    mutable int resolveWidth = 0;
    mutable int resolveHeight = 0;
};
