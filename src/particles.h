#pragma once

#include "osgelement.h"

#include <osg/Group>
#include <osg/ref_ptr>

class Particles : public OSGElement {
    Q_OBJECT
public:
    Particles(QObject* parent, QString basePath, QDomElement element);

    osg::Node* getNode() override;

private:
    osg::ref_ptr<osg::Group> group;
};
