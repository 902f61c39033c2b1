#include "scenechecker.h"

#include "attribute_parser.h"
#include "osgelement.h"
#include "osgscene.h"
#include "readablefile.h"
#include "scenelog.h"
#include "soundprobe.h"

#include <QDomNamedNodeMap>
#include <QTextStream>

#include <osg/Node>

#include <algorithm>
#include <cmath>

namespace {

using Kind = ElementKind;
using Attribute = ElementKind::Attribute;
using Value = ElementKind::Value;

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// "a", "b" and "c"; with `quote` false: a, b or c.
QString listed(const QStringList& items, const QString& last, bool quote = true)
{
    QStringList parts;
    for (const QString& item : items)
        parts << (quote ? quoted(item) : item);
    if (parts.size() <= 1)
        return parts.join(QString());
    const QString tail = parts.takeLast();
    return parts.join(QStringLiteral(", ")) + QLatin1Char(' ') + last + QLatin1Char(' ') + tail;
}

QString hint(const QString& wrong, const QStringList& candidates)
{
    return SceneLog::didYouMean(wrong, candidates);
}

// Attributes that tell XML tools about the document (a namespace, the schema's
// location) and not the loader.
bool forXmlTools(const QString& name)
{
    return name == QLatin1String("xmlns") || name.startsWith(QLatin1String("xmlns:")) ||
           name.startsWith(QLatin1String("xsi:"));
}

// The names of `element`'s attributes. Qt's DOM finds the i-th attribute of an
// element by walking its table from the start, so asking for each in turn is
// quadratic in their number (100,000 attributes took minutes), and so is Qt's
// streaming reader, which compares each attribute with those before it. An
// element with many is written out without its children, as the DOM writes
// it (name="value" pairs, every quotation mark in a value escaped), and its
// names are taken from that text in one pass.
QStringList attributeNames(const QDomElement& element)
{
    const QDomNamedNodeMap attributes = element.attributes();
    QStringList names;
    constexpr int fewAttributes = 64;
    if (attributes.count() <= fewAttributes) {
        for (int i = 0; i < attributes.count(); ++i)
            names << attributes.item(i).toAttr().name();
        return names;
    }
    QString text;
    {
        QTextStream stream(&text);
        element.cloneNode(false).save(stream, 0);
    }
    names.reserve(attributes.count());
    // Past "<tag": then pairs up to "/>".
    int at = text.indexOf(QLatin1Char(' '));
    while (at >= 0 && at < text.size()) {
        while (at < text.size() && text.at(at).isSpace())
            ++at;
        const int equals = text.indexOf(QLatin1String("=\""), at);
        if (equals < 0)
            break;
        names << text.mid(at, equals - at);
        const int close = text.indexOf(QLatin1Char('"'), equals + 2);
        if (close < 0)
            break;
        at = close + 1;
    }
    return names;
}

// The property tags an element of `kind` owns.
QStringList propertyTags(const Kind* kind)
{
    QStringList tags;
    if (kind) {
        for (const QString& p : kind->properties)
            tags << kind->tag + QLatin1Char('.') + p;
    }
    return tags;
}

// What a finding says about a value that does not read: what counts instead,
// or what happens.
QString consequence(const Attribute& attribute)
{
    if (!attribute.fallback.isEmpty())
        return QStringLiteral("%1 is used instead").arg(attribute.fallback);
    if (!attribute.unusable.isEmpty())
        return attribute.unusable;
    return QStringLiteral("it is not used");
}

// The scene elements that take scene elements as children.
QStringList containers()
{
    QStringList tags;
    for (const Kind& k : Kind::all()) {
        if (k.role == Kind::Role::Element && k.children == Kind::elementTags())
            tags << k.tag;
    }
    return tags;
}

// A number as QString::toFloat reads it, which is how the elements read them.
bool readsAsNumber(const QString& value)
{
    bool ok = false;
    const float number = value.toFloat(&ok);
    return ok && std::isfinite(number);
}

}  // namespace

SceneChecker::SceneChecker(OSGScene* scene) : scene(scene) {}

void SceneChecker::check(const QDomElement& root)
{
    nextRegistered = 0;
    firstLine.clear();
    checkAttributes(root, ElementKind::find(root.tagName()), nullptr);
    walk(root, true);
}

