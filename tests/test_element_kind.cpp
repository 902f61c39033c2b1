// The vocabulary table against the library: what the table says an element
// reads is what the element reads, and the table itself is closed and coherent.

#include "elementkind.h"
#include "keytrigger.h"
#include "osgelement.h"
#include "osgscene.h"
#include "testsupport.h"
#include "xml_parser.h"

#include <QDomDocument>
#include <QMetaType>
#include <QSet>
#include <QStringList>

#include <osg/Geode>
#include <osg/ShapeDrawable>
#include <osgDB/WriteFile>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

using Kind = ElementKind;
using Value = ElementKind::Value;

// A set drops repeated tags, which lets a caller find duplicates by comparing its size with the
// number of rows.
QSet<QString> tags()
{
    QSet<QString> all;
    for (const Kind& kind : Kind::all())
        all.insert(kind.tag);
    return all;
}

// A value of `attribute` that reads as its kind.
QString sampleValue(const Kind::Attribute& attribute)
{
    // Kinds with a fixed form get a fixed sample; plain text leaves the switch and takes the
    // attribute's own name in small letters, so "Name" gives "name".
    switch (attribute.value) {
    case Value::Number:
    case Value::Angle:
        return QStringLiteral("1");
    case Value::Bool:
    case Value::Word:
        // The first permitted word, or an empty string if the list has none; AttributesAreCoherent
        // requires at least one.
        return attribute.words.value(0);
    case Value::Key:
        return QStringLiteral("KEY_A");
    case Value::Path:
        return QString();
    // All keys are filled in, required or not, by recursion: a number key A and a word key B whose
    // first word is x give "{A=1,B=x}".
    case Value::Map: {
        QStringList pairs;
        for (const Kind::Attribute& key : attribute.keys)
            pairs << key.name + QLatin1Char('=') + sampleValue(key);
        return QLatin1Char('{') + pairs.join(QLatin1Char(',')) + QLatin1Char('}');
    }
    case Value::Text:
        break;
    }
    return attribute.name.toLower();
}

// `tag` with its required attributes, except `without`.
QByteArray partElement(const Kind& kind, const QString& without = QString())
{
    // The default `without` is a null string, which equals no attribute name, so nothing is left
    // out. Values are inserted unescaped and must hold no quotes or markup.
    QString text = QLatin1Char('<') + kind.tag;
    for (const Kind::Attribute& attribute : kind.attributes) {
        if (attribute.required && attribute.name != without)
            text += QStringLiteral(" %1=\"%2\"").arg(attribute.name, sampleValue(attribute));
    }
    return (text + QStringLiteral("/>")).toUtf8();
}

// Counts descendants at any depth, but not `root` itself. The meta-objects are compared by
// address, so an object of a derived class does not count as its base.
int objectsOfClass(QObject* root, const QMetaObject* metaObject)
{
    int count = 0;
    for (QObject* o : root->findChildren<QObject*>()) {
        if (o->metaObject() == metaObject)
            ++count;
    }
    return count;
}

