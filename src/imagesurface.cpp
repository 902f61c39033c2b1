/*
 * Builds a textured quad under a transform and scales it on request. The constructor makes the
 * transform and geode, applies the optional stretch, then fills one geometry with vertices and a
 * coordinate array per texture before the inherited helpers apply the textures and attach the
 * controls. Stretching touches only the transform's matrix, so the vertices stay a unit square
 * whatever the ratio. The same stretch method serves the constructor and scripts, but reports a
 * refused request only to a script.
 */
#include "imagesurface.h"

#include "attribute_parser.h"
#include "scenelog.h"
#include "scripting/scriptcall.h"
#include "texture.h"

#include <osg/Matrixf>
#include <osg/PrimitiveSet>
#include <osg/StateSet>

#include <cmath>

ImageSurface::ImageSurface(QObject* parent, QString basePath, QDomElement element)
    : Drawable(parent, basePath, element)
{
    transform = new osg::MatrixTransform;
    geode = new osg::Geode;
    transform->addChild(geode.get());

    // Must come after the transform is made, since setStretch writes its matrix, and it relies on
    // the base constructor having filled `textures`.
    const QString stretch = element.attribute(QStringLiteral("Stretch"));
    if (!stretch.isEmpty())
        setStretch(stretch);

    const float w = 1.0f;
    const float h = 1.0f;
    // Counter-clockwise from the bottom left as seen from negative y, which agrees with the normal
    // (0, -1, 0). The coordinate arrays below follow this same corner order.
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    vertices->push_back(osg::Vec3(-w / 2, 0.0f, 0.0f));
    vertices->push_back(osg::Vec3(w / 2, 0.0f, 0.0f));
    vertices->push_back(osg::Vec3(w / 2, 0.0f, h));
    vertices->push_back(osg::Vec3(-w / 2, 0.0f, h));

    for (Texture* texture : qAsConst(textures)) {
        osg::Vec2Array* coords = new osg::Vec2Array;
        const QString kind = texture->getType();
        // A picture stored top row first (a movie's) gets the t coordinate
        // flipped; a still gets it upright, also one that a movie texture shows
        // for want of a movie. Without any picture the kind decides.
        const bool flipped = texture->getTextureAttribute() ? texture->showsTopRowFirst()
                                                            : kind == QLatin1String("VideoTexture");
        // The bottom left corner gets t = 1 here and the top left t = 0, so the row stored first
        // lands at the top edge.
        if (flipped) {
            coords->push_back(osg::Vec2(0.0f, 1.0f));
            coords->push_back(osg::Vec2(1.0f, 1.0f));
            coords->push_back(osg::Vec2(1.0f, 0.0f));
            coords->push_back(osg::Vec2(0.0f, 0.0f));
        } else if (kind == QLatin1String("Texture2D") || kind == QLatin1String("VideoTexture")) {
            coords->push_back(osg::Vec2(0.0f, 0.0f));
            coords->push_back(osg::Vec2(1.0f, 0.0f));
            coords->push_back(osg::Vec2(1.0f, 1.0f));
            coords->push_back(osg::Vec2(0.0f, 1.0f));
        }
        // Appended even when neither branch filled it, so that the index in `texCoords` stays
        // equal to the texture's index and thus to its unit.
        texCoords.append(coords);
    }

    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
    normals->push_back(osg::Vec3(0.0f, -1.0f, 0.0f));
    // A single entry is enough because the binding is overall: all four corners share it.
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(osg::Vec4(1.0f, 1.0f, 1.0f, 1.0f));

    geometry = new osg::Geometry;
    geometry->setVertexArray(vertices.get());
    geometry->setNormalArray(normals.get());
    geometry->setNormalBinding(osg::Geometry::BIND_OFF);
    geometry->setColorArray(colours.get());
    geometry->setColorBinding(osg::Geometry::BIND_OVERALL);
    // From here the geometry's references keep the arrays alive; the list itself holds plain
    // pointers.
    for (int i = 0; i < texCoords.size(); ++i)
        geometry->setTexCoordArray(unsigned(i), texCoords.at(i));
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
    geometry->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    geode->addDrawable(geometry.get());

    applyTextures(geometry.get());
    attachControls(transform.get());
}