// The walk goes in document pre-order over everything but property elements,
// as pass 1 does, so the registry's entries come up in its order. Each is
// taken only where it was made, so a finding never lands on another element.
void SceneChecker::walk(const QDomElement& parent, bool attached)
{
    const QString parentTag = parent.tagName();
    const ElementKind* parentKind = ElementKind::find(parentTag);
    // An unknown element's contents are left out as a whole, and said so.
    if (parentKind)
        checkText(parent);
    for (QDomNode node = parent.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement child = node.toElement();
        if (child.isNull())
            continue;
        const QString tag = child.tagName();
        if (OSGElement::isPropertyTag(tag)) {
            const QString property = tag.mid(tag.indexOf(QLatin1Char('.')) + 1);
            const ElementKind::Property* p = ElementKind::property(property);
            if (parentKind && parentKind->hasProperty(property) &&
                OSGElement::isPropertyElement(child, parentTag, property) && p)
                checkProperty(child, *p);
            else
                checkMisplacedProperty(child, parentKind);
            continue;
        }
        const ElementKind* kind = ElementKind::element(tag);
        const bool taken = parentKind && parentKind->accepts(tag);
        if (!kind && taken)
            kind = ElementKind::find(tag);
        // A scene element where the graph pass does not go (inside a model).
        const bool outside = kind && attached && !taken && parentKind;
        if (!kind) {
            checkUnknownElement(child, parentKind);
        } else {
            checkAttributes(child, kind, parentKind);
            checkRequired(child, *kind);
            if (kind->tag == QLatin1String("ImageSurface"))
                checkStretch(child);
            if (outside) {
                const QString name = child.attribute(QStringLiteral("Name"));
                SceneLog::warn(child, QStringLiteral("%1 is never attached: %2 attaches no child elements; only %3 do")
                                          .arg(quoted(name.isEmpty() ? tag : name), quoted(parentTag),
                                               listed(containers(), QStringLiteral("and"))));
            }
        }
        if (nextRegistered < scene->elements.size() && scene->origin(nextRegistered) == child)
            checkRegistered(child, scene->elements.at(nextRegistered++), outside);
        walk(child, attached && taken);
    }
}

void SceneChecker::checkRegistered(const QDomElement& child, OSGElement* element, bool toldOutside)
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
    if (!duplicate && !toldOutside && element && element->getNode() && element->getNode()->getNumParents() == 0)
        SceneLog::warn(child, QStringLiteral("\"%1\" is never attached to the scene").arg(name));
}

void SceneChecker::checkMisplacedProperty(const QDomElement& child, const ElementKind* parentKind)
{
    const QString tag = child.tagName();
    QString text = QStringLiteral("property element \"%1\" belongs to no element here").arg(tag);
    const QStringList own = propertyTags(parentKind);
    // "Model.SetTriggers" inside a group: the group's own one was meant.
    const QString property = tag.mid(tag.indexOf(QLatin1Char('.')) + 1);
    const QString same = parentKind ? parentKind->tag + QLatin1Char('.') + property : QString();
    if (own.contains(same))
        text += QStringLiteral("; did you mean %1?").arg(quoted(same));
    else
        text += hint(tag, own);
    SceneLog::warn(child, text);
}

void SceneChecker::checkUnknownElement(const QDomElement& child, const ElementKind* parentKind)
{
    const QString tag = child.tagName();
    // A tag of the vocabulary where its holder is not: a step outside a
    // matrix, a trigger outside a triggers block.
    if (const ElementKind* part = ElementKind::find(tag)) {
        QStringList holders;
        for (const ElementKind::Property& p : ElementKind::allProperties()) {
            if (!p.children.contains(tag))
                continue;
            QStringList owners;
            for (const ElementKind& k : ElementKind::all()) {
                if (k.hasProperty(p.name))
                    owners << k.tag;
            }
            if (parentKind && owners.contains(parentKind->tag))
                holders << quoted(parentKind->tag + QLatin1Char('.') + p.name);
            else if (owners.size() == 1)
                holders << quoted(owners.first() + QLatin1Char('.') + p.name);
            else
                holders << QStringLiteral("a %1 property element").arg(quoted(p.name));
        }
        // The particle effect's switches.
        for (const ElementKind& k : ElementKind::all()) {
            if (k.role == ElementKind::Role::Element && k.children.contains(tag) &&
                k.children != ElementKind::elementTags())
                holders << QStringLiteral("a %1 element").arg(quoted(k.tag));
        }
        if (part->role != ElementKind::Role::Root && !holders.isEmpty()) {
            SceneLog::warn(child, QStringLiteral("%1 is left out here: it belongs in %2")
                                      .arg(quoted(tag), listed(holders, QStringLiteral("or"), false)));
            return;
        }
    }
    QStringList candidates = ElementKind::elementTags();
    if (parentKind) {
        for (const QString& c : parentKind->children) {
            if (!candidates.contains(c))
                candidates << c;
        }
    }
    QString text = QStringLiteral("unknown element \"%1\" is left out with its contents").arg(tag);
    // "Scripts" for "OSGStructure.Scripts".
    if (parentKind && parentKind->hasProperty(tag))
        text += QStringLiteral("; did you mean %1?").arg(quoted(parentKind->tag + QLatin1Char('.') + tag));
    else
        text += hint(tag, candidates + propertyTags(parentKind));
    SceneLog::warn(child, text);
}

