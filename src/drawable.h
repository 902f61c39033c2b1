#pragma once

#include "osgcontrollayout.h"

namespace osg {
class Drawable;
}

/// Base of the elements that show textures: models and image surfaces. Reads
/// the element's "<tag>.Textures" property elements into the texture list.
class Drawable : public OSGControlLayout {
    Q_OBJECT
public:
    Drawable(QObject* parent, QString basePath, QDomElement element);

    /// Texture i of the list on unit i of `target`'s state set.
    void applyTextures(osg::Drawable* target);
};
