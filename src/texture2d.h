#pragma once

#include "texture.h"

#include <osg/Texture2D>

/// A still image on a texture. Also the base of VideoTexture.
class Texture2D : public Texture {
    Q_OBJECT
public:
    /// Reads "Path" (relative to `basePath`) when it is not empty.
    Texture2D(QObject* parent, QString basePath, QDomElement element);
    ~Texture2D() override;

    osg::Node* getNode() override;
    void stopPlayback() override;
    float getAspectRatio() override;
    osg::StateAttribute* getTextureAttribute() override;

    /// Reads the image at `basePath`/`path` and builds a new texture object from
    /// it. False when `path` is empty or nothing usable was read (no reader, a
    /// broken file, a still image without pixels); also, without reading, when
    /// it names a folder, device or pipe, an image whose header claims more
    /// than ImageProbe accepts, or one that the scene's pictures have no room
    /// left for (ScenePictures). The image reference is then replaced by null,
    /// and the texture and ratio are kept.
    bool loadImage(QString path);

protected:
    QString filePath;
    // Why the last loadImage() read nothing of a file that is there; empty
    // otherwise.
    QString readProblem;
    osg::ref_ptr<osg::Texture2D> texture;
    float aspectRatio;
};
