#include "imagesurface.h"

ImageSurface::ImageSurface(QObject* parent, QString basePath, QDomElement element)
    : Drawable(parent, basePath, element)
{
}

ImageSurface::~ImageSurface()
{
    if (node)
        node->setEventCallback(nullptr);
}

osg::Node* ImageSurface::getNode()
{
    return node.get();
}
