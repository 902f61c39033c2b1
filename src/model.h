#pragma once

#include "drawable.h"

#include <osg/Node>
#include <osg/ref_ptr>

class Model : public Drawable {
    Q_OBJECT
public:
    Model(QObject* parent, QString basePath, QDomElement element);
    ~Model() override;

    osg::Node* getNode() override;

private:
    osg::ref_ptr<osg::Node> node;
};
