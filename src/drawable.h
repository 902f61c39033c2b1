#pragma once

#include "osgcontrollayout.h"

namespace osg {
class Drawable;
}

/// Base of the elements that show textures: models and image surfaces. Reads
/// the element's "<tag>.Textures" property elements into the texture list, one
/// Texture2D or VideoTexture per "Texture2D" or "VideoTexture" child, in
/// document order. The textures are Qt children of the drawable.
class Drawable : public OSGControlLayout {
    Q_OBJECT
public:
    Drawable(QObject* parent, QString basePath, QDomElement element);

    /// Texture i of the list on unit i of `target`'s state set, mode on. A
    /// texture without an image leaves its unit empty.
    void applyTextures(osg::Drawable* target);

protected:
    /// The document line each texture of the list was declared on, in list
    /// order: the findings about a texture that only the subclass can make
    /// (a mesh its model does not have) name it.
    QVector<int> textureLines;

private:
    void readTextures(QDomElement block);
};