// A model file, so that the models of these documents have a node and read
// their animation blocks.
QByteArray modelFile()
{
    // The folder is deleted on return, so the model is handed on as bytes that each test document
    // can write beside itself. A failure to write or read gives an empty array, which the caller
    // has to check.
    QTemporaryDir dir;
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(new osg::ShapeDrawable(new osg::Box));
    const QString path = dir.filePath(QStringLiteral("m.osgt"));
    if (!osgDB::writeNodeFile(*geode, path.toStdString()))
        return QByteArray();
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(ElementKind, TheVocabularyIsClosed)
{
    const QSet<QString> known = tags();
    EXPECT_EQ(known.size(), Kind::all().size()) << "a tag has two rows";
    // Gathers the tags that some row allows as a child, directly or through a property element. At
    // the end the root must be missing from it and the other tags present, so neither an orphan
    // nor a nested root passes.
    QSet<QString> reachable;
    for (const Kind& kind : Kind::all()) {
        SCOPED_TRACE(kind.tag.toStdString());
        for (const QString& child : kind.children) {
            EXPECT_TRUE(known.contains(child)) << child.toStdString();
            reachable.insert(child);
        }
        for (const QString& name : kind.properties) {
            const Kind::Property* property = Kind::property(name);
            // Must stop the test on null, since the next loop dereferences the pointer.
            ASSERT_NE(property, nullptr) << name.toStdString();
            for (const QString& child : property->children) {
                EXPECT_TRUE(known.contains(child)) << child.toStdString();
                reachable.insert(child);
            }
        }
    }
    // Every kind but the root stands somewhere.
    for (const Kind& kind : Kind::all())
        EXPECT_EQ(reachable.contains(kind.tag), kind.role != Kind::Role::Root) << kind.tag.toStdString();
}

TEST(ElementKind, AttributesAreCoherent)
{
    // A std::function, because a lambda held in an auto variable cannot name itself, and a map's
    // keys are attributes that need the same checks, to any depth.
    std::function<void(const Kind::Attribute&)> check = [&check](const Kind::Attribute& a) {
        SCOPED_TRACE(a.name.toStdString());
        EXPECT_FALSE(a.name.isEmpty());
        EXPECT_FALSE(a.meaning.isEmpty());
        // Equality demands both directions: a map must have keys, and anything else must have
        // none. The next line does the same for word lists.
        EXPECT_EQ(a.value == Value::Map, !a.keys.isEmpty());
        EXPECT_EQ(a.value == Value::Word || a.value == Value::Bool, !a.words.isEmpty());
        if (a.value == Value::Bool) {
            EXPECT_EQ(a.words, (QStringList{QStringLiteral("true"), QStringLiteral("false")}));
        }
        // Either default may be left empty and is then skipped. One that is given must be readable
        // as the attribute's own kind.
        for (const QString& value : {a.absent, a.fallback}) {
            if (value.isEmpty())
                continue;
            if (a.value == Value::Word || a.value == Value::Bool) {
                EXPECT_TRUE(a.words.contains(value)) << value.toStdString();
            }
            if (a.value == Value::Number || a.value == Value::Angle) {
                bool ok = false;
                // toFloat reads in the C locale whatever the system's is, so "0.5" passes and
                // "0,5" does not.
                value.toFloat(&ok);
                EXPECT_TRUE(ok) << value.toStdString();
            }
        }
        // The names start afresh for each map: a key may share its name with an attribute outside,
        // but not with another key beside it.
        QSet<QString> names;
        for (const Kind::Attribute& key : a.keys) {
            EXPECT_FALSE(names.contains(key.name)) << "twice: " << key.name.toStdString();
            names.insert(key.name);
            check(key);
        }
    };
    for (const Kind& kind : Kind::all()) {
        SCOPED_TRACE(kind.tag.toStdString());
        EXPECT_FALSE(kind.meaning.isEmpty());
        QSet<QString> names;
        // The two lists are joined so that a name standing in both is caught too.
        for (const Kind::Attribute& a : kind.attributes + kind.childAttributes) {
            EXPECT_FALSE(names.contains(a.name)) << "twice: " << a.name.toStdString();
            names.insert(a.name);
            check(a);
        }
        // Every element class reads "Name" and "Copy" through its base.
        if (kind.metaObject && kind.metaObject->inherits(&OSGElement::staticMetaObject)) {
            EXPECT_NE(kind.attribute(QStringLiteral("Name")), nullptr);
            EXPECT_NE(kind.attribute(QStringLiteral("Copy")), nullptr);
        }
    }
}

TEST(ElementKind, TheFactoryMakesExactlyTheSceneElements)
{
    // An empty scene serves as parent for the elements made below, and deletes them with itself.
    auto loaded = loadBody("");
    QDomDocument document;
    QStringList made;
    for (const Kind& kind : Kind::all()) {
        SCOPED_TRACE(kind.tag.toStdString());
        document.setContent(QStringLiteral("<%1 Name=\"x\"/>").arg(kind.tag));
        OSGElement* element = XML_Parser::createElement(document.documentElement(), loaded->get());
        // Tested in both directions: a tag with another role, such as the root, must give null,
        // and a scene element must not.
        ASSERT_EQ(element != nullptr, kind.role == Kind::Role::Element);
        EXPECT_EQ(kind.factory != nullptr, kind.role == Kind::Role::Element);
        if (!element)
            continue;
        made << kind.tag;
        EXPECT_EQ(element->metaObject(), kind.metaObject);
        EXPECT_EQ(element->getType(), kind.tag);
        EXPECT_EQ(element->parent(), loaded->get());
        // The script publisher's registration is the name the engine looks up.
        ASSERT_NE(kind.metaType, nullptr);
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
        // QMetaType::type gives 0 for a name that was not registered, so the pointer type has to
        // be known under exactly the class name with a star.
        EXPECT_EQ(kind.metaType(), QMetaType::type(QByteArray(kind.metaObject->className()) + '*'));
#else
        // Qt 6 finds a type by its name only once it has been asked for under it.
        EXPECT_EQ(QByteArray(QMetaType(kind.metaType()).name()), QByteArray(kind.metaObject->className()) + '*');
#endif
    }
    // Lists compare in order, so elementTags() must follow the order of the table as well as its
    // content.
    EXPECT_EQ(made, Kind::elementTags());
}

// Each property element that the table gives a scene element is read by it and
// makes the class the table names for its children; one the table does not
// give it is left alone. The required attributes are those without which the
// child makes nothing.
TEST(ElementKind, ElementsReadWhatTheTableSays)
{
    const QByteArray model = modelFile();
    // Without the model's bytes, model elements would have no node and the cases below would fail
    // for the wrong reason.
    ASSERT_FALSE(model.isEmpty());
    for (const Kind& owner : Kind::all()) {
        if (owner.role != Kind::Role::Element)
            continue;
        // Runs over all properties, not just the owner's, so that a property the owner lacks is
        // shown to be ignored.
        for (const Kind::Property& property : Kind::allProperties()) {
            for (const QString& childTag : property.children) {
                const Kind* child = Kind::find(childTag);
                if (!child->metaObject)
                    continue;  // steps and scripts make no objects; their own tests read them
                const QString tag = owner.tag + QLatin1Char('.') + property.name;
                const bool read = owner.hasProperty(property.name);
                // The null string at the front is the run with nothing left out. A child with two
                // required attributes thus gets three runs, and an object is expected in the first
                // alone.
                QStringList withouts{QString()};
                for (const Kind::Attribute& a : child->attributes) {
                    if (a.required)
                        withouts << a.name;
                }
                for (const QString& without : withouts) {
                    SCOPED_TRACE((tag + QLatin1Char(' ') + childTag + QStringLiteral(" without ") + without)
                                     .toStdString());
                    const QString path = owner.attribute(QStringLiteral("Path"))
                                             ? QStringLiteral(" Path=\"m.osgt\"")
                                             : QString();
                    // The arguments are replaced in a single pass, so a percent sign within an
                    // inserted value is not taken for a placeholder. %1 occurs twice, to open and
                    // to close the owner.
                    const QByteArray body =
                        QStringLiteral("<%1 Name=\"e\"%2><%3>%4</%3></%1>")
                            .arg(owner.tag, path, tag, QString::fromUtf8(partElement(*child, without)))
                            .toUtf8();
                    auto loaded = loadBody(body, {{QStringLiteral("m.osgt"), model}});
                    OSGElement* e = loaded->get()->findElement(QStringLiteral("e"));
                    ASSERT_NE(e, nullptr);
                    // The condition covers the whole conjunction: one object if the owner reads
                    // the property and the child is complete, otherwise none. Counting also
                    // catches a child that is made twice.
                    EXPECT_EQ(objectsOfClass(e, child->metaObject), read && without.isEmpty() ? 1 : 0);
                }
            }
        }
    }
}

// The key names the checker and the schema take are the trigger's.
TEST(ElementKind, KeyNamesAreTheTriggersKeys)
{
    const QStringList& keys = Kind::keyNames();
    // The number is fixed on purpose of the check: a key added or removed has to be entered here
    // too.
    EXPECT_EQ(keys.size(), 38);
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());
    for (const QString& key : keys) {
        EXPECT_TRUE(KeyTrigger::isKeyName(key)) << key.toStdString();
        // Key names are case-sensitive, so the lower-case form of each must be refused.
        EXPECT_FALSE(KeyTrigger::isKeyName(key.toLower())) << key.toStdString();
    }
    // Near misses: wrong case after the prefix, the prefix alone, an empty name, and two digits
    // where one would do.
    for (const char* other : {"KEY_Enter", "KEY_a", "KEY_", "", "KEY_10"})
        EXPECT_FALSE(KeyTrigger::isKeyName(QString::fromLatin1(other))) << other;
}