void SceneChecker::checkProperty(const QDomElement& block, const ElementKind::Property& property)
{
    checkAttributes(block, nullptr, nullptr);
    checkText(block);
    for (QDomNode node = block.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement child = node.toElement();
        if (child.isNull())
            continue;
        const QString tag = child.tagName();
        if (!property.children.contains(tag)) {
            SceneLog::warn(
                child, QStringLiteral("\"%1\" is not a %2; only %3 %4%5")
                           .arg(tag, property.noun, listed(property.children, QStringLiteral("and")),
                                property.children.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"),
                                hint(tag, property.children)));
            continue;
        }
        const ElementKind* kind = ElementKind::find(tag);
        checkAttributes(child, kind, nullptr);
        checkRequired(child, *kind);
        if (tag == QLatin1String("AudioPlayer"))
            checkSound(child);
        checkText(child);
        // What the reader of a property element's children never looks into.
        for (QDomElement inner = child.firstChildElement(); !inner.isNull(); inner = inner.nextSiblingElement())
            SceneLog::warn(child, QStringLiteral("the element %1 in %2 is not read").arg(quoted(inner.tagName()), quoted(tag)));
    }
}

// Text between the elements is passed over; only blank text is not a mistake.
void SceneChecker::checkText(const QDomElement& element)
{
    for (QDomNode node = element.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (!node.isText() && !node.isCDATASection())
            continue;
        QString text = node.nodeValue().simplified();
        if (text.isEmpty())
            continue;
        if (text.size() > 30)
            text = text.left(29) + QChar(0x2026);
        SceneLog::warn(element, QStringLiteral("the text \"%1\" in %2 is not read").arg(text, quoted(element.tagName())));
        return;
    }
}

void SceneChecker::checkAttributes(const QDomElement& element, const ElementKind* kind,
                                   const ElementKind* parentKind)
{
    const QString tag = element.tagName();
    QStringList known;
    QStringList mapKeys;  // "key" and the map it belongs to, in pairs
    if (kind) {
        for (const Attribute& a : kind->attributes) {
            known << a.name;
            for (const Attribute& key : a.keys)
                mapKeys << key.name << a.name;
        }
    }
    if (parentKind) {
        for (const Attribute& a : parentKind->childAttributes)
            known << a.name;
    }
    // Qt's DOM keeps no order of attributes; by name, the findings of one
    // element come in the same order every time.
    QStringList names = attributeNames(element);
    names.sort();
    for (const QString& name : qAsConst(names)) {
        const QString value = element.attribute(name);
        if (forXmlTools(name))
            continue;
        const Attribute* own = kind ? kind->attribute(name) : nullptr;
        const Attribute* fromParent = parentKind ? parentKind->childAttribute(name) : nullptr;
        if (own) {
            checkValue(element, *own, value, QString());
            continue;
        }
        if (fromParent) {
            // A switch's "Visible", the one such attribute, which counts as off
            // for any other value.
            if (fromParent->value == Value::Bool && !value.isEmpty() && !fromParent->words.contains(value))
                SceneLog::warn(element, QStringLiteral("\"%1\" is \"%2\", which switches the child off; "
                                                       "write \"true\" or \"false\"")
                                            .arg(name, value));
            continue;
        }
        QString text = QStringLiteral("%1 is not read on %2").arg(quoted(name), quoted(tag));
        const int key = mapKeys.indexOf(name);
        if (key >= 0 && key % 2 == 0) {
            const QString map = mapKeys.at(key + 1);
            text += QStringLiteral("; it is a key of \"%1\", written %1=\"{%2=%3}\"").arg(map, name, value);
        } else if (name == QLatin1String("Visible") && kind && kind->role == ElementKind::Role::Element) {
            text += QStringLiteral(": only the children of a \"Switch\" read it");
        } else {
            QStringList candidates = known;
            if (kind && kind->role == ElementKind::Role::Element &&
                !candidates.contains(QStringLiteral("Visible")))
                candidates << QStringLiteral("Visible");
            text += hint(name, candidates);
        }
        SceneLog::warn(element, text);
    }
}

