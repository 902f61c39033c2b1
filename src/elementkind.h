#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

class OSGElement;
class QDomElement;
class QObject;
struct QMetaObject;

/// One tag of the scene description, with everything the library reads of it:
/// the class made for it, the attributes it reads (with what their values are
/// read as, and what an absent or malformed value counts as), its property
/// elements and the child elements it takes. The table of all of them, all(),
/// is the one statement of the vocabulary: the tag factory, the passes, the
/// script publisher, the checker and the authors' reference read it.
///
/// Adding an attribute to an element is a row here plus its use in the element.
/// The rows are built once, on first use, and never change.
struct ElementKind {
    /// What a value is read as.
    enum class Value {
        Text,    // any text (a name, a mesh name)
        Number,  // a finite decimal number, read with QString::toFloat
        Angle,   // a finite number of degrees
        Bool,    // "true" or "false" (the two `words`)
        Word,    // one of `words`, compared exactly
        Path,    // a file name relative to the document's folder
        Map,     // an attribute map, "{key=value, ...}", with the keys `keys`
        Key,     // a key name: "KEY_Space", "KEY_BackSpace", "KEY_0".."KEY_9", "KEY_A".."KEY_Z"
    };

    /// An attribute an element reads, or a key of an attribute map.
    struct Attribute {
        QString name;
        Value value = Value::Text;
        /// The element (or the map) is not used at all without it; an empty
        /// value is enough.
        bool required = false;
        /// What an absent attribute counts as; empty when absence means
        /// nothing is done (no file read, no copy).
        QString absent;
        /// What a value that does not read as `value` counts as; empty when such
        /// a value is not used at all (`unusable` says what happens then).
        QString fallback;
        /// What happens when the value cannot be used and nothing counts
        /// instead ("the step is left out"); for a map also when it is
        /// malformed or lacks a required key.
        QString unusable;
        QStringList words;        // Word: the words
        QVector<Attribute> keys;  // Map: its keys
        QString meaning;          // one line for authors
    };

    /// A property element: a child whose tag is the owner's tag, "." and `name`.
    /// The reader never makes an element of it; its owner reads it.
    struct Property {
        QString name;
        QStringList children;  // the tags it takes
        QString meaning;
        QString noun;  // what one child is ("trigger"), for authors
    };

    enum class Role {
        Root,     // the document element
        Element,  // a scene element: made by the tag factory, attached by the graph pass
        Part,     // read by the element or property element that holds it
    };

    /// Makes the element for `element`, with `parent` as its Qt parent and
    /// `basePath` as the document's folder. The caller owns the result.
    using Factory = OSGElement* (*)(QObject* parent, const QString& basePath, const QDomElement& element);

    QString tag;
    Role role = Role::Part;
    /// The class made for the tag; null for tags that only their holder reads
    /// (steps, scripts, the particle switches).
    const QMetaObject* metaObject = nullptr;
    Factory factory = nullptr;           // Element only
    int (*metaType)() = nullptr;         // Element only: registers "Class*" and returns its id
    QVector<Attribute> attributes;       // in the order the reference lists them
    QStringList properties;              // names of its property elements
    QStringList children;                // tags of the child elements it takes, besides property elements
    QVector<Attribute> childAttributes;  // what it reads on each of its child elements
    /// The element is left out unless at least one of these is given (the
    /// coordinates of a matrix step).
    QStringList oneOf;
    QString meaning;

    /// Every kind: the root, then the scene elements in the factory's order,
    /// then the parts.
    static const QVector<ElementKind>& all();
    /// Every property element, by name.
    static const QVector<Property>& allProperties();

    /// The kind of `tag`, or null for a tag outside the vocabulary.
    static const ElementKind* find(const QString& tag);
    /// The scene element kind of `tag` (Role::Element), or null.
    static const ElementKind* element(const QString& tag);
    /// The property element named `name`, or null.
    static const Property* property(const QString& name);
    /// The tags the factory makes, in its order.
    static QStringList elementTags();
    /// The key names a Value::Key takes: "KEY_Space", "KEY_BackSpace",
    /// "KEY_0".."KEY_9", "KEY_A".."KEY_Z".
    static const QStringList& keyNames();

    bool hasProperty(const QString& name) const;
    /// True when `childTag` may stand as a child element (not a property element).
    bool accepts(const QString& childTag) const;
    /// The attribute `name` this kind reads, or null.
    const Attribute* attribute(const QString& name) const;
    /// The attribute `name` this kind reads on its child elements, or null.
    const Attribute* childAttribute(const QString& name) const;
};
