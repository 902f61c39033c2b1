#include "texture.h"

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
