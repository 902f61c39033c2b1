/*
 * Copies each drawn frame from OpenGL into an image in memory just before the buffers are swapped,
 * and hands it to other code. The swap hook calls read(), which first resolves a multisampled
 * buffer where it can, then fills the image and raises the frame count under the lock. write(),
 * waitForFrames() and takeFrame() use the same lock, so they see a whole frame with its count.
 */
#include "screencapture.h"

#include <osg/FrameBufferObject>
#include <osg/GL>
#include <osg/GLExtensions>
#include <osg/GraphicsContext>
#include <osg/RenderInfo>
#include <osg/Viewport>
#include <osgDB/WriteFile>

#include <chrono>
#include <cstring>

ScreenCapture::ScreenCapture(osg::Camera* camera) : camera(camera), image(new osg::Image) {}

ScreenCapture::~ScreenCapture() = default;

// Reads first, since the contents of the back buffer are undefined after a swap.
void ScreenCapture::swapBuffersImplementation(osg::GraphicsContext* gc)
{
    read(gc);
    gc->swapBuffersImplementation();
}

void ScreenCapture::read(osg::GraphicsContext* gc)
{
    osg::ref_ptr<osg::Camera> viewed;
    // The locked reference keeps the camera alive until the read is over.
    if (!camera.lock(viewed) || !viewed->getViewport() || !gc->getState())
        return;
    const osg::Viewport* viewport = viewed->getViewport();
    const int x = static_cast<int>(viewport->x());
    const int y = static_cast<int>(viewport->y());
    const int width = static_cast<int>(viewport->width());
    const int height = static_cast<int>(viewport->height());

    // Read the buffer the cameras drew into; before the swap of a double
    // buffered window that is the back buffer, in a single-buffered pbuffer the
    // front one.
    const osg::GraphicsContext::Traits* traits = gc->getTraits();
    GLenum buffer = viewed->getDrawBuffer();
    if (buffer == GL_NONE) {
        const bool doubleBuffered = traits && traits->doubleBuffer;
        buffer = doubleBuffered ? GL_BACK : GL_FRONT;
    }
    glReadBuffer(buffer);

    // Mesa reads one sample of each pixel of a multisampled window or pbuffer;
    // a blit into a single-sampled buffer resolves them first, as the swap
    // does for what the screen shows.
    const unsigned contextId = gc->getState()->getContextID();
    osg::GLExtensions* gl = osg::GLExtensions::Get(contextId, true);
    const bool resolve = traits && traits->samples > 0 && gl && gl->isFrameBufferObjectSupported &&
                         gl->glBlitFramebuffer;
    if (resolve) {
        // The buffer is kept between frames, and its storage is made anew only when the viewport's
        // size changes.
        if (resolveBuffer == 0 || resolveWidth != width || resolveHeight != height) {
            if (resolveBuffer == 0) {
                gl->glGenFramebuffers(1, &resolveBuffer);
                gl->glGenRenderbuffers(1, &resolveColour);
            }
            gl->glBindRenderbuffer(GL_RENDERBUFFER_EXT, resolveColour);
            gl->glRenderbufferStorage(GL_RENDERBUFFER_EXT, GL_RGB8, width, height);
            gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER_EXT, resolveBuffer);
            gl->glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT,
                                          GL_RENDERBUFFER_EXT, resolveColour);
            resolveWidth = width;
            resolveHeight = height;
        }
        gl->glBindFramebuffer(GL_READ_FRAMEBUFFER_EXT, 0);
        gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER_EXT, resolveBuffer);
        // Moves the viewport's corner to 0,0: one of 800 x 600 at 100,50 is copied from 100..900
        // and 50..650. Both rectangles have the same size, as resolving samples requires.
        gl->glBlitFramebuffer(x, y, x + width, y + height, 0, 0, width, height, GL_COLOR_BUFFER_BIT,
                              GL_NEAREST);
        gl->glBindFramebuffer(GL_READ_FRAMEBUFFER_EXT, resolveBuffer);
        glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
    }
    {
        const std::lock_guard<std::mutex> hold(lock);
        // The resolved copy starts at 0,0, the window's own buffer at the viewport's corner.
        image->readPixels(resolve ? 0 : x, resolve ? 0 : y, width, height, GL_RGB, GL_UNSIGNED_BYTE);
        ++captured;
    }
    // Notified after the lock is released, so that a woken thread can take it at once.
    readBack.notify_all();
    if (resolve) {
        // Gives the window's framebuffer back to the code that draws and swaps next.
        gl->glBindFramebuffer(GL_FRAMEBUFFER_EXT, 0);
        glReadBuffer(buffer);
    }
}

bool ScreenCapture::write(const QString& path) const
{
    const std::lock_guard<std::mutex> hold(lock);
    if (captured.load() == 0 || !image->data())
        return false;
    return osgDB::writeImageFile(*image, path.toStdString());
}

// count is a total since the start, not a number of further frames: with 5 captured, waiting for 5
// returns at once. False means that the time ran out.
bool ScreenCapture::waitForFrames(int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> hold(lock);
    return readBack.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                             [&] { return captured.load() >= count; });
}

// Copies the newest frame if it is later than *seen, which then takes its number. Frames between
// are skipped: with *seen at 3 and 5 captured, the caller gets frame 5.
bool ScreenCapture::takeFrame(osg::Image& out, int* seen) const
{
    const std::lock_guard<std::mutex> hold(lock);
    const int last = captured.load();
    if (last <= *seen || !image->data())
        return false;
    // The same size, format and packing give both images the same byte count, which the copy below
    // relies on.
    out.allocateImage(image->s(), image->t(), 1, image->getPixelFormat(), image->getDataType(),
                      image->getPacking());
    std::memcpy(out.data(), image->data(), image->getTotalSizeInBytes());
    *seen = last;
    return true;
}
