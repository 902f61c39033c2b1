/*
 * Compares a parsed scene document with the tables of ElementKind and warns about what would be
 * passed over, misread or not shown. check() resets the state of a run and starts walk(), which
 * goes down the tree and sends known elements to the checks of their attributes, names and copies.
 * Property elements go to checkProperty(), which deals with their children itself. The walk also
 * steps through scene->elements by nextRegistered, so the scene must have been built and its nodes
 * attached before check() runs.
 */
#include "scenechecker.h"

#include "attribute_parser.h"
#include "loadcontext.h"
#include "osgelement.h"
#include "osgscene.h"
#include "reading/readablefile.h"
#include "reading/soundprobe.h"
#include "scenelog.h"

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
    // An empty list gives an empty text and a single item stands alone: the joining word needs two
    // items, and takeLast() needs one to take.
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
    // The colon belongs to the prefixes, so a name that merely begins with the same letters, such
    // as "xsiColor", is still examined.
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
    // At this size the repeated walks add up to about 2,000 steps at most, which is cheaper than
    // writing the element out.
    if (attributes.count() <= fewAttributes) {
        for (int i = 0; i < attributes.count(); ++i)
            names << attributes.item(i).toAttr().name();
        return names;
    }
    QString text;
    {
        // The block ends the stream, and with it any writing into text, before text is read below.
        QTextStream stream(&text);
        element.cloneNode(false).save(stream, 0);
    }
    names.reserve(attributes.count());
    // Past "<tag": then pairs up to "/>".
    int at = text.indexOf(QLatin1Char(' '));
    // In <A B="1" C="2"/> the scan starts at the space after A, takes "B" up to =", jumps past the
    // closing quotation mark and does the same for "C". The rest, "/>", holds no =" and ends the
    // loop. A value cannot be taken for a pair, because a quotation mark inside it is escaped and
    // the jump goes from the opening mark to the closing one.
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
    // A null kind, as for a parent that is not known, gives an empty list, so callers can add the
    // result to their candidates without a test.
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
    // A replacement value goes before the text on what becomes unusable: with a fallback of "1"
    // the finding ends in "1 is used instead", whatever else the table says.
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
        // The whole list is compared, so an element that takes only a few special children does
        // not count as a container.
        if (k.role == Kind::Role::Element && k.children == Kind::elementTags())
            tags << k.tag;
    }
    return tags;
}

// The words of the script language that it does not take as names: an
// element or part named so cannot be written in a script.
bool isScriptWord(const QString& name)
{
    static const QStringList words = {
        QStringLiteral("break"),      QStringLiteral("case"),    QStringLiteral("catch"),
        QStringLiteral("class"),      QStringLiteral("const"),   QStringLiteral("continue"),
        QStringLiteral("debugger"),   QStringLiteral("default"), QStringLiteral("delete"),
        QStringLiteral("do"),         QStringLiteral("else"),    QStringLiteral("enum"),
        QStringLiteral("export"),     QStringLiteral("extends"), QStringLiteral("false"),
        QStringLiteral("finally"),    QStringLiteral("for"),     QStringLiteral("function"),
        QStringLiteral("if"),         QStringLiteral("import"),  QStringLiteral("in"),
        QStringLiteral("instanceof"), QStringLiteral("new"),     QStringLiteral("null"),
        QStringLiteral("return"),     QStringLiteral("super"),   QStringLiteral("switch"),
        QStringLiteral("this"),       QStringLiteral("throw"),   QStringLiteral("true"),
        QStringLiteral("try"),        QStringLiteral("typeof"),  QStringLiteral("var"),
        QStringLiteral("void"),       QStringLiteral("while"),   QStringLiteral("with"),
    };
    // The comparison minds case, as the script language does: "delete" is caught, while "Delete"
    // is a usable name.
    return words.contains(name);
}