void SceneChecker::checkRequired(const QDomElement& element, const ElementKind& kind)
{
    QStringList missing;
    QStringList required;
    for (const Attribute& a : kind.attributes) {
        if (!a.required)
            continue;
        required << a.name;
        if (!element.hasAttribute(a.name))
            missing << a.name;
    }
    if (!missing.isEmpty())
        SceneLog::warn(element,
                       QStringLiteral("%1 needs %2%3; it is left out")
                           .arg(quoted(kind.tag), required.size() == 2 ? QStringLiteral("both ") : QString(),
                                listed(required, QStringLiteral("and"))));
    if (!kind.oneOf.isEmpty()) {
        bool any = false;
        for (const QString& name : kind.oneOf)
            any = any || element.hasAttribute(name);
        if (!any)
            SceneLog::warn(element, QStringLiteral("%1 has none of %2; it is left out")
                                        .arg(quoted(kind.tag), listed(kind.oneOf, QStringLiteral("and"))));
    }
}

void SceneChecker::checkValue(const QDomElement& element, const Attribute& attribute, const QString& value,
                              const QString& map)
{
    // "Copy" is resolved by every element it stands on, which tells what
    // becomes of it; an empty value counts as an absent one everywhere.
    if (attribute.name == QLatin1String("Copy") && map.isEmpty())
        return;
    if (value.isEmpty() && attribute.value != Value::Key)
        return;
    const QString what = map.isEmpty() ? quoted(attribute.name)
                                       : QStringLiteral("%1 in %2").arg(quoted(attribute.name), quoted(map));
    switch (attribute.value) {
    case Value::Number:
    case Value::Angle:
        if (!readsAsNumber(value)) {
            QString text = QStringLiteral("%1 is \"%2\", which is not a number").arg(what, value);
            QString point = value;
            if (value.contains(QLatin1Char(',')) &&
                readsAsNumber(point.replace(QLatin1Char(','), QLatin1Char('.'))))
                text += QStringLiteral(" (the decimal sign is a point: \"%1\")").arg(point);
            SceneLog::warn(element, text + QStringLiteral("; ") + consequence(attribute));
        }
        break;
    case Value::Bool:
    case Value::Word:
        if (!attribute.words.contains(value))
            SceneLog::warn(element,
                           QStringLiteral("%1 is \"%2\", which is not %3; %4%5")
                               .arg(what, value, listed(attribute.words, QStringLiteral("or"), false),
                                    consequence(attribute), hint(value, attribute.words)));
        break;
    case Value::Key:
        if (!ElementKind::keyNames().contains(value))
            SceneLog::warn(element, QStringLiteral("key \"%1\" is not a key name (KEY_Space, KEY_BackSpace, "
                                                   "KEY_0..KEY_9, KEY_A..KEY_Z); the trigger never fires%2")
                                        .arg(value, hint(value, ElementKind::keyNames())));
        break;
    case Value::Map:
        checkMap(element, attribute, value);
        break;
    case Value::Text:
    case Value::Path:
        break;
    }
}

