#include "drawable.h"

#include "texture.h"

#include <osg/Drawable>
#include <osg/StateSet>

Drawable::Drawable(QObject* parent, QString basePath, QDomElement element)
    : OSGControlLayout(parent, basePath, element)
{
}

void Drawable::applyTextures(osg::Drawable* target)
{
    if (!target)
        return;
    osg::StateSet* state = target->getOrCreateStateSet();
    for (int i = 0; i < textures.size(); ++i)
        state->setTextureAttributeAndModes(unsigned(i), textures.at(i)->getTextureAttribute(),
                                           osg::StateAttribute::ON);
}
