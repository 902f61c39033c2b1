/*
 * Builds an osg::MatrixTransform node, new or copied, and gives it a matrix composed from XML
 * steps. The constructor settles the node first, because reading the steps writes straight to it,
 * and attaches triggers last. Each step is multiplied onto the right of the running matrix, so
 * with OSG's row vectors the first step in the document acts first on a point: Translate X=1 then
 * Scale X=2 takes x=0 to 2, the reverse order to 1.
 */
#include "matrixtransform.h"

#include "attribute_parser.h"
#include "nodecopy.h"
#include "scenelog.h"

#include <QDomAttr>

#include <osg/Matrixf>
#include <osg/Quat>

#include <algorithm>
#include <cmath>

namespace {

// Reads X, Y and Z of a step; false when none of them is present. A value that
// does not convert reads as `fallback`. The same as reading them from the map
// of all of the step's attributes, without making the map.
bool readVector(QDomElement step, float fallback, osg::Vec3f& v)
{
    const QDomAttr coordinates[3] = {step.attributeNode(QStringLiteral("X")),
                                     step.attributeNode(QStringLiteral("Y")),
                                     step.attributeNode(QStringLiteral("Z"))};
    if (coordinates[0].isNull() && coordinates[1].isNull() && coordinates[2].isNull())
        return false;
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        // An absent coordinate leaves `ok` false and so takes `fallback` too: a Scale with only
        // X="2" gives (2, 1, 1), a Translate with only X="5" gives (5, 0, 0).
        const float value = coordinates[i].isNull() ? 0.0f : coordinates[i].value().toFloat(&ok);
        // toFloat() reads "nan" and "inf"; they are not numbers a step can use.
        v[i] = ok && std::isfinite(value) ? value : fallback;
    }
    return true;
}

// osg::Matrixf::valid() looks for NaN only.
bool isFinite(const osg::Matrixf& m)
{
    const float* entries = m.ptr();
    return std::all_of(entries, entries + 16, [](float entry) { return std::isfinite(entry); });
}

}  // namespace

MatrixTransform::MatrixTransform(QObject* parent, QString basePath, QDomElement element)
    : OSGControlLayout(parent, basePath, element)
{
    type = QStringLiteral("MatrixTransform");
    typeDescendants = QStringLiteral("Group");
    if (copyEnabled)
        copyNode();
    else
        node = new osg::MatrixTransform;
    // Each "SetMatrix" starts from the identity and overwrites the node's matrix, so the last one
    // wins, and a copied matrix is replaced rather than extended.
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (isOwnProperty(child, QStringLiteral("SetMatrix")))
            readMatrix(child.toElement());
    }
    attachTriggers();
}

MatrixTransform::~MatrixTransform()
{
    // The graph may hold the node longer than this element lives, so the callback is taken off
    // here.
    if (node)
        node->setEventCallback(nullptr);
    node = nullptr;
}

osg::Node* MatrixTransform::getNode()
{
    return node.get();
}

void MatrixTransform::copyNode()
{
    osg::ref_ptr<osg::Node> copy = NodeCopy::of(copySource, copyOption, this);
    osg::Transform* transform = copy ? copy->asTransform() : nullptr;
    // Other transforms, such as a camera, also pass asTransform(); they end up as the child of a
    // new node.
    if (transform && transform->asMatrixTransform()) {
        node = transform->asMatrixTransform();
        return;
    }
    node = new osg::MatrixTransform;
    if (copy)
        node->addChild(copy.get());
}

void MatrixTransform::readMatrix(QDomElement setMatrix)
{
    if (!node)
        return;
    osg::Matrixf m;  // identity
    for (QDomNode child = setMatrix.firstChild(); !child.isNull(); child = child.nextSibling()) {
        const QDomElement step = child.toElement();
        const QString tag = step.tagName();
        // Text and comments convert to a null element, whose tag name is empty; a dotted tag is a
        // property, not a step.
        if (tag.isEmpty() || tag.contains(QLatin1Char('.')))
            continue;
        if (tag == QLatin1String("Translate")) {
            osg::Vec3f t;
            if (readVector(step, 0.0f, t))
                m *= osg::Matrixf::translate(t);
        } else if (tag == QLatin1String("Rotate")) {
            const QMap<QString, QString> p =
                Attribute_Parser::parseValue(step.attribute(QStringLiteral("Parametr")));
            if (!p.contains(QStringLiteral("Angle")) || !p.contains(QStringLiteral("Axis")))
                continue;
            bool ok = false;
            float angle = p.value(QStringLiteral("Angle")).toFloat(&ok);
            if (!ok || !std::isfinite(angle))
                angle = 0.0f;
            const QString axisName = p.value(QStringLiteral("Axis"));
            // Any axis name other than "Y" or "Z" turns about X.
            const osg::Vec3f axis = axisName == QLatin1String("Y")   ? osg::Vec3f(0, 1, 0)
                                    : axisName == QLatin1String("Z") ? osg::Vec3f(0, 0, 1)
                                                                     : osg::Vec3f(1, 0, 0);
            const float pi = float(osg::PI);
            // Degrees to radians: 90 gives about 1.571. The product is formed first, so a finite
            // angle can overflow here; the check after the loop catches that.
            const float radians = angle * pi / 180.0f;
            if (!p.contains(QStringLiteral("Option"))) {
                m *= osg::Matrixf::rotate(radians, axis);
            } else if (p.value(QStringLiteral("Option")) == QLatin1String("Quat")) {
                // An "Option" other than "Quat" leaves the step without effect.
                m *= osg::Matrixf::rotate(osg::Quat(double(radians), osg::Vec3d(axis)));
            }
        } else if (tag == QLatin1String("Scale")) {
            osg::Vec3f s;
            if (readVector(step, 1.0f, s))
                m *= osg::Matrixf::scale(s);
        }
    }
    // Finite steps can still compose to infinities and NaN (an angle of 3e38
    // degrees, two scales of 1e30), which would poison every vertex below.
    if (!isFinite(m)) {
        VELTRANE_SCENE_WARNING(findingsOf(this), setMatrix,
                               QStringLiteral("the steps give a matrix that is not finite (a number too "
                                              "large); the identity is used"));
        // One overflowing step discards the whole composition, the good steps included.
        m.makeIdentity();
    }
    node->setMatrix(m);
}