// The map is read as Attribute_Parser reads it: spaces go, a piece that is not
// one key=value is dropped, and the text must be in one pair of braces.
void SceneChecker::checkMap(const QDomElement& element, const Attribute& attribute, const QString& value)
{
    const QString name = quoted(attribute.name);
    QStringList requiredKeys;
    for (const Attribute& key : attribute.keys) {
        if (key.required)
            requiredKeys << key.name + QStringLiteral("=...");
    }
    const QMap<QString, QString> map = Attribute_Parser::parseValue(value);
    if (map.isEmpty()) {
        const QString braced = QLatin1Char('{') + value + QLatin1Char('}');
        const QString trimmed = value.trimmed();
        if (!trimmed.startsWith(QLatin1Char('{')) && !trimmed.endsWith(QLatin1Char('}')) &&
            !Attribute_Parser::parseValue(braced).isEmpty())
            SceneLog::warn(element, QStringLiteral("%1 is \"%2\", which is not in braces: write \"%3\"; %4")
                                        .arg(name, value, braced, consequence(attribute)));
        else
            SceneLog::warn(element,
                           QStringLiteral("%1 needs the form {%2}; %3")
                               .arg(name, requiredKeys.join(QStringLiteral(", ")), consequence(attribute)));
        return;
    }
    QStringList keyNames;
    for (const Attribute& key : attribute.keys)
        keyNames << key.name;
    // The pieces as the parser cuts them, to tell the dropped ones.
    const int open = value.indexOf(QLatin1Char('{'));
    const int close = value.lastIndexOf(QLatin1Char('}'));
    const QStringList pieces = value.mid(open + 1, close - open - 1).split(QLatin1Char(','));
    for (QString piece : pieces) {
        piece.remove(QLatin1Char(' '));
        if (!piece.isEmpty() && piece.split(QLatin1Char('=')).size() != 2)
            SceneLog::warn(
                element,
                QStringLiteral("%1 has \"%2\", which is not one key=value; it is dropped").arg(name, piece));
    }
    for (auto at = map.constBegin(); at != map.constEnd(); ++at) {
        const Attribute* key = nullptr;
        for (const Attribute& k : attribute.keys) {
            if (k.name == at.key())
                key = &k;
        }
        if (!key) {
            SceneLog::warn(element, QStringLiteral("%1 has the key \"%2\", which is not read%3")
                                        .arg(name, at.key(), hint(at.key(), keyNames)));
            continue;
        }
        checkValue(element, *key, at.value(), attribute.name);
    }
    for (const Attribute& key : attribute.keys) {
        if (key.required && !map.contains(key.name))
            SceneLog::warn(
                element,
                QStringLiteral("%1 lacks the key \"%2\"; %3").arg(name, key.name, consequence(attribute)));
    }
}

// The texture a stretch names is looked for among the surface's own textures,
// by name, as setStretch() does.
void SceneChecker::checkStretch(const QDomElement& surface)
{
    const QMap<QString, QString> stretch =
        Attribute_Parser::parseValue(surface.attribute(QStringLiteral("Stretch")));
    if (!stretch.contains(QStringLiteral("TargetName")))
        return;
    const QString target = stretch.value(QStringLiteral("TargetName"));
    const ElementKind* kind = ElementKind::find(surface.tagName());
    const ElementKind::Property* textures = ElementKind::property(QStringLiteral("Textures"));
    QStringList names;
    for (QDomNode node = surface.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (!OSGElement::isPropertyElement(node, kind->tag, textures->name))
            continue;
        for (QDomNode t = node.firstChild(); !t.isNull(); t = t.nextSibling()) {
            const QDomElement texture = t.toElement();
            if (!texture.isNull() && textures->children.contains(texture.tagName()))
                names << texture.attribute(QStringLiteral("Name"));
        }
    }
    if (names.contains(target))
        return;
    names.removeAll(QString());
    SceneLog::warn(
        surface,
        QStringLiteral("\"Stretch\" names the texture \"%1\", which this surface does not have "
                       "(%2); the quad is not stretched%3")
            .arg(target,
                 names.isEmpty() ? QStringLiteral("it has no named textures")
                                 : QStringLiteral("its textures: ") + listed(names, QStringLiteral("and")),
                 hint(target, names)));
}

// A sound that is not there is told by the player; one that is there but holds
// no sound Phonon would find out only when it is played, and say nothing.
void SceneChecker::checkSound(const QDomElement& player)
{
    const QString name = player.attribute(QStringLiteral("Path"));
    if (name.isEmpty() || !player.hasAttribute(QStringLiteral("Name")))
        return;
    const QString path = OSGElement::joinPath(scene->basePath, name);
    // A file outside a confined scene's folder the player told of already.
    if (ReadableFile::check(path) != ReadableFile::Verdict::Readable)
        return;
    auto known = sounds.constFind(path);
    if (known == sounds.constEnd())
        known = sounds.insert(path, SoundProbe::holdsSound(path));
    if (!known.value())
        SceneLog::warn(player, QStringLiteral("sound file \"%1\" holds no sound").arg(name));
}
