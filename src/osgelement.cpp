#include "osgelement.h"

#include "attribute_parser.h"
#include "loadcontext.h"
#include "scenelog.h"

#include <osg/CopyOp>

OSGElement::OSGElement(QObject* parent, QDomElement element)
    : ScriptObject(parent),
      type(element.tagName()),
      copyEnabled(false),
      copyOption(0),
      copySource(nullptr)
{
    // Named before the copy request is resolved: like Qt's own search, the
    // lookup sees the element itself among its parent's children.
    setObjectName(element.attribute(QStringLiteral("Name")));

    const QString copy = element.attribute(QStringLiteral("Copy"));
    if (copy.isEmpty())
        return;
    SceneLog* const findings = findingsOf(parent);
    const QMap<QString, QString> request = Attribute_Parser::parseValue(copy);
    if (request.isEmpty() || !request.contains(QStringLiteral("Name")) ||
        !request.contains(QStringLiteral("Option"))) {
        VELTRANE_SCENE_WARNING(findings, element,
                               QStringLiteral("\"Copy\" needs the form {Name=..., Option=...}; "
                                              "the element is built fresh"));
        return;
    }
    copySource = findElement(parent, request.value(QStringLiteral("Name")));
    if (!copySource) {
        VELTRANE_SCENE_WARNING(findings, element,
                               QStringLiteral("\"Copy\" names \"%1\", which no element made so far "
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
        VELTRANE_SCENE_WARNING(
            findings, element,
            QStringLiteral("copy option \"%1\" is not SHALLOW_COPY, "
                           "DEEP_COPY_OBJECTS or DEEP_COPY_ALL; the element is built fresh")
                .arg(option));
    }
}

// The element leaves while it still is one: whoever looks names up from its
// destroyed() signal on (the scene's index, Qt's own search) passes over it.
OSGElement::~OSGElement()
{
    if (sceneEntry.filed || sceneEntry.registered >= 0) {
        if (Home* home = dynamic_cast<Home*>(parent()))
            home->elementDestroyed(this);
    }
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
    if (Home* home = dynamic_cast<Home*>(root))
        return home->findElement(name);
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

LoadContext* OSGElement::loadContextOf(const QObject* object)
{
    for (; object; object = object->parent()) {
        if (const Home* home = dynamic_cast<const Home*>(object))
            return home->loadContext();
    }
    return nullptr;
}

SceneLog* OSGElement::findingsOf(const QObject* object)
{
    LoadContext* load = loadContextOf(object);
    return load ? load->findings() : nullptr;
}

bool OSGElement::isPropertyTag(const QString& tag)
{
    return tag.contains(QLatin1Char('.'));
}

// The same test as splitting the tag at every "." and asking for exactly the
// two parts `owner` and `property`, without making the parts.
bool OSGElement::isPropertyElement(const QDomNode& node, const QString& owner, const QString& property)
{
    const QString tag = node.toElement().tagName();
    const int dot = owner.size();
    return tag.size() == dot + 1 + property.size() && tag.at(dot) == QLatin1Char('.') &&
           tag.startsWith(owner) && tag.endsWith(property) && !owner.contains(QLatin1Char('.')) &&
           !property.contains(QLatin1Char('.'));
}

bool OSGElement::isOwnProperty(const QDomNode& node, const QString& property) const
{
    return isPropertyElement(node, type, property);
}

QString OSGElement::joinPath(const QString& basePath, const QString& name)
{
    return basePath + QLatin1Char('/') + name;
}
