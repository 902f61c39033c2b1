#include "scenechecker.h"

#include "elementkind.h"
#include "osgelement.h"
#include "osgscene.h"
#include "scenelog.h"

#include <osg/Node>

SceneChecker::SceneChecker(OSGScene* scene) : scene(scene) {}

void SceneChecker::check(const QDomElement& root)
{
    nextRegistered = 0;
    firstLine.clear();
    walk(root);
}

// The walk goes in document pre-order over everything but property elements,
// as pass 1 does, so the registry's entries come up in its order. Each is
// taken only where it was made, so a finding never lands on another element.
void SceneChecker::walk(const QDomElement& parent)
{
    const QString parentTag = parent.tagName();
    const ElementKind* parentKind = ElementKind::find(parentTag);
    for (QDomNode node = parent.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement child = node.toElement();
        if (child.isNull())
            continue;
        const QString tag = child.tagName();
        if (OSGElement::isPropertyTag(tag)) {
            const int dot = tag.indexOf(QLatin1Char('.'));
            const QString property = tag.mid(dot + 1);
            if (!parentKind || !parentKind->hasProperty(property) ||
                !OSGElement::isPropertyElement(child, parentTag, property))
                SceneLog::warn(child,
                               QStringLiteral("property element \"%1\" belongs to no element here").arg(tag));
            continue;
        }
        if (!ElementKind::element(tag) && !(parentKind && parentKind->accepts(tag)))
            SceneLog::warn(child,
                           QStringLiteral("unknown element \"%1\" is left out with its contents").arg(tag));
        // What a parent reads on its children: a switch's "Visible", the one
        // such attribute, which counts as off for any other value.
        if (parentKind) {
            for (const ElementKind::Attribute& attribute : parentKind->childAttributes) {
                if (attribute.value != ElementKind::Value::Bool || !child.hasAttribute(attribute.name))
                    continue;
                const QString value = child.attribute(attribute.name);
                if (!attribute.words.contains(value))
                    SceneLog::warn(child, QStringLiteral("\"%1\" is \"%2\", which switches the child off; "
                                                         "write \"true\" or \"false\"")
                                              .arg(attribute.name, value));
            }
        }
        if (nextRegistered < scene->elements.size() && scene->origin(nextRegistered) == child)
            checkRegistered(child, scene->elements.at(nextRegistered++));
        walk(child);
    }
}

void SceneChecker::checkRegistered(const QDomElement& child, OSGElement* element)
{
    const QString name = child.attribute(QStringLiteral("Name"));
    const bool duplicate = firstLine.contains(name);
    if (duplicate)
        SceneLog::warn(child, QStringLiteral("the name \"%1\" is already used on line %2; that element "
                                             "stands in wherever the name appears")
                                  .arg(name)
                                  .arg(firstLine.value(name)));
    else
        firstLine.insert(name, child.lineNumber());
    // A later namesake is never attached by design; the duplicate says so.
    if (!duplicate && element && element->getNode() && element->getNode()->getNumParents() == 0)
        SceneLog::warn(child, QStringLiteral("\"%1\" is never attached to the scene").arg(name));
}
