#pragma once

#include "timercontrol.h"

#include <osg/Image>
#include <osg/ref_ptr>

namespace osg {
class StateAttribute;
}

/// A texture element of a drawable. Has no node; its type string ("Texture2D"
/// or "VideoTexture") tells the kinds apart.
class Texture : public TimerControl {
    Q_OBJECT
public:
    Texture(QObject* parent, QString basePath, QDomElement element);
    ~Texture() override;

    osg::Node* getNode() override;
    void stopPlayback() override;

    /// Width over height of the texture's image.
    virtual float getAspectRatio() = 0;
    /// The texture object to put into a state set, or null. Owned by the texture.
    virtual osg::StateAttribute* getTextureAttribute() = 0;

    QString getTargetMesh();

    /// True when the texture's picture is stored top row first (the image's
    /// origin is TOP_LEFT, as a movie comes from the reader), so that whatever
    /// binds it flips the t coordinate to show it upright. False for a still
    /// image and without a picture.
    bool showsTopRowFirst();

protected:
    QString basePath;
    QString targetMesh;
    osg::ref_ptr<osg::Image> image;
};
