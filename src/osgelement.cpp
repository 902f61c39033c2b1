#include "osgelement.h"

#include "attribute_parser.h"
#include "osgscene.h"
#include "scenelog.h"

#include <osg/CopyOp>

OSGElement::OSGElement(QObject* parent, QDomElement element)
    : ScriptObject(parent),
      type(element.tagName()),
      copyEnabled(false),
      copyOption(0),
      copySource(nullptr)
{
    setObjectName(element.attribute(QStringLiteral("Name")));
    // Filed before the copy request is resolved: like Qt's own search, the
    // lookup sees the element itself among its parent's children.
    if (OSGScene* scene = qobject_cast<OSGScene*>(parent))
        scene->elementCreated(this);

    const QString copy = element.attribute(QStringLiteral("Copy"));
    if (copy.isEmpty())
        return;
    const QMap<QString, QString> request = Attribute_Parser::parseValue(copy);
    if (request.isEmpty() || !request.contains(QStringLiteral("Name")) ||
        !request.contains(QStringLiteral("Option"))) {
        VELTRANE_SCENE_WARNING(element, QStringLiteral("\"Copy\" needs the form {Name=..., Option=...}; "
                                                       "the element is built fresh"));
        return;
    }
    copySource = findElement(parent, request.value(QStringLiteral("Name")));
    if (!copySource) {
        VELTRANE_SCENE_WARNING(element, QStringLiteral("\"Copy\" names \"%1\", which no element made so far "
                                                       "bears; the element is built fresh")
                                            .arg(request.value(QStringLiteral("Name"))));
        return;
    }

    const QString option = request.value(QStringLiteral("Option"));
    if (option == QLatin1String("SHALLOW_COPY")) {
        copyOption = osg::CopyOp::SHALLOW_COPY;
        copyEnabled = true;
    } else if (option == QLatin1String("DEEP_COPY_OBJECTS")) {
        copyOption = osg::CopyOp::DEEP_COPY_OBJECTS;
        copyEnabled = true;
    } else if (option == QLatin1String("DEEP_COPY_ALL")) {
        copyOption = osg::CopyOp::DEEP_COPY_ALL;
        copyEnabled = true;
    } else {
        VELTRANE_SCENE_WARNING(element, QStringLiteral("copy option \"%1\" is not SHALLOW_COPY, "
                                                       "DEEP_COPY_OBJECTS or DEEP_COPY_ALL; the element is built fresh")
                                            .arg(option));
    }
}

OSGElement::~OSGElement()
{
    // While the scene's own QObject part deletes the remaining children, the
    // scene is no longer an OSGScene and has nothing left to update.
    if (OSGScene* scene = qobject_cast<OSGScene*>(parent()))
        scene->elementDestroyed(this);
}

QString OSGElement::getType()
{
    return type;
}

QString OSGElement::getTypeDescendants()
{
    return typeDescendants;
}

// Qt's own findChild cannot be used: a null name matches every object, and an
// empty "Name" in a copy request must match only unnamed elements. The walk is
// the same as Qt's: all direct children first, then recursively each child.
OSGElement* OSGElement::findElement(QObject* root, const QString& name)
{
    if (!root)
        return nullptr;
    if (OSGScene* scene = qobject_cast<OSGScene*>(root))
        return scene->findElement(name);
    const QObjectList& children = root->children();
    for (QObject* child : children) {
        if (child->objectName() == name) {
            if (OSGElement* element = qobject_cast<OSGElement*>(child))
                return element;
        }
    }
    for (QObject* child : children) {
        if (OSGElement* element = findElement(child, name))
            return element;
    }
    return nullptr;
}
