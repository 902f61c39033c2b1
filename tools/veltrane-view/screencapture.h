#pragma once

#include <QString>

#include <osg/Camera>
#include <osg/Image>
#include <osg/ref_ptr>

#include <atomic>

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
    /// failed. Call it only while no draw traversal runs (after the viewer's
    /// threads are stopped).
    bool write(const QString& path) const;

    /// The number of frames read back so far.
    int frames() const { return captured.load(); }

protected:
    ~ScreenCapture() override;

private:
    osg::ref_ptr<osg::Image> image;  // written by the draw traversal
    mutable std::atomic<int> captured{0};
};