// Attributes that an element does not read but that mean what one of its own
// does: how that is written. Keyed by the attribute in small letters.
QString meantInstead(const QString& attribute, const QString& tag)
{
    // The attribute is compared without regard to case, the tag exactly. A word that fits no
    // branch for this tag falls through to the empty text, as "LOOP" on a "Model" does, and
    // checkAttributes() then offers a similarly spelt name instead.
    const QString a = attribute.toLower();
    const bool movie = tag == QLatin1String("VideoTexture");
    const bool animation = tag == QLatin1String("AnimationManager");
    if (a == QLatin1String("loop") || a == QLatin1String("looping") || a == QLatin1String("loops") ||
        a == QLatin1String("repeat") || a == QLatin1String("mode")) {
        if (movie)
            return QStringLiteral("a movie loops with PlayMode=\"LOOPING\"");
        if (animation)
            return QStringLiteral("an animation loops with PlayMode=\"LOOP\"");
        if (tag == QLatin1String("AudioPlayer"))
            return QStringLiteral("a sound plays once; a script plays it again");
    }
    if (a == QLatin1String("autoplay") || a == QLatin1String("autostart") || a == QLatin1String("play")) {
        if (movie || animation || tag == QLatin1String("AudioPlayer"))
            return QStringLiteral("nothing plays by itself: a script calls %1")
                .arg(animation ? QStringLiteral("playAnimation()") : QStringLiteral("play()"));
    }
    if (a == QLatin1String("file") || a == QLatin1String("filename") || a == QLatin1String("src") ||
        a == QLatin1String("source") || a == QLatin1String("url") || a == QLatin1String("href")) {
        const ElementKind* owner = ElementKind::find(tag);
        // The table is asked first, so the advice cannot name a "Path" that the element does not
        // read.
        if (owner && owner->attribute(QStringLiteral("Path")))
            return QStringLiteral("the file is given with Path=\"...\"");
    }
    if ((a == QLatin1String("size") || a == QLatin1String("scaling")) && tag == QLatin1String("Model"))
        return QStringLiteral("a model is scaled with Scale=\"...\"");
    const ElementKind* kind = ElementKind::find(tag);
    const bool element = kind && kind->role == ElementKind::Role::Element;
    if (element && (a == QLatin1String("hidden") || a == QLatin1String("visibility") ||
                    a == QLatin1String("show") || a == QLatin1String("enabled") || a == QLatin1String("on")))
        return QStringLiteral("a child of a \"Switch\" starts off with Visible=\"false\"");
    // A "KeyTrigger" has a "Key" of its own, so "key" on it is a slip of spelling, which the
    // caller's hint answers better than this advice.
    if ((a == QLatin1String("id") || a == QLatin1String("key")) && tag != QLatin1String("KeyTrigger"))
        return a == QLatin1String("id")
                   ? QStringLiteral("an element is named with Name=\"...\"")
                   : QStringLiteral("a key is given to a \"KeyTrigger\" in a \"SetTriggers\" block");
    if ((a == QLatin1String("texture") || a == QLatin1String("image")) &&
        (tag == QLatin1String("ImageSurface") || tag == QLatin1String("Model")))
        return QStringLiteral("textures are listed in \"%1.Textures\"").arg(tag);
    if (element && (a == QLatin1String("position") || a == QLatin1String("translate") ||
                    a == QLatin1String("rotate") || a == QLatin1String("matrix")))
        return QStringLiteral(
            "an element is placed inside a \"MatrixTransform\" with a \"MatrixTransform.SetMatrix\"");
    return QString();
}

// Where `tag`, which the property element `block` does not take, goes
// instead: "; it belongs in "Group.SetTriggers"", or a "did you mean" among
// what `property` takes.
QString belongsElsewhere(const QDomElement& block, const QString& tag, const ElementKind::Property& property)
{
    const QString blockTag = block.tagName();
    // The owner is the part before the first point: "Group.SetTriggers" gives "Group".
    const QString ownerTag = blockTag.left(blockTag.indexOf(QLatin1Char('.')));
    const ElementKind* owner = ElementKind::find(ownerTag);
    for (const ElementKind::Property& p : ElementKind::allProperties()) {
        // The caller found the tag missing from the block's own property, so that one is passed
        // over. The first other property that lists the tag decides the answer.
        if (p.name == property.name || !p.children.contains(tag))
            continue;
        // When the block's owner has that property too, the right place can be named in full.
        // Otherwise the text lists the elements that do have it.
        if (owner && owner->hasProperty(p.name))
            return QStringLiteral("; it belongs in \"%1.%2\"").arg(ownerTag, p.name);
        QStringList owners;
        for (const ElementKind& k : ElementKind::all()) {
            if (k.hasProperty(p.name))
                owners << k.tag;
        }
        return QStringLiteral("; it belongs in the \"%1\" of %2, which \"%3\" does not take")
            .arg(p.name, listed(owners, QStringLiteral("or")), ownerTag);
    }
    // Reached when no other property takes the tag either, so a misspelling is the likely cause.
    return hint(tag, property.children);
}

// A number as QString::toFloat reads it, which is how the elements read them.
bool readsAsNumber(const QString& value)
{
    bool ok = false;
    const float number = value.toFloat(&ok);
    // toFloat() also takes words such as "inf" and "nan" as numbers; isfinite() turns those away.
    // "1e3" passes, while "1,5" and an empty text do not.
    return ok && std::isfinite(number);
}

}  // namespace

