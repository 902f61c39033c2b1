/*
 * Keeps the vocabulary of scene documents in one constant table: the tags, the attributes,
 * property elements and children each takes, and the functions that make the scene elements. Small
 * builders compose the attribute descriptions from the inside out, and the table's constructor
 * joins them into kinds. The order there matters, because the child lists of the containers are
 * computed from the scene elements added before them. The table is built at the first lookup and
 * does not change afterwards, so the public lookups can hand out pointers and references into it.
 * Scene elements carry a factory and a meta-type function; parts are only described, and their
 * owners make them.
 */
#include "elementkind.h"

#include "animationmanager.h"
#include "audioplayer.h"
#include "group.h"
#include "imagesurface.h"
#include "keytrigger.h"
#include "matrixtransform.h"
#include "model.h"
#include "particles.h"
#include "switch.h"
#include "texture2d.h"
#include "videotexture.h"

#include <QDomElement>
#include <QHash>
#include <QMetaType>

namespace {

using Kind = ElementKind;
using Attribute = ElementKind::Attribute;
using Value = ElementKind::Value;

// The common signature behind every scene element's factory pointer: the table stores the address
// of one instance per class, so a caller can construct an element knowing only its tag.
template <class T>
OSGElement* make(QObject* parent, const QString& basePath, const QDomElement& element)
{
    // The new element gets `parent` as its QObject parent; the caller receives a plain pointer.
    return new T(parent, basePath, element);
}

// Particle effects are the dearest element per byte of document: past the
// scene's bound the factory makes none.
template <>
OSGElement* make<Particles>(QObject* parent, const QString& basePath, const QDomElement& element)
{
    // A null result is an ordinary answer here, unlike in the general template, so whoever calls a
    // factory through the table has to check for it.
    return Particles::admit(parent, element) ? new Particles(parent, basePath, element) : nullptr;
}

// The script engine looks wrappers' default prototypes up by the meta-type
// name "Class*" (see ScriptPublisher).
template <class T>
int pointerType()
{
    // Registering a type again returns the id it already has, so repeated calls are harmless. The
    // table stores this function without calling it: building the table registers nothing.
    return qRegisterMetaType<T*>();
}

// The base of the other builders. Whatever is not set here keeps the defaults of Attribute, so a
// plain text attribute is optional until required() wraps it.
Attribute text(const QString& name, const QString& meaning)
{
    Attribute a;
    a.name = name;
    a.meaning = meaning;
    return a;
}

// Differs from text() only in its value type, which tells a reader of the table that the text
// names a file.
Attribute path(const QString& name, const QString& meaning)
{
    Attribute a = text(name, meaning);
    a.value = Value::Path;
    return a;
}

// `absent` is what a missing attribute stands for, `fallback` what an unusable value stands for.
// They can differ: a switch child's "Visible" has "true" for the first and "false" for the second.
// A null string says that there is no such value, as for the rotation's "Axis", which has no
// `absent` but falls back to "X".
Attribute valued(const QString& name, Value value, const QString& absent, const QString& fallback,
                 const QString& meaning)
{
    Attribute a = text(name, meaning);
    a.value = value;
    a.absent = absent;
    a.fallback = fallback;
    return a;
}

// A value from a closed list of words. Inside the body `words` is the parameter, which hides the
// function's own name.
Attribute words(const QString& name, const QStringList& words, const QString& absent, const QString& fallback,
                const QString& meaning)
{
    Attribute a = valued(name, Value::Word, absent, fallback, meaning);
    a.words = words;
    return a;
}

// Built as a word attribute first, so that the two accepted spellings are listed; the type has to
// be set afterwards, because words() leaves it at Word.
Attribute boolean(const QString& name, const QString& absent, const QString& fallback, const QString& meaning)
{
    Attribute a = words(name, {QStringLiteral("true"), QStringLiteral("false")}, absent, fallback, meaning);
    a.value = Value::Bool;
    return a;
}

// An attribute whose value is itself a set of named keys. The keys are full attributes with their
// own types and required marks, and stay nested: ElementKind::attribute() does not search them.
Attribute map(const QString& name, const QVector<Attribute>& keys, const QString& meaning)
{
    Attribute a = text(name, meaning);
    a.value = Value::Map;
    a.keys = keys;
    return a;
}

// Takes its argument by value and returns the changed copy, so it can wrap another builder's
// result. Wrapped round a key inside map(), it concerns that key alone and does not make the whole
// attribute required.
Attribute required(Attribute a)
{
    a.required = true;
    return a;
}

// Records in words what follows when the value cannot be used, for cases where no fallback value
// describes the outcome. It sets a field of its own, so it can stand inside or outside required().
Attribute unusable(Attribute a, const QString& what)
{
    a.unusable = what;
    return a;
}

// What OSGElement reads of every element it is the base of; a part made by
// another element is named and copied as a child of that element.
enum class Holder { Scene, Element };

// The holder changes only the explanation, not the attribute. Where a name is mandatory, as for
// key triggers and audio players, the caller adds required().
Attribute name(Holder holder = Holder::Scene)
{
    return text(
        QStringLiteral("Name"),
        holder == Holder::Scene
            ? QStringLiteral("the element's name, by which scripts, copies and the graph pass find it")
            : QStringLiteral("its name as a child of its element, by which scripts reach it"));
}

// Both holders share the same keys and differ only in the explanation. The same consequence is
// attached twice, to the "Option" key and to the attribute as a whole, since either being unusable
// leads to a freshly built element.
Attribute copy(Holder holder = Holder::Scene)
{
    const QString fresh = QStringLiteral("the element is built fresh");
    return unusable(
        map(QStringLiteral("Copy"),
            {required(
                 text(QStringLiteral("Name"), QStringLiteral("the element to copy, made before this one"))),
             required(unusable(words(QStringLiteral("Option"),
                                     {QStringLiteral("SHALLOW_COPY"), QStringLiteral("DEEP_COPY_OBJECTS"),
                                      QStringLiteral("DEEP_COPY_ALL")},
                                     QString(), QString(),
                                     QStringLiteral("how deep the node is cloned; any other word: no copy")),
                               fresh))},
            holder == Holder::Scene
                ? QStringLiteral("build the element as a copy of another one; only models clone a node")
                : QStringLiteral("resolved among its element's children as for any element, and not used")),
        fresh);
}

// The three coordinates of a matrix step.
QVector<Attribute> coordinates(const QString& absent, const QString& what)
{
    // One value serves as both `absent` and `fallback`, and callers pass the neutral one: 0 for a
    // translation, 1 for a scaling. A scaling that gives only X as 2 is thus described as 2, 1, 1.
    // The explanations read "moves along X" and so on.
    QVector<Attribute> xyz;
    for (const QString& axis : {QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")})
        xyz.append(
            valued(axis, Value::Number, absent, absent, QStringLiteral("%1 along %2").arg(what, axis)));
    return xyz;
}

// Entries refer to each other by tag or by index, not by pointer, because appending to `kinds` may
// move its contents while the table is being built. Pointers are handed out only once it is
// complete.
struct Table {
    // Append only: `byTag` and `elements` hold positions in this vector, so inserting or
    // reordering entries after add() would make both point at the wrong kinds.
    QVector<ElementKind> kinds;
    QVector<ElementKind::Property> properties;
    QHash<QString, int> byTag;
    QStringList elementTags;
    QStringList keyNames;
    QVector<int> elements;  // indices of the scene elements in `kinds`

    Table()
    {
        // The property names are shared between the property list and the kinds below, so that
        // hasProperty() on a kind and property() agree on the spelling.
        const QString scripts = QStringLiteral("Scripts");
        const QString triggers = QStringLiteral("SetTriggers");
        const QString resources = QStringLiteral("SetResources");
        const QString textures = QStringLiteral("Textures");
        const QString matrix = QStringLiteral("SetMatrix");
        const QString animation = QStringLiteral("Animation");
        // The tags listed for each property are those of parts added further down. A tag added
        // here needs such a part as well, or find() has no description for it.
        properties = {
            {scripts,
             {QStringLiteral("Script")},
             QStringLiteral("the script files, run once in document order after the graph is built"),
             QStringLiteral("script")},
            {triggers,
             {QStringLiteral("KeyTrigger")},
             QStringLiteral("keyboard triggers, hung on the element's node as event callbacks"),
             QStringLiteral("trigger")},
            {resources,
             {QStringLiteral("AudioPlayer")},
             QStringLiteral("sounds"),
             QStringLiteral("resource")},
            {textures,
             {QStringLiteral("Texture2D"), QStringLiteral("VideoTexture")},
             QStringLiteral("still and movie textures, in texture unit order"),
             QStringLiteral("texture")},
            {matrix,
             {QStringLiteral("Translate"), QStringLiteral("Rotate"), QStringLiteral("Scale")},
             QStringLiteral("the steps of the matrix, applied in document order; the last one of these wins"),
             QStringLiteral("matrix step")},
            {animation,
             {QStringLiteral("AnimationManager")},
             QStringLiteral("controls for the model's first animation"),
             QStringLiteral("animation manager")},
        };

        // Added first, so it sits at index 0. Its role keeps it out of `elements`, which is why
        // element() does not find it, and also gets it the containers' child list below, although
        // it is not in `containers`.
        Kind root;
        root.tag = QStringLiteral("OSGStructure");
        root.role = Kind::Role::Root;
        root.properties = QStringList{scripts};
        root.meaning = QStringLiteral("the document element; its own attributes are not read");
        add(root);

        // The scene elements, in the factory's order. Containers take the scene
        // elements as children, as the root does.
        add(element<Model>(
            QStringLiteral("Model"), Leaf,
            QStringLiteral("a node read from a model file, or a clone of another element's node"),
            {path(QStringLiteral("Path"), QStringLiteral("the model file; absent or empty: no node")),
             valued(QStringLiteral("Scale"), Value::Number, QString(), QStringLiteral("1"),
                    QStringLiteral("a uniform scale through the scale pseudo-loader; absent or "
                                   "empty: none"))},
            {triggers, resources, textures, animation}));
        add(element<Group>(QStringLiteral("Group"), Container, QStringLiteral("an osg::Group"), {},
                           {triggers, resources}));
        add(element<MatrixTransform>(QStringLiteral("MatrixTransform"), Container,
                                     QStringLiteral("an osg::MatrixTransform placed by its matrix steps"), {},
                                     {triggers, resources, matrix}));
        // "Stretch" itself is optional, but its two keys are required once it is given. The same
        // consequence stands on the "Type" key and on the whole map, so a wrong word and an
        // unreadable map are described alike.
        add(element<ImageSurface>(
            QStringLiteral("ImageSurface"), Leaf,
            QStringLiteral("a 1 x 1 unlit white quad showing its textures"),
            {unusable(
                map(QStringLiteral("Stretch"),
                    {required(unusable(
                         words(QStringLiteral("Type"), {QStringLiteral("Uniform")}, QString(), QString(),
                               QStringLiteral("keep the texture's proportions; any other word: no effect")),
                         QStringLiteral("the quad is not stretched"))),
                     required(text(QStringLiteral("TargetName"),
                                   QStringLiteral("the texture whose ratio is kept")))},
                    QStringLiteral("lowers the quad to a landscape texture's proportions")),
                QStringLiteral("the quad is not stretched"))},
            {triggers, resources, textures}));
        // Held in a variable because the attributes a switch reads from its children are set apart
        // from its own. A child without "Visible" starts on, while a word other than the two
        // listed counts as "false".
        Kind sw = element<Switch>(QStringLiteral("Switch"), Container,
                                  QStringLiteral("an osg::Switch whose children scripts turn on and off"), {},
                                  {triggers, resources});
        sw.childAttributes = {boolean(QStringLiteral("Visible"), QStringLiteral("true"),
                                      QStringLiteral("false"),
                                      QStringLiteral("whether the child starts switched on; empty: on"))};
        add(sw);
        Kind particles = element<Particles>(
            QStringLiteral("Particles"), Leaf,
            QStringLiteral(
                "a smoke particle effect with the sprite Images/smoke.rgb of the document's folder"),
            {}, {});
        // Set by hand, since a leaf gets no children from the loop below. These two tags belong to
        // parts added later, which does no harm because children are stored as names.
        particles.children =
            QStringList{QStringLiteral("ParticleSystem"), QStringLiteral("RandomRateCounter")};
        add(particles);
        // Has to follow the last scene element: one added after this point would be missing from
        // `elementTags` and from the children of every container. qAsConst keeps the loop from
        // asking the vector for writable access.
        for (int i : qAsConst(elements))
            elementTags.append(kinds.at(i).tag);
        // The complete set of key names, 38 in all: two named keys, ten digits and 26 letters, in
        // that order.
        keyNames << QStringLiteral("KEY_Space") << QStringLiteral("KEY_BackSpace");
        for (char c = '0'; c <= '9'; ++c)
            keyNames << QStringLiteral("KEY_") + QLatin1Char(c);
        for (char c = 'A'; c <= 'Z'; ++c)
            keyNames << QStringLiteral("KEY_") + QLatin1Char(c);
        // Changes the kinds in place, so it needs the non-const reference. It runs before the
        // parts are added; they keep the child list they were made with. Containers may hold
        // containers, themselves included: a Group accepts a Group.
        for (Kind& kind : kinds) {
            if (kind.role == Kind::Role::Root || containers.contains(kind.tag))
                kind.children = elementTags;
        }

        // The parts: what property elements and particle effects hold.
        add(part(QStringLiteral("Script"), nullptr,
                 {path(QStringLiteral("Path"),
                       QStringLiteral("the script file; absent or empty: nothing is read"))},
                 QStringLiteral(
                     "one script file, read up to its first zero byte, as UTF-8 when it starts with "
                     "UTF-8's byte order mark or is valid UTF-8 as a whole, and as Latin-1 otherwise")));
        add(part(QStringLiteral("KeyTrigger"), &KeyTrigger::staticMetaObject,
                 {required(name(Holder::Element)),
                  required(unusable(valued(QStringLiteral("Key"), Value::Key, QString(), QString(),
                                           QStringLiteral("the key; any other name never fires")),
                                    QStringLiteral("the trigger never fires")))},
                 QStringLiteral("emits keyDown() and keyUp() for one key")));
        // "Path" is required here but may be empty: the player's constructor then returns early
        // and the player stays silent. For a still image the same attribute may be left out
        // altogether.
        add(part(QStringLiteral("AudioPlayer"), &AudioPlayer::staticMetaObject,
                 {required(name(Holder::Element)), copy(Holder::Element),
                  required(path(QStringLiteral("Path"),
                                QStringLiteral("the sound file; empty: a silent player")))},
                 QStringLiteral("a sound with the slots play() and stop()")));
        // Shared by both texture parts, so that their descriptions cannot drift apart.
        const Attribute mesh =
            text(QStringLiteral("TargetMesh"),
                 QStringLiteral("the model drawable that shows it; image surfaces ignore it"));
        add(part(
            QStringLiteral("Texture2D"), &Texture2D::staticMetaObject,
            {name(Holder::Element), copy(Holder::Element),
             path(QStringLiteral("Path"), QStringLiteral("the image file; absent or empty: no image")), mesh},
            QStringLiteral("a still image")));
        add(part(
            QStringLiteral("VideoTexture"), &VideoTexture::staticMetaObject,
            {name(Holder::Element), copy(Holder::Element),
             path(QStringLiteral("Path"), QStringLiteral("the movie file, read through the ffmpeg reader")),
             mesh,
             words(QStringLiteral("PlayMode"), {QStringLiteral("LOOPING"), QStringLiteral("NO_LOOPING")},
                   QStringLiteral("NO_LOOPING"), QStringLiteral("NO_LOOPING"),
                   QStringLiteral("whether the movie loops"))},
            QStringLiteral("a movie with the sound of its first audio stream; never starts by itself")));
        // `absent` and `fallback` are both "ONCE", so a missing mode and an unknown word are
        // described alike, as with "NO_LOOPING" for movies.
        add(part(QStringLiteral("AnimationManager"), &AnimationManager::staticMetaObject,
                 {name(Holder::Element), copy(Holder::Element),
                  words(QStringLiteral("PlayMode"),
                        {QStringLiteral("ONCE"), QStringLiteral("STAY"), QStringLiteral("LOOP"),
                         QStringLiteral("PPONG")},
                        QStringLiteral("ONCE"), QStringLiteral("ONCE"),
                        QStringLiteral("how playAnimation() plays"))},
                 QStringLiteral("plays, stops and pauses (runs on to the end of the cycle, then rests) the "
                                "model's first animation")));
        // All three coordinates are optional one by one, so the rule that at least one has to be
        // there cannot be told by required(); `oneOf` carries it for the kind as a whole.
        Kind translate = part(QStringLiteral("Translate"), nullptr,
                              coordinates(QStringLiteral("0"), QStringLiteral("moves")),
                              QStringLiteral("a translation; taken when at least one of X, Y, Z is given"));
        translate.oneOf = QStringList{QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")};
        add(translate);
        // Three outcomes for a bad key: an unusable angle counts as 0, an unknown axis as X, and
        // an unknown option drops the whole step. "Option" is not required, since a rotation
        // without it is a plain one.
        add(part(
            QStringLiteral("Rotate"), nullptr,
            {required(unusable(
                map(QStringLiteral("Parametr"),
                    {required(valued(QStringLiteral("Angle"), Value::Angle, QString(), QStringLiteral("0"),
                                     QStringLiteral("degrees, counter-clockwise looking down the axis"))),
                     required(words(QStringLiteral("Axis"),
                                    {QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")},
                                    QString(), QStringLiteral("X"),
                                    QStringLiteral("the axis; any other word: x"))),
                     unusable(
                         words(QStringLiteral("Option"), {QStringLiteral("Quat")}, QString(), QString(),
                               QStringLiteral(
                                   "the same rotation through a quaternion; any other word skips the step")),
                         QStringLiteral("the step is left out"))},
                    QStringLiteral("the rotation")),
                QStringLiteral("the step is left out")))},
            QStringLiteral("a rotation")));
        Kind scale =
            part(QStringLiteral("Scale"), nullptr, coordinates(QStringLiteral("1"), QStringLiteral("scales")),
                 QStringLiteral("a scaling; taken when at least one of X, Y, Z is given"));
        // add() stored a copy, so `translate` is still intact here and the two steps share one
        // rule.
        scale.oneOf = translate.oneOf;
        // The tag does not clash with the model attribute of the same name: `byTag` holds tags
        // only, and attributes are looked up within their kind.
        add(scale);
        add(part(QStringLiteral("ParticleSystem"), nullptr, {},
                 QStringLiteral("presence only: OpenSceneGraph's default look instead of the smoke")));
        add(part(QStringLiteral("RandomRateCounter"), nullptr, {},
                 QStringLiteral("presence only: one particle a second instead of 200 to 500")));
    }

    enum Children { Leaf, Container };
    // Filled by element() as a side effect, so it is complete only when the last container has
    // been described; the loop that hands out the child lists relies on that.
    QStringList containers;

    void add(const Kind& kind)
    {
        // The size before the append is the index the kind is about to get: the root gets 0, the
        // first scene element 1. Tags have to be unique: a second insert would replace the index
        // in the hash, and find() would then return the later kind while element() still returned
        // the earlier one.
        byTag.insert(kind.tag, kinds.size());
        if (kind.role == Kind::Role::Element)
            elements.append(kinds.size());
        kinds.append(kind);
    }

    // Ties a tag to its class T through three addresses: its meta-object, its factory and its
    // meta-type registration. No T is made here. For Particles the factory address is that of the
    // specialization, which has to stay declared above this use.
    template <class T>
    Kind element(const QString& tag, Children children, const QString& meaning,
                 const QVector<Attribute>& more, const QStringList& properties)
    {
        Kind kind;
        kind.tag = tag;
        kind.role = Kind::Role::Element;
        kind.metaObject = &T::staticMetaObject;
        kind.factory = &make<T>;
        kind.metaType = &pointerType<T>;
        // "Name" and "Copy" come first for every scene element; `more` holds only what the class
        // reads beyond them.
        kind.attributes = QVector<Attribute>{name(), copy()} + more;
        kind.properties = properties;
        kind.meaning = meaning;
        if (children == Container)
            containers.append(tag);
        return kind;
    }

    // Sets neither role nor factory, as parts are not made through the table. `metaObject` is null
    // for parts described without a class of their own, such as the matrix steps.
    static Kind part(const QString& tag, const QMetaObject* metaObject, const QVector<Attribute>& attributes,
                     const QString& meaning)
    {
        Kind kind;
        kind.tag = tag;
        kind.metaObject = metaObject;
        kind.attributes = attributes;
        kind.meaning = meaning;
        return kind;
    }
};

// Built on the first call, which the language makes safe when several threads arrive at once. The
// constructor must not call the lookups below: they come back here and would enter the
// initialization a second time.
const Table& table()
{
    static const Table instance;
    return instance;
}

}  // namespace

// In the order of construction: the root, the six scene elements, then the parts.
const QVector<ElementKind>& ElementKind::all()
{
    return table().kinds;
}

const QVector<ElementKind::Property>& ElementKind::allProperties()
{
    return table().properties;
}

// Covers the root and the parts as well as the scene elements: "Rotate" is found here but not by
// element(). Tags are compared exactly, case included, and an unknown one gives null.
const ElementKind* ElementKind::find(const QString& tag)
{
    const Table& t = table();
    const auto at = t.byTag.constFind(tag);
    return at == t.byTag.constEnd() ? nullptr : &t.kinds.at(at.value());
}

// Null means that the tag is not a scene element, which includes known tags such as "OSGStructure"
// and "KeyTrigger"; find() tells those from unknown ones.
const ElementKind* ElementKind::element(const QString& tag)
{
    // Six tags: comparing them in turn is cheaper than hashing the tag, and the
    // factory asks once per element.
    const Table& t = table();
    for (int i : t.elements) {
        if (t.kinds.at(i).tag == tag)
            return &t.kinds.at(i);
    }
    return nullptr;
}

// Expects the bare property name, "Textures" and not "Model.Textures": the comparison is exact, so
// a name still carrying its element's tag gives null.
const ElementKind::Property* ElementKind::property(const QString& name)
{
    for (const Property& p : table().properties) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

// Returned by value; Qt shares the contents until one side changes, so the copy is cheap and the
// caller may alter its own.
QStringList ElementKind::elementTags()
{
    return table().elementTags;
}

const QStringList& ElementKind::keyNames()
{
    return table().keyNames;
}

// Answers for this kind alone: an image surface has "Textures" but not "Animation", although
// property() knows both.
bool ElementKind::hasProperty(const QString& name) const
{
    return properties.contains(name);
}

// Concerns direct children only. A Switch accepts "Group" but not "KeyTrigger", which belongs
// inside a property element; a Model accepts none.
bool ElementKind::accepts(const QString& childTag) const
{
    return children.contains(childTag);
}

// Searches the top level only: for a Rotate it finds "Parametr", while "Angle" has to be looked
// for in that attribute's keys. The pointer leads into this kind's own list, so it must not
// outlive the kind.
const ElementKind::Attribute* ElementKind::attribute(const QString& name) const
{
    for (const Attribute& a : attributes) {
        if (a.name == name)
            return &a;
    }
    return nullptr;
}

// Asked of the parent's kind, not the child's. Only Switch declares such an attribute, "Visible";
// for the other kinds in the table the list is not filled and the answer is null.
const ElementKind::Attribute* ElementKind::childAttribute(const QString& name) const
{
    for (const Attribute& a : childAttributes) {
        if (a.name == name)
            return &a;
    }
    return nullptr;
}
