#include "screencapture.h"

#include <osg/GL>
#include <osg/GraphicsContext>
#include <osg/RenderInfo>
#include <osg/Viewport>
#include <osgDB/WriteFile>

#include <cstring>

ScreenCapture::ScreenCapture() : image(new osg::Image) {}

ScreenCapture::~ScreenCapture() = default;

void ScreenCapture::operator()(osg::RenderInfo& renderInfo) const
{
    const osg::Camera* camera = renderInfo.getCurrentCamera();
    if (!camera || !camera->getViewport())
        return;
    const osg::Viewport* viewport = camera->getViewport();

    // Read the buffer the camera drew into; before the swap of a double
    // buffered window that is the back buffer, in a single-buffered pbuffer the
    // front one.
    GLenum buffer = camera->getDrawBuffer();
    if (buffer == GL_NONE) {
        const osg::GraphicsContext* gc = camera->getGraphicsContext();
        const bool doubleBuffered = gc && gc->getTraits() && gc->getTraits()->doubleBuffer;
        buffer = doubleBuffered ? GL_BACK : GL_FRONT;
    }
    glReadBuffer(buffer);
    const std::lock_guard<std::mutex> hold(lock);
    image->readPixels(static_cast<int>(viewport->x()), static_cast<int>(viewport->y()),
                      static_cast<int>(viewport->width()), static_cast<int>(viewport->height()),
                      GL_RGB, GL_UNSIGNED_BYTE);
    ++captured;
}

bool ScreenCapture::write(const QString& path) const
{
    const std::lock_guard<std::mutex> hold(lock);
    if (captured.load() == 0 || !image->data())
        return false;
    return osgDB::writeImageFile(*image, path.toStdString());
}

bool ScreenCapture::takeFrame(osg::Image& out, int* seen) const
{
    const std::lock_guard<std::mutex> hold(lock);
    const int last = captured.load();
    if (last <= *seen || !image->data())
        return false;
    out.allocateImage(image->s(), image->t(), 1, image->getPixelFormat(), image->getDataType(),
                      image->getPacking());
    std::memcpy(out.data(), image->data(), image->getTotalSizeInBytes());
    *seen = last;
    return true;
}
