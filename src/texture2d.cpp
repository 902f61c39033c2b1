#include "texture2d.h"

#include <osgDB/ReadFile>
#include <osgDB/Registry>

Texture2D::Texture2D(QObject* parent, QString basePath, QDomElement element)
    : Texture(parent, basePath, element), aspectRatio(1.0f)
{
    const QString path = element.attribute(QStringLiteral("Path"));
    if (!path.isEmpty())
        loadImage(path);
}

Texture2D::~Texture2D() = default;

osg::Node* Texture2D::getNode()
{
    return nullptr;
}

void Texture2D::stopPlayback() {}

float Texture2D::getAspectRatio()
{
    return aspectRatio;
}

osg::StateAttribute* Texture2D::getTextureAttribute()
{
    return texture.get();
}

bool Texture2D::loadImage(QString path)
{
    if (path.isEmpty())
        return false;
    filePath = basePath + QLatin1Char('/') + path;
    image = osgDB::readImageFile(filePath.toStdString(), osgDB::Registry::instance()->getOptions());
    if (!image)
        return false;
    aspectRatio = float(image->s()) / float(image->t());
    texture = new osg::Texture2D;
    texture->setResizeNonPowerOfTwoHint(false);
    image->setOrigin(osg::Image::BOTTOM_LEFT);
    texture->setImage(image.get());
    return true;
}
