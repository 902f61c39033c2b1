#include "videotexture.h"

VideoTexture::VideoTexture(QObject* parent, QString basePath, QDomElement element)
    : Texture2D(parent, basePath, element)
{
}

VideoTexture::~VideoTexture() = default;
