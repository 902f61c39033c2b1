#include "modelvisitor.h"

#include "texture.h"

#include <osg/Drawable>
#include <osg/Geode>
#include <osg/StateSet>

ModelVisitor::ModelVisitor(QObject* parent, QVector<Texture*> textures)
    : QObject(parent), osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN), textures(textures)
{
}

void ModelVisitor::apply(osg::Geode& geode)
{
    for (unsigned i = 0; i < geode.getNumDrawables(); ++i) {
        osg::Drawable* drawable = geode.getDrawable(i);
        if (!drawable)
            continue;
        const QString name = QString::fromStdString(drawable->getName());
        unsigned unit = 0;
        for (Texture* texture : qAsConst(textures)) {
            if (texture->getTargetMesh() != name)
                continue;
            drawable->getOrCreateStateSet()->setTextureAttributeAndModes(
                unit, texture->getTextureAttribute(), osg::StateAttribute::ON);
            ++unit;
        }
    }
}
