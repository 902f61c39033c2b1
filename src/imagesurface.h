#pragma once

#include "drawable.h"

#include <osg/Node>
#include <osg/ref_ptr>

class ImageSurface : public Drawable {
    Q_OBJECT
public:
    ImageSurface(QObject* parent, QString basePath, QDomElement element);
    ~ImageSurface() override;

    osg::Node* getNode() override;

private:
    osg::ref_ptr<osg::Node> node;
};