// The load context is looked up once and may be null; findings() and the uses of load->origin()
// test for that.
SceneChecker::SceneChecker(OSGScene* scene) : scene(scene), load(scene->loadContext()) {}

SceneLog* SceneChecker::findings() const
{
    return load ? load->findings() : nullptr;
}

void SceneChecker::check(const QDomElement& root)
{
    // These three belong to one run and must start afresh: a stale index would pair elements with
    // the wrong registry entries, and old names would be reported as duplicates. The verdicts in
    // sounds are kept.
    nextRegistered = 0;
    firstLine.clear();
    usedKeys.clear();
    // The keys are gathered from the whole document before the walk, because a trigger met early
    // needs those of later triggers for its suggestion. Names that are no key names are left out.
    const QDomNodeList triggers = root.elementsByTagName(QStringLiteral("KeyTrigger"));
    for (int i = 0; i < triggers.count(); ++i) {
        const QString key = triggers.item(i).toElement().attribute(QStringLiteral("Key"));
        if (ElementKind::keyNames().contains(key))
            usedKeys << key;
    }
    // walk() examines the attributes of children only, so those of the root are checked here.
    checkAttributes(root, ElementKind::find(root.tagName()), nullptr);
    walk(root, true);
}

// The walk goes in document pre-order over everything but property elements,
// as pass 1 does, so the registry's entries come up in its order. Each is
// taken only where it was made, so a finding never lands on another element.
void SceneChecker::walk(const QDomElement& parent, bool attached)
{
    // `attached` tells whether the graph pass gets as far as the children of `parent`. Below an
    // unknown element parentKind is null, yet the walk goes on: known elements in there still have
    // their values checked, and the registry index must keep step with them.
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
            // The property is what follows the first point, so "Group.SetTriggers" gives
            // "SetTriggers".
            const QString property = tag.mid(tag.indexOf(QLatin1Char('.')) + 1);
            const ElementKind::Property* p = ElementKind::property(property);
            // The parent must have the property, the tag must be the parent's own and the property
            // must be described in the table. A block that fails one of these is reported as
            // misplaced, and checkProperty() gets no null reference.
            if (parentKind && parentKind->hasProperty(property) &&
                OSGElement::isPropertyElement(child, parentTag, property) && p)
                checkProperty(child, *p);
            else
                checkMisplacedProperty(child, parentKind);
            // The children of a property element are not walked, since they have no entries in the
            // registry for the index to meet.
            continue;
        }
        // find() also knows tags that are no scene elements, so it is asked only once the parent
        // is seen to accept the tag. A trigger standing directly in a group therefore stays
        // without a kind and goes to checkUnknownElement(), which can say where it belongs.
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
            checkPartNames(child, *kind);
            checkCopy(child, *kind);
            if (outside) {
                const QString name = child.attribute(QStringLiteral("Name"));
                SceneLog::warn(
                    findings(), child,
                    QStringLiteral("%1 is never attached: %2 attaches no child elements; only %3 do")
                        .arg(quoted(name.isEmpty() ? tag : name), quoted(parentTag),
                             listed(containers(), QStringLiteral("and"))));
            }
        }
        // The index moves on only when the entry was made from this very element. If the second of
        // three elements was not registered, entries 0 and 1 go to the first and the third;
        // counting elements instead would shift all findings after the gap. This must come before
        // the descent below, because a parent stands before its children in the registry.
        if (nextRegistered < scene->elements.size() && load && load->origin(nextRegistered) == child)
            checkRegistered(child, scene->elements.at(nextRegistered++), outside);
        // Once an element is not taken, everything below it counts as unattached. `outside` needs
        // `attached`, so only the topmost such element is told of it and not each of its
        // descendants.
        walk(child, attached && taken);
    }
}

void SceneChecker::checkRegistered(const QDomElement& child, OSGElement* element, bool toldOutside)
{
    const QString name = child.attribute(QStringLiteral("Name"));
    const bool duplicate = firstLine.contains(name);
    if (duplicate)
        SceneLog::warn(findings(), child,
                       QStringLiteral("the name \"%1\" is already used on line %2; that element "
                                      "stands in wherever the name appears")
                           .arg(name)
                           .arg(firstLine.value(name)));
    else
        firstLine.insert(name, child.lineNumber());
    // The first holder of a name answers for it, so a script word used by several elements is
    // reported once.
    if (!duplicate)
        checkScriptName(child, QString());
    // A later namesake is never attached by design; the duplicate says so.
    if (!duplicate && !toldOutside && element && element->getNode() && element->getNode()->getNumParents() == 0)
        SceneLog::warn(findings(), child, QStringLiteral("\"%1\" is never attached to the scene").arg(name));
}