// What the checker needs of the table besides the attributes: a word for what
// each property element holds, and coordinates that exist.
TEST(ElementKind, CheckerRowsAreCoherent)
{
    for (const Kind::Property& p : Kind::allProperties())
        EXPECT_FALSE(p.noun.isEmpty()) << p.name.toStdString();
    for (const Kind& kind : Kind::all()) {
        // Each name in oneOf must be an attribute of the same row, or the choice could never be
        // met by it.
        for (const QString& name : kind.oneOf)
            EXPECT_NE(kind.attribute(name), nullptr) << kind.tag.toStdString() << " " << name.toStdString();
    }
}

TEST(ElementKind, LookupsFindEveryRow)
{
    for (const Kind& kind : Kind::all()) {
        SCOPED_TRACE(kind.tag.toStdString());
        // Compares addresses, not content: a lookup must return the row of the table itself, so
        // callers can keep and compare the pointers.
        EXPECT_EQ(Kind::find(kind.tag), &kind);
        EXPECT_EQ(Kind::element(kind.tag), kind.role == Kind::Role::Element ? &kind : nullptr);
        for (const Kind::Attribute& a : kind.attributes)
            EXPECT_EQ(kind.attribute(a.name), &a);
    }
    // None of these is a row: the empty tag, a wrong case, a property element and an unknown name.
    // Both lookups answer with null.
    for (const char* tag : {"", "group", "Group.SetTriggers", "Lamp"}) {
        EXPECT_EQ(Kind::find(QString::fromLatin1(tag)), nullptr) << tag;
        EXPECT_EQ(Kind::element(QString::fromLatin1(tag)), nullptr) << tag;
    }
}

}  // namespace
