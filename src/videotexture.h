#pragma once

#include "texture2d.h"

/// A movie on a texture.
class VideoTexture : public Texture2D {
    Q_OBJECT
public:
    VideoTexture(QObject* parent, QString basePath, QDomElement element);
    ~VideoTexture() override;
};