// The finding gets the best explanation that fits: first the parent's own property of the same
// name, then the elements that do take such a property, and last a similarly spelt property tag of
// the parent.
void SceneChecker::checkMisplacedProperty(const QDomElement& child, const ElementKind* parentKind)
{
    const QString tag = child.tagName();
    QString text = QStringLiteral("property element \"%1\" belongs to no element here").arg(tag);
    const QStringList own = propertyTags(parentKind);
    // "Model.SetTriggers" inside a group: the group's own one was meant.
    const QString property = tag.mid(tag.indexOf(QLatin1Char('.')) + 1);
    // Without a known parent this is empty, and so is the list it is looked up in, so the "did you
    // mean" branch is not taken.
    const QString same = parentKind ? parentKind->tag + QLatin1Char('.') + property : QString();
    QStringList owners;
    for (const ElementKind& k : ElementKind::all()) {
        if (k.hasProperty(property))
            owners << k.tag;
    }
    if (own.contains(same))
        text += QStringLiteral("; did you mean %1?").arg(quoted(same));
    else if (!owners.isEmpty())
        text += QStringLiteral(": only %1 %2 \"%3\"")
                    .arg(listed(owners, QStringLiteral("and")),
                         owners.size() == 1 ? QStringLiteral("takes") : QStringLiteral("take"), property);
    else
        text += hint(tag, own);
    // What a scripts block anywhere but under the root lists is never run.
    if (property == QLatin1String("Scripts") && !own.contains(same))
        text += QStringLiteral(
                    " (written %1.Scripts directly under the root); the scripts listed here do not run")
                    .arg(owners.value(0));
    SceneLog::warn(findings(), child, text);
}

void SceneChecker::checkUnknownElement(const QDomElement& child, const ElementKind* parentKind)
{
    // There are two cases: a tag of the vocabulary in the wrong place, which is told where it
    // belongs, and a tag that is not known at all, which gets a spelling hint.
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
            // The parent's own block is the nearest place and goes first. A property with a single
            // owner can be named in full as well; with several owners only the property itself is
            // named, as in: a "SetTriggers" property element.
            if (parentKind && owners.contains(parentKind->tag))
                holders << quoted(parentKind->tag + QLatin1Char('.') + p.name);
            else if (owners.size() == 1)
                holders << quoted(owners.first() + QLatin1Char('.') + p.name);
            else
                holders << QStringLiteral("a %1 property element").arg(quoted(p.name));
        }
        // The particle effect's switches.
        for (const ElementKind& k : ElementKind::all()) {
            // Containers of scene elements in general are left out. What is sought are elements
            // with a narrower list of children that names this tag.
            if (k.role == ElementKind::Role::Element && k.children.contains(tag) &&
                k.children != ElementKind::elementTags())
                holders << QStringLiteral("a %1 element").arg(quoted(k.tag));
        }
        // The root's tag, and a tag for which no holder was found, go on to the message for
        // unknown elements below.
        if (part->role != ElementKind::Role::Root && !holders.isEmpty()) {
            SceneLog::warn(findings(), child,
                           QStringLiteral("%1 is left out here: it belongs in %2")
                               .arg(quoted(tag), listed(holders, QStringLiteral("or"), false)));
            return;
        }
    }
    // Besides the scene elements, the special children of this parent are candidates, each entered
    // once, so a misspelt one is recognised where it is allowed.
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
    SceneLog::warn(findings(), child, text);
}

void SceneChecker::checkProperty(const QDomElement& block, const ElementKind::Property& property)
{
    // With neither kind given, checkAttributes() knows no attribute for the block and reports all
    // but those meant for XML tools.
    checkAttributes(block, nullptr, nullptr);
    checkText(block);
    for (QDomNode node = block.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement child = node.toElement();
        if (child.isNull())
            continue;
        const QString tag = child.tagName();
        // A child that the property does not take gets this one finding; its attributes and
        // contents are not examined.
        if (!property.children.contains(tag)) {
            SceneLog::warn(
                findings(), child, QStringLiteral("\"%1\" is not a %2; only %3 %4%5")
                           .arg(tag, property.noun, listed(property.children, QStringLiteral("and")),
                                property.children.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"),
                                belongsElsewhere(block, tag, property)));
            continue;
        }
        // The result is used below without a test for null, so every tag that a property lists
        // among its children must have an entry in the table of kinds.
        const ElementKind* kind = ElementKind::find(tag);
        checkAttributes(child, kind, nullptr);
        checkRequired(child, *kind);
        if (tag == QLatin1String("AudioPlayer"))
            checkSound(child);
        checkText(child);
        // What the reader of a property element's children never looks into.
        for (QDomElement inner = child.firstChildElement(); !inner.isNull(); inner = inner.nextSiblingElement())
            SceneLog::warn(
                findings(), child,
                QStringLiteral("the element %1 in %2 is not read").arg(quoted(inner.tagName()), quoted(tag)));
    }
}

