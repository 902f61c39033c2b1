/*
 * Keeps an osg::Switch, newly made or taken from a copied node, and sets the on or off value of
 * its children. Both setStateNode() forms turn their argument into an element pointer, which may
 * be null, and end in setChildValue(). Only for a call made by a script does refusal() first
 * examine the arguments, and a non-empty text from it goes to ScriptCall::refuse().
 */
#include "switch.h"

#include "nodecopy.h"
#include "scenelog.h"
#include "scripting/scriptcall.h"

Switch::Switch(QObject* parent, QString basePath, QDomElement element)
    : OSGControlLayout(parent, basePath, element)
{
    typeDescendants = QStringLiteral("Group");
    if (copyEnabled)
        copyNode();
    else
        node = new osg::Switch;
    attachTriggers();
}

Switch::~Switch()
{
    // The node is reference counted and may outlive this element, so its event callback is
    // detached before the reference is dropped.
    if (node)
        node->setEventCallback(nullptr);
    node = nullptr;
}

osg::Node* Switch::getNode()
{
    return node.get();
}

void Switch::copyNode()
{
    // This local reference keeps the copy alive until `node` or the new switch's child list holds
    // its own.
    osg::ref_ptr<osg::Node> copy = NodeCopy::of(copySource, copyOption, this);
    if (copy && copy->asSwitch()) {
        node = copy->asSwitch();
        return;
    }
    node = new osg::Switch;
    if (copy)
        node->addChild(copy.get(), true);
}

void Switch::setStateNode(QString name, bool state)
{
    // The search starts at the parent, not at this switch, so the element found may belong to
    // another node; the containsNode() test in refusal() tells them apart.
    OSGElement* element = OSGElement::findElement(parent(), name);
    if (ScriptCall::fromScript()) {
        const QString problem = refusal(element, QLatin1Char('"') + name + QLatin1Char('"'));
        if (!problem.isEmpty())
            ScriptCall::refuse(this, "setStateNode", problem);
    }
    setChildValue(element, state);
}

void Switch::setStateNode(QObject* object, bool state)
{
    OSGElement* element = qobject_cast<OSGElement*>(object);
    if (ScriptCall::fromScript()) {
        const QString problem = refusal(element, object ? ScriptCall::path(object) : QStringLiteral("null"));
        if (!problem.isEmpty())
            ScriptCall::refuse(this, "setStateNode", problem);
    }
    setChildValue(element, state);
}

// The engine converts whatever a script passes to one of the two forms: a
// number becomes a name, an object that is no element a null one, any value
// a state. What the script wrote tells the mistake, where the engine tells
// what it was (ScriptCall::argumentKind() is empty where it cannot).
QString Switch::refusal(OSGElement* element, const QString& given) const
{
    const QString usage =
        QStringLiteral("setStateNode takes a child's name or the child element, and true or false");
    const QString first = ScriptCall::argumentKind(0);
    const QString second = ScriptCall::argumentKind(1);
    // An empty kind passes, as nothing is known against it. An undefined first argument gives "the
    // first argument is an undefined; ...". The multi-argument arg() fills its markers in one
    // pass, so a "%3" inside `given` stays as written.
    if (!first.isEmpty() && first != QLatin1String("string") && first != QLatin1String("element"))
        return QStringLiteral("the first argument is %1 %2; %3")
            .arg(first == QLatin1String("object") || first == QLatin1String("undefined")
                     ? QStringLiteral("an")
                     : QStringLiteral("a"),
                 first == QLatin1String("object") && given != QLatin1String("null")
                     ? QStringLiteral("object (%1)").arg(given)
                     : first,
                 usage);
    if (!second.isEmpty() && second != QLatin1String("boolean"))
        return QStringLiteral("the second argument is %1 %2, not true or false; %3")
            .arg(second == QLatin1String("object") || second == QLatin1String("undefined")
                     ? QStringLiteral("an")
                     : QStringLiteral("a"),
                 second, usage);
    const QStringList children = childNames();
    const QString list =
        children.isEmpty()
            ? QStringLiteral("it has no named children")
            : QStringLiteral("its children: \"%1\"").arg(children.join(QStringLiteral("\", \"")));
    // For a name, `given` carries the quotes added by the caller; mid() cuts them off again, so
    // "Door" with quotes (6 characters) is compared as the 4 characters between them.
    if (!element)
        return QStringLiteral("no element is named %1; nothing is switched (%2)%3")
            .arg(given, list, SceneLog::didYouMean(given.mid(1, given.size() - 2), children));
    osg::Node* child = element->getNode();
    // An element can exist without a node, as a texture does; it is reported as no child too.
    if (!node || !child || !node->containsNode(child))
        return QStringLiteral("%1 is not a child of \"%2\"; nothing is switched (%3)")
            .arg(given, objectName(), list);
    return QString();
}

QStringList Switch::childNames() const
{
    QStringList names;
    if (!node || !parent())
        return names;
    // findChildren() descends through all levels, while containsNode() accepts direct children
    // only.
    for (OSGElement* element : parent()->findChildren<OSGElement*>()) {
        osg::Node* child = element->getNode();
        if (child && !element->objectName().isEmpty() && node->containsNode(child) &&
            !names.contains(element->objectName()))
            names << element->objectName();
    }
    return names;
}

void Switch::setChildValue(OSGElement* element, bool state)
{
    if (!element || !node)
        return;
    osg::Node* child = element->getNode();
    // setChildValue() ignores a node that is not one of the switch's children.
    if (child)
        node->setChildValue(child, state);
}