// The transform lets go of the triggers before the layout drops its own
// references to them.
ImageSurface::~ImageSurface()
{
    if (transform)
        transform->setEventCallback(nullptr);
    // The plain pointers go before the geometry that keeps their arrays alive, so the list never
    // holds dangling ones.
    texCoords.clear();
    geometry = nullptr;
    geode = nullptr;
    transform = nullptr;
}

osg::Node* ImageSurface::getNode()
{
    return transform.get();
}

// The matrix is replaced, not multiplied, so repeated calls do not add up: a ratio of 2 gives a z
// scale of 0.5 however often it is applied. The bottom edge lies at z = 0 and stays put while the
// top comes down to 0.5.
void ImageSurface::setStretch(QString stretch)
{
    const QMap<QString, QString> map = Attribute_Parser::parseValue(stretch);
    if (!map.contains(QStringLiteral("Type")) || !map.contains(QStringLiteral("TargetName"))) {
        // Only one missing key is named, with "Type" first when both are absent.
        if (ScriptCall::fromScript())
            ScriptCall::refuse(
                this, "setStretch",
                QStringLiteral("%1; the quad is left as it is; write \"{Type=Uniform, TargetName=TEXTURE}\"")
                    .arg(map.isEmpty()
                             ? QStringLiteral("the text is not a map in braces")
                             : QStringLiteral("the map lacks \"%1\"")
                                   .arg(map.contains(QStringLiteral("Type")) ? QStringLiteral("TargetName")
                                                                             : QStringLiteral("Type"))));
        return;
    }
    // The comparison is case-sensitive: "uniform" is refused too.
    if (map.value(QStringLiteral("Type")) != QLatin1String("Uniform")) {
        if (ScriptCall::fromScript())
            ScriptCall::refuse(
                this, "setStretch",
                QStringLiteral("\"Type\" is \"%1\", which is not Uniform; the quad is left as it is%2")
                    .arg(map.value(QStringLiteral("Type")),
                         SceneLog::didYouMean(map.value(QStringLiteral("Type")),
                                              {QStringLiteral("Uniform")})));
        return;
    }
    const QString target = map.value(QStringLiteral("TargetName"));
    // Starting at 1 makes an unknown name harmless: the refusal below does not return, but the
    // final test for a ratio above 1 then fails. When several textures share the name, the first
    // one decides.
    float ratio = 1.0f;
    bool found = false;
    for (Texture* texture : qAsConst(textures)) {
        if (texture->objectName() == target) {
            ratio = texture->getAspectRatio();
            found = true;
            break;
        }
    }
    if (!found && ScriptCall::fromScript()) {
        // Gathers each distinct, non-empty name once, both for the list in the message and for the
        // spelling suggestion.
        QStringList names;
        for (Texture* texture : qAsConst(textures)) {
            if (!texture->objectName().isEmpty() && !names.contains(texture->objectName()))
                names << texture->objectName();
        }
        ScriptCall::refuse(
            this, "setStretch",
            QStringLiteral("this surface has no texture named \"%1\" (%2); the quad is left as it is%3")
                .arg(target,
                     names.isEmpty()
                         ? QStringLiteral("it has no named textures")
                         : QStringLiteral("its textures: \"%1\"").arg(names.join(QStringLiteral("\", \""))),
                     SceneLog::didYouMean(target, names)));
    }
    // A ratio that is not a finite number (a movie that reports no size) would
    // collapse the quad.
    if (std::isfinite(ratio) && ratio > 1.0f)
        transform->setMatrix(osg::Matrixf::scale(1.0f, 1.0f, 1.0f / ratio));
}