// Text between the elements is passed over; only blank text is not a mistake.
void SceneChecker::checkText(const QDomElement& element)
{
    for (QDomNode node = element.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (!node.isText() && !node.isCDATASection())
            continue;
        // simplified() folds line breaks and indentation, so the blank text between elements
        // becomes empty, and a text over several lines fits in one message.
        QString text = node.nodeValue().simplified();
        if (text.isEmpty())
            continue;
        // Up to 30 characters are shown as they are. A text of 31 is cut to 29 and an ellipsis,
        // which makes 30 again.
        if (text.size() > 30)
            text = text.left(29) + QChar(0x2026);
        SceneLog::warn(
            findings(), element,
            QStringLiteral("the text \"%1\" in %2 is not read").arg(text, quoted(element.tagName())));
        // One finding per element is enough, however many pieces of text stand between its
        // children.
        return;
    }
}

// Each attribute is settled by the first rule that fits: one of the element's own has its value
// checked, one that the parent reads from its children comes next, and any other is reported with
// the likeliest explanation. Both kinds may be null, and then contribute nothing.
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
            // The empty last argument marks a plain attribute, not a key inside a map.
            checkValue(element, *own, value, QString());
            continue;
        }
        if (fromParent) {
            // A switch's "Visible", the one such attribute, which counts as off
            // for any other value.
            if (fromParent->value == Value::Bool && !value.isEmpty() && !fromParent->words.contains(value))
                SceneLog::warn(findings(), element,
                               QStringLiteral("\"%1\" is \"%2\", which switches the child off; "
                                              "write \"true\" or \"false\"")
                                   .arg(name, value));
            continue;
        }
        QString text = QStringLiteral("%1 is not read on %2").arg(quoted(name), quoted(tag));
        const int key = mapKeys.indexOf(name);
        // Keys stand at even places and their maps right after them. With the pairs x, M, y, M,
        // the name "y" is found at 2 and its map at 3, while an odd place means that the name
        // matched a map and not a key.
        if (key >= 0 && key % 2 == 0) {
            const QString map = mapKeys.at(key + 1);
            text += QStringLiteral("; it is a key of \"%1\", written %1=\"{%2=%3}\"").arg(map, name, value);
        } else if (name == QLatin1String("Visible") && kind && kind->role == ElementKind::Role::Element) {
            text += QStringLiteral(": only the children of a \"Switch\" read it");
        } else if (!meantInstead(name, tag).isEmpty() && SceneLog::closest(name, known).isEmpty()) {
            // Taken only when no known attribute is spelt closely, so a plain slip of the pen gets
            // the right spelling instead of advice about some other attribute.
            text += QStringLiteral("; ") + meantInstead(name, tag);
        } else {
            // "Visible" is offered for scene elements though it is not theirs but read by the
            // parent, so that a slip such as "Visble" still finds its word.
            QStringList candidates = known;
            if (kind && kind->role == ElementKind::Role::Element &&
                !candidates.contains(QStringLiteral("Visible")))
                candidates << QStringLiteral("Visible");
            text += hint(name, candidates);
        }
        SceneLog::warn(findings(), element, text);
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
    // The finding lists every required attribute and not just the absent ones: where "Name" and
    // "Path" are required and only "Path" is absent, it says that both are needed. An attribute
    // that is there but empty counts as present here.
    if (!missing.isEmpty())
        SceneLog::warn(findings(), element,
                       QStringLiteral("%1 needs %2%3; it is left out")
                           .arg(quoted(kind.tag), required.size() == 2 ? QStringLiteral("both ") : QString(),
                                listed(required, QStringLiteral("and"))));
    // One attribute of this group is enough, so the finding comes only when none is there.
    if (!kind.oneOf.isEmpty()) {
        bool any = false;
        for (const QString& name : kind.oneOf)
            any = any || element.hasAttribute(name);
        if (!any)
            SceneLog::warn(findings(), element,
                           QStringLiteral("%1 has none of %2; it is left out")
                               .arg(quoted(kind.tag), listed(kind.oneOf, QStringLiteral("and"))));
    }
}

