#pragma once

#include "drawable.h"

#include <QVector>

#include <osg/Array>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/ref_ptr>

/// A flat, unlit, white quad of 1 x 1 units in the plane y = 0 (x from -0.5 to
/// 0.5, z from 0 to 1) that shows the element's textures, texture i on unit i.
/// A picture stored top row first (a movie) gets t-flipped coordinates. "Stretch" ({Type=Uniform,
/// TargetName=<texture name>}) lowers the quad to the named texture's aspect
/// ratio when that texture is wider than high.
///
/// Ownership: the transform (the element's node), geode and geometry are held
/// by osg::ref_ptr; the coordinate arrays by the geometry.
class ImageSurface : public Drawable {
    Q_OBJECT
public:
    ImageSurface(QObject* parent, QString basePath, QDomElement element);
    ~ImageSurface() override;

    /// The transform above the quad; owned by the surface (and the graph).
    osg::Node* getNode() override;

public slots:
    /// Applies a "Stretch" map. Only ever shrinks the height: a target with a
    /// ratio of 1 or less, a malformed map, another "Type" or an unknown name
    /// leave the transform as it is.
    void setStretch(QString stretch);

private:
    osg::ref_ptr<osg::MatrixTransform> transform;
    osg::ref_ptr<osg::Geode> geode;
    osg::ref_ptr<osg::Geometry> geometry;
    QVector<osg::Vec2Array*> texCoords;  // held by `geometry`
};
