#pragma once

#include <QString>

#include <osg/Camera>
#include <osg/GL>
#include <osg/Image>
#include <osg/ref_ptr>

#include <atomic>
#include <condition_variable>
#include <mutex>

/// A final draw callback that reads every frame of its camera back into one
/// image, so that whatever frame turns out to be the last one is at hand when
/// the viewer stops. Attach it with osg::Camera::setFinalDrawCallback; the
/// camera's callback slot then holds it by reference count.
class ScreenCapture : public osg::Camera::DrawCallback {
public:
    ScreenCapture();

    /// Runs in the draw traversal (the draw thread when the viewer has one),
    /// before the buffers are swapped.
    void operator()(osg::RenderInfo& renderInfo) const override;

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