// Judges one value by the type the table gives it. `map` names the attribute whose key is being
// read when checkMap() calls, and is empty for a plain attribute; the messages then say "key" in
// "map".
void SceneChecker::checkValue(const QDomElement& element, const Attribute& attribute, const QString& value,
                              const QString& map)
{
    // "Copy" is resolved by every element it stands on, which tells what
    // becomes of it; an empty value counts as an absent one everywhere.
    if (attribute.name == QLatin1String("Copy") && map.isEmpty())
        return;
    // An empty key name is not passed over: it goes on to the comparison with the key names.
    if (value.isEmpty() && attribute.value != Value::Key)
        return;
    const QString what = map.isEmpty() ? quoted(attribute.name)
                                       : QStringLiteral("%1 in %2").arg(quoted(attribute.name), quoted(map));
    switch (attribute.value) {
    // An angle is held to the same test as a plain number; no range is checked.
    case Value::Number:
    case Value::Angle:
        if (!readsAsNumber(value)) {
            QString text = QStringLiteral("%1 is \"%2\", which is not a number").arg(what, value);
            // replace() changes point itself, so the text that is tested is the one that is shown.
            // "1,5" becomes "1.5" and gets the advice; "1,2,3" becomes "1.2.3", which is no number
            // either, and gets none.
            QString point = value;
            if (value.contains(QLatin1Char(',')) &&
                readsAsNumber(point.replace(QLatin1Char(','), QLatin1Char('.'))))
                text += QStringLiteral(" (the decimal sign is a point: \"%1\")").arg(point);
            SceneLog::warn(findings(), element, text + QStringLiteral("; ") + consequence(attribute));
        }
        break;
    case Value::Bool:
    case Value::Word:
        // The words are compared exactly, so "True" fails where "true" is listed, and the hint
        // then has a chance to name the right one.
        if (!attribute.words.contains(value))
            SceneLog::warn(findings(), element,
                           QStringLiteral("%1 is \"%2\", which is not %3; %4%5")
                               .arg(what, value, listed(attribute.words, QStringLiteral("or"), false),
                                    consequence(attribute), hint(value, attribute.words)));
        break;
    case Value::Key:
        if (!ElementKind::keyNames().contains(value))
            SceneLog::warn(findings(), element,
                           QStringLiteral("key \"%1\" is not a key name (KEY_Space, KEY_BackSpace, "
                                          "KEY_0..KEY_9, KEY_A..KEY_Z); the trigger never fires%2")
                               .arg(value, SceneLog::didYouMean(value, ElementKind::keyNames(), usedKeys)));
        break;
    case Value::Map:
        checkMap(element, attribute, value);
        break;
    // Any text will do for these two. Whether a player's file holds sound is looked at in
    // checkSound().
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
    // These make up the pattern shown when the map cannot be read: required keys A and B give
    // {A=..., B=...}.
    QStringList requiredKeys;
    for (const Attribute& key : attribute.keys) {
        if (key.required)
            requiredKeys << key.name + QStringLiteral("=...");
    }
    const QMap<QString, QString> map = Attribute_Parser::parseValue(value);
    if (map.isEmpty()) {
        // The value is parsed once more with braces added, to tell forgotten braces from a wrong
        // form. "A=1" reads as "{A=1}" and is shown so; "{A=1" has one brace already and gets the
        // general pattern.
        const QString braced = QLatin1Char('{') + value + QLatin1Char('}');
        const QString trimmed = value.trimmed();
        if (!trimmed.startsWith(QLatin1Char('{')) && !trimmed.endsWith(QLatin1Char('}')) &&
            !Attribute_Parser::parseValue(braced).isEmpty())
            SceneLog::warn(findings(), element,
                           QStringLiteral("%1 is \"%2\", which is not in braces: write \"%3\"; %4")
                               .arg(name, value, braced, consequence(attribute)));
        else
            SceneLog::warn(findings(), element,
                           QStringLiteral("%1 needs the form {%2}; %3")
                               .arg(name, requiredKeys.join(QStringLiteral(", ")), consequence(attribute)));
        // Going on with an empty map would also report every required key as missing, on top of
        // this finding.
        return;
    }
    QStringList keyNames;
    for (const Attribute& key : attribute.keys)
        keyNames << key.name;
    // The pieces as the parser cuts them, to tell the dropped ones.
    const int open = value.indexOf(QLatin1Char('{'));
    const int close = value.lastIndexOf(QLatin1Char('}'));
    // In "{A=1,B}" the braces stand at 0 and 6, so five characters from 1 are taken and cut into
    // "A=1" and "B".
    const QStringList pieces = value.mid(open + 1, close - open - 1).split(QLatin1Char(','));
    for (QString piece : pieces) {
        piece.remove(QLatin1Char(' '));
        // "B" splits into one part and "A=1=2" into three; both are told of as dropped. An empty
        // piece, as a comma at the end leaves, is passed over in silence.
        if (!piece.isEmpty() && piece.split(QLatin1Char('=')).size() != 2)
            SceneLog::warn(
                findings(), element,
                QStringLiteral("%1 has \"%2\", which is not one key=value; it is dropped").arg(name, piece));
    }
    // A QMap is ordered by its keys, so the findings on one map come in the same order every time.
    for (auto at = map.constBegin(); at != map.constEnd(); ++at) {
        const Attribute* key = nullptr;
        for (const Attribute& k : attribute.keys) {
            if (k.name == at.key())
                key = &k;
        }
        if (!key) {
            SceneLog::warn(findings(), element,
                           QStringLiteral("%1 has the key \"%2\", which is not read%3")
                               .arg(name, at.key(), hint(at.key(), keyNames)));
            continue;
        }
        // The value of a key is checked like that of an attribute, with this attribute's name
        // given so that the message tells where the key stands.
        checkValue(element, *key, at.value(), attribute.name);
    }
    // A required key whose piece was dropped turns up here as well: if "A" is required, "{A,B=1}"
    // is first told of the piece "A" and then of the missing key.
    for (const Attribute& key : attribute.keys) {
        if (key.required && !map.contains(key.name))
            SceneLog::warn(
                findings(), element,
                QStringLiteral("%1 lacks the key \"%2\"; %3").arg(name, key.name, consequence(attribute)));
    }
}

// The texture a stretch names is looked for among the surface's own textures,
// by name, as setStretch() does.
void SceneChecker::checkStretch(const QDomElement& surface)
{
    const QMap<QString, QString> stretch =
        Attribute_Parser::parseValue(surface.attribute(QStringLiteral("Stretch")));
    // Without a target there is nothing to look up; what is wrong with the map itself is left to
    // checkMap().
    if (!stretch.contains(QStringLiteral("TargetName")))
        return;
    const QString target = stretch.value(QStringLiteral("TargetName"));
    // Both lookups are used without a test for null. They rely on the tables knowing
    // "ImageSurface", the one tag that walk() sends here, and the "Textures" property.
    const ElementKind* kind = ElementKind::find(surface.tagName());
    const ElementKind::Property* textures = ElementKind::property(QStringLiteral("Textures"));
    QStringList names;
    for (QDomNode node = surface.firstChild(); !node.isNull(); node = node.nextSibling()) {
        // The names from all of the surface's texture blocks are put together, so the target may
        // stand in any of them.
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
    // Textures without a name were gathered as empty texts. They are taken out before the message,
    // which would otherwise list them among the names to choose from.
    names.removeAll(QString());
    SceneLog::warn(
        findings(), surface,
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
    // A player that lacks either attribute is not probed.
    if (name.isEmpty() || !player.hasAttribute(QStringLiteral("Name")))
        return;
    const QString path = OSGElement::joinPath(scene->basePath, name);
    // A file outside a confined scene's folder the player told of already.
    if (ReadableFile::check(path) != ReadableFile::Verdict::Readable)
        return;
    // The verdicts are kept by full path, so a file that ten players name is probed once. insert()
    // returns the place of the new entry, which leaves `known` usable below in both cases.
    auto known = sounds.constFind(path);
    if (known == sounds.constEnd())
        known = sounds.insert(path, SoundProbe::holdsSound(path));
    if (!known.value())
        SceneLog::warn(findings(), player, QStringLiteral("sound file \"%1\" holds no sound").arg(name));
}

void SceneChecker::checkPartNames(const QDomElement& element, const ElementKind& kind)
{
    // Names are compared within this one element. Two elements may each have a part of the same
    // name, since scripts reach a part through its owner.
    QHash<QString, QDomElement> first;
    for (QDomNode node = element.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (!OSGElement::isPropertyTag(node.nodeName()))
            continue;
        bool own = false;
        for (const QString& p : kind.properties)
            own = own || OSGElement::isPropertyElement(node, kind.tag, p);
        // A block that belongs to another element is skipped here; walk() reports it as misplaced.
        if (!own)
            continue;
        for (QDomElement part = node.firstChildElement(); !part.isNull(); part = part.nextSiblingElement()) {
            const ElementKind* partKind = ElementKind::find(part.tagName());
            // Parts of an unknown tag, of a kind without a metaObject or without a name take no
            // part in the comparison.
            if (!partKind || !partKind->metaObject || !part.hasAttribute(QStringLiteral("Name")))
                continue;
            const QString name = part.attribute(QStringLiteral("Name"));
            if (name.isEmpty())
                continue;
            const auto seen = first.constFind(name);
            if (seen == first.constEnd()) {
                first.insert(name, part);
                checkScriptName(part, element.attribute(QStringLiteral("Name")));
                continue;
            }
            const QString owner = element.attribute(QStringLiteral("Name"));
            SceneLog::warn(
                findings(), part, QStringLiteral("the name \"%1\" is already used on line %2 by the %3 \"%4\" of this "
                                     "element; scripts reach only one of them%5: give each a name of its own")
                          .arg(name)
                          .arg(seen->lineNumber())
                          .arg(seen->tagName(), name,
                               owner.isEmpty() ? QString() : QStringLiteral(" (%1.%2)").arg(owner, name)));
        }
    }
}

// Looks for two mistakes in a copy that can be made: a model that also gives a file or a scale of
// its own, and a source that is written later together with children. A request without a name,
// with an option that is not listed or with a source that is not found ends the check without a
// finding.
void SceneChecker::checkCopy(const QDomElement& element, const ElementKind& kind)
{
    const QString value = element.attribute(QStringLiteral("Copy"));
    if (value.isEmpty())
        return;
    const QMap<QString, QString> request = Attribute_Parser::parseValue(value);
    const Attribute* copy = kind.attribute(QStringLiteral("Copy"));
    const Attribute* option = nullptr;
    // A kind without a "Copy" attribute gives an empty list here, which leaves option null and
    // ends the check below.
    for (const Attribute& key : copy ? copy->keys : QVector<Attribute>()) {
        if (key.name == QLatin1String("Option"))
            option = &key;
    }
    if (!request.contains(QStringLiteral("Name")) || !option ||
        !option->words.contains(request.value(QStringLiteral("Option"))))
        return;
    const QString sourceName = request.value(QStringLiteral("Name"));
    OSGElement* source = OSGElement::findElement(scene, sourceName);
    if (!source)
        return;
    const QString self = element.attribute(QStringLiteral("Name"));
    const QString what = quoted(self.isEmpty() ? kind.tag : self);
    // A model that is a copy reads nothing of its own file.
    if (kind.tag == QLatin1String("Model")) {
        QStringList unread;
        for (const QString& a : {QStringLiteral("Path"), QStringLiteral("Scale")}) {
            // An empty attribute counts as absent, as it does in checkValue(), and is not held
            // against the copy.
            if (!element.attribute(a).isEmpty())
                unread << a;
        }
        if (!unread.isEmpty())
            SceneLog::warn(findings(), element,
                           QStringLiteral("%1 is not read: %2 is a copy of \"%3\"; a model takes either "
                                          "\"Copy\" or \"Path\"")
                               .arg(listed(unread, QStringLiteral("and")), what, sourceName));
    }
    // The copy is made when the graph pass reaches it, and takes what hangs
    // below its source by then: nothing, when the source stands later.
    const int index = scene->elements.indexOf(source);
    // walk() calls this before it moves nextRegistered past the element, so lower indices belong
    // to elements written earlier. With nextRegistered at 5, a source at 3 ends the check here,
    // while one at 8 is examined further.
    if (index < nextRegistered)
        return;
    const QDomElement origin = load ? load->origin(index) : QDomElement();
    const ElementKind* sourceKind = ElementKind::element(origin.tagName());
    // Taking a "Group" as a child marks a source that can have scene elements below it; with any
    // other source the copy has no such children to miss.
    if (!sourceKind || !sourceKind->children.contains(QStringLiteral("Group")))
        return;
    bool hasChildren = false;
    // One child that is a scene element is enough and stops the search. Property elements and
    // unknown tags do not count.
    for (QDomElement c = origin.firstChildElement(); !c.isNull() && !hasChildren; c = c.nextSiblingElement())
        hasChildren = ElementKind::element(c.tagName()) != nullptr;
    if (!hasChildren)
        return;
    SceneLog::warn(findings(), element,
                   QStringLiteral("%1 copies \"%2\", which is written later (line %3): the copy is made "
                                  "before the children of \"%2\" are attached, and has none of them; "
                                  "write the copy after \"%2\"")
                       .arg(what, sourceName)
                       .arg(origin.lineNumber()));
}

// `owner` is the name of the element that holds a part, and empty for an element itself. It
// decides how the faulty script is shown: "delete" alone gives delete.getType(), and as a part of
// "box" it gives box.delete. A part of an unnamed element is shown in the first form too.
void SceneChecker::checkScriptName(const QDomElement& element, const QString& owner)
{
    const QString name = element.attribute(QStringLiteral("Name"));
    if (!isScriptWord(name))
        return;
    const QString written =
        owner.isEmpty() ? name + QStringLiteral(".getType()") : owner + QLatin1Char('.') + name;
    SceneLog::warn(findings(), element,
                   QStringLiteral("the name \"%1\" is a word of the script language, which scripts cannot "
                                  "write as a name (%2 does not parse); give it another name")
                       .arg(name, written));
}
