/*
 * Holds what texture elements share: a mesh name read once at construction, no node, and an
 * orientation test that relies on the subclass's getTextureAttribute().
 */
#include "texture.h"

#include <osg/Texture>

Texture::Texture(QObject* parent, QString basePath, QDomElement element)
    : TimerControl(parent, element), basePath(basePath)
{
    const QString mesh = element.attribute(QStringLiteral("TargetMesh"));
    if (!mesh.isEmpty())
        targetMesh = mesh;
}

Texture::~Texture() = default;

osg::Node* Texture::getNode()
{
    return nullptr;
}

void Texture::stopPlayback() {}

QString Texture::getTargetMesh()
{
    return targetMesh;
}

bool Texture::showsTopRowFirst()
{
    // A null attribute, or one that is no osg::Texture, casts to null and gives false.
    const auto* texture = dynamic_cast<const osg::Texture*>(getTextureAttribute());
    const osg::Image* picture = texture ? texture->getImage(0) : nullptr;
    return picture && picture->getOrigin() == osg::Image::TOP_LEFT;
}
