// The XML Schema of the scene description, docs/scene.xsd, is the vocabulary
// table (ElementKind) written out for XML editors: this test writes it out
// again and fails when the file says anything else (run with
// VELTRANE_UPDATE_DOCS=1 it writes the table's version into the file). Then
// xmllint validates every example scene and every example of the authors'
// page against it, and must turn down the table of mistakes that a schema can
// tell.

#include "elementkind.h"
#include "scenesamples.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

using Kind = ElementKind;
using Attribute = ElementKind::Attribute;
using Value = ElementKind::Value;

// The path is joined at compile time from the source directory macro, so the comparison, the
// rewrite and xmllint work on the source tree's copy whatever folder the test is run from.
QString schemaPath()
{
    return QStringLiteral(VELTRANE_TEST_SOURCE_DIR "/docs/scene.xsd");
}

// Besides the angle brackets and the ampersand this replaces double quotes, so the result fits
// inside a quoted attribute value as well as in element text.
QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

// A number as QString::toFloat reads one, finite; empty counts as absent.
const QString number = QStringLiteral("[+\\-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+\\-]?[0-9]+)?");

// The pattern of one value of a map's key: what the checker takes without a
// finding. Spaces are dropped by the loader; here they may stand around the
// key, the "=" and the value.
QString valuePattern(const Attribute& key)
{
    // A schema pattern has to match the whole value, so the alternatives returned here need no
    // anchors.
    switch (key.value) {
    case Value::Number:
    case Value::Angle:
        // The outer "?" takes an empty value, which counts as absent. ".5" and "1.5e-3" match;
        // "1e" does not, as an exponent needs a digit.
        return QStringLiteral("(%1)?").arg(number);
    case Value::Word:
    case Value::Bool:
        // The words go into the pattern as they are, so a word with a character special to regular
        // expressions would change what it matches.
        return QStringLiteral("(%1)?").arg(key.words.join(QLatin1Char('|')));
    case Value::Key:
        // No "?" here, unlike the numbers and words above: a key with nothing after its "=" is
        // turned down.
        return QStringLiteral("(%1)").arg(Kind::keyNames().join(QLatin1Char('|')));
    default:
        // Free text stops at the characters that give the map its structure. Without that, a value
        // could run over the comma and swallow the next pair.
        return QStringLiteral("[^,{}=]*");
    }
}

// For keys A and B the result reads: a brace, then nothing or one pair followed by any number of
// comma and pair, then a brace. "{}" and "{B=x, A=y}" fit the form, "{A=x,}" does not, since a
// pair must follow each comma. Order and repeated keys are not checked.
QString mapPattern(const Attribute& map)
{
    QStringList pairs;
    for (const Attribute& key : map.keys)
        pairs << QStringLiteral("%1 *= *%2").arg(key.name, valuePattern(key));
    // The brackets keep the "|" between keys inside one pair; without them it would split the
    // whole map's pattern. The single argument below fills both places marked %1.
    const QString pair = QStringLiteral("(%1)").arg(pairs.join(QLatin1Char('|')));
    return QStringLiteral("\\{ *(%1( *, *%1)*)? *\\}").arg(pair);
}

// Has to be called straight after the opening tag of the element or attribute it describes: XML
// Schema takes an annotation only before the other content.
void documentation(QStringList& out, const QString& indent, const QString& text)
{
    out << indent + QStringLiteral("<xs:annotation><xs:documentation>%1</xs:documentation></xs:annotation>")
                        .arg(escaped(text));
}

// The simple type of an attribute, as the body of an xs:simpleType, or the
// name of a built-in or named type.
void attribute(QStringList& out, const QString& indent, const Attribute& a)
{
    // The leading space lets this follow the closing quote of the value before it; for an optional
    // attribute nothing is written, which is the schema's default.
    const QString use = a.required ? QStringLiteral(" use=\"required\"") : QString();
    // Each case below fills either the type's name or the restriction, and the test on the name
    // after the switch picks the form that is written.
    QString type;
    QStringList restriction;
    switch (a.value) {
    case Value::Text:
    case Value::Path:
        // Any text passes, since whether a path leads to a file is beyond a schema.
        type = QStringLiteral("xs:string");
        break;
    case Value::Number:
    case Value::Angle:
        type = QStringLiteral("Number");
        break;
    case Value::Key:
        type = QStringLiteral("Key");
        break;
    case Value::Bool:
    case Value::Word:
        restriction << indent + QStringLiteral("    <xs:restriction base=\"xs:string\">");
        // The empty string added to the words lets an attribute be written with no value, so two
        // words give three enumerations.
        for (const QString& word : a.words + QStringList{QString()})
            restriction << indent + QStringLiteral("      <xs:enumeration value=\"%1\"/>").arg(word);
        restriction << indent + QStringLiteral("    </xs:restriction>");
        break;
    case Value::Map:
        // xs:string keeps white space as written, so spaces pass just where the pattern admits
        // them. The "?" around the pattern takes an empty attribute, and escaping comes last, on
        // the finished expression.
        restriction << indent + QStringLiteral("    <xs:restriction base=\"xs:string\">")
                    << indent +
                           QStringLiteral("      <xs:pattern value=\"(%1)?\"/>").arg(escaped(mapPattern(a)))
                    << indent + QStringLiteral("    </xs:restriction>");
        break;
    }
    if (!type.isEmpty()) {
        out << indent + QStringLiteral("<xs:attribute name=\"%1\" type=\"%2\"%3>").arg(a.name, type, use);
        documentation(out, indent + QStringLiteral("  "), a.meaning);
    } else {
        out << indent + QStringLiteral("<xs:attribute name=\"%1\"%2>").arg(a.name, use);
        documentation(out, indent + QStringLiteral("  "), a.meaning);
        out << indent + QStringLiteral("  <xs:simpleType>") << restriction
            << indent + QStringLiteral("  </xs:simpleType>");
    }
    out << indent + QStringLiteral("</xs:attribute>");
}

// A container's children, as one of the element groups below.
QString childGroup(const Kind& kind)
{
    // The definition of a group and the references to it both take the name from here, so they
    // cannot drift apart. Containers that read nothing on their children share one group.
    return kind.childAttributes.isEmpty() ? QStringLiteral("Elements")
                                          : kind.tag + QStringLiteral(".Children");
}

bool isContainer(const Kind& kind)
{
    // The lists are compared with their order. A kind that takes just some of the scene elements
    // is no container and gets its children written out one by one in its type.
    return kind.children == Kind::elementTags();
}

// Builds the file line by line in the table's own order. XML Schema lets a definition refer to a
// later one, so the order of the parts has no effect on validation, but the test compares line by
// line and a change of order means writing the file again.
QString schema()
{
    QStringList out;
    // The declaration has to be the very first thing in the file. The text of the comment after it
    // must not hold two hyphens in a row, which XML forbids inside comments.
    out << QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")
        << QStringLiteral(
               "<!-- The scene description of Veltrane, for XML editors and xmllint. Generated from the")
        << QStringLiteral(
               "     library's vocabulary table (src/elementkind.cpp); tests/test_scene_schema.cpp fails")
        << QStringLiteral("     when this file says anything else, and rewrites it when run with")
        << QStringLiteral("     VELTRANE_UPDATE_DOCS=1. docs/scene-format.md tells how to use it.")
        << QStringLiteral("")
        << QStringLiteral("     It is stricter than the loader: what it turns down, the loader leaves out or")
        << QStringLiteral(
               "     reads otherwise than written, and the viewer's check reports it. What it cannot")
        << QStringLiteral(
               "     tell (files, the meshes of a model, names that refer to other elements, one of")
        << QStringLiteral("     several attributes that must be given) only the check does. -->")
        << QStringLiteral("<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">");

    // Pointers into the table are kept past the loops here and below, so all() has to hand out a
    // lasting table. It must also hold a kind with the Root role, as the pointer is used without a
    // check.
    const Kind* root = nullptr;
    for (const Kind& kind : Kind::all()) {
        if (kind.role == Kind::Role::Root)
            root = &kind;
    }
    // One argument fills both the element's name and its type's name; they may be equal because
    // XML Schema keeps elements and types in separate name spaces.
    out << QString() << QStringLiteral("  <xs:element name=\"%1\" type=\"%1\">").arg(root->tag);
    documentation(out, QStringLiteral("    "), root->meaning);
    out << QStringLiteral("  </xs:element>");

    // The scene elements, declared inside the groups only, so that no other
    // tag can stand as the document element.
    QVector<const Kind*> groups{nullptr};
    // The null pointer already in the list stands for the shared group; each container that reads
    // attributes on its children adds a group of its own.
    for (const Kind& kind : Kind::all()) {
        if (isContainer(kind) && !kind.childAttributes.isEmpty())
            groups << &kind;
    }
    for (const Kind* holder : groups) {
        const QString name = holder ? childGroup(*holder) : QStringLiteral("Elements");
        // The choice in a group picks a single element. Repetition comes from the unbounded choice
        // in the type that refers to the group.
        out << QString() << QStringLiteral("  <xs:group name=\"%1\">").arg(name)
            << QStringLiteral("    <xs:choice>");
        for (const QString& tag : Kind::elementTags()) {
            // Inside the group of a holder tagged X, a Group gets the type "Group.InX", which is
            // written further down; in the shared group it gets the plain type "Group".
            const QString type = holder ? tag + QStringLiteral(".In") + holder->tag : tag;
            out << QStringLiteral("      <xs:element name=\"%1\" type=\"%2\">").arg(tag, type);
            documentation(out, QStringLiteral("        "), Kind::find(tag)->meaning);
            out << QStringLiteral("      </xs:element>");
        }
        out << QStringLiteral("    </xs:choice>") << QStringLiteral("  </xs:group>");
    }

    for (const Kind& kind : Kind::all()) {
        out << QString() << QStringLiteral("  <xs:complexType name=\"%1\">").arg(kind.tag);
        // Decides between two forms of type: a repeated choice of child elements, or simple
        // content that holds nothing but blank text.
        const bool content = !kind.properties.isEmpty() || !kind.children.isEmpty();
        if (content)
            out << QStringLiteral("    <xs:choice minOccurs=\"0\" maxOccurs=\"unbounded\">");
        for (const QString& p : kind.properties) {
            // The element carries its owner's tag, as in "Group.SetTriggers", but its type is
            // named after the property alone, so kinds with a property of the same name share one
            // type.
            out << QStringLiteral("      <xs:element name=\"%1.%2\" type=\"%2\">").arg(kind.tag, p);
            documentation(out, QStringLiteral("        "), Kind::property(p)->meaning);
            out << QStringLiteral("      </xs:element>");
        }
        if (isContainer(kind)) {
            out << QStringLiteral("      <xs:group ref=\"%1\"/>").arg(childGroup(kind));
        } else {
            for (const QString& child : kind.children) {
                out << QStringLiteral("      <xs:element name=\"%1\" type=\"%1\">").arg(child);
                documentation(out, QStringLiteral("        "), Kind::find(child)->meaning);
                out << QStringLiteral("      </xs:element>");
            }
        }
        if (content) {
            out << QStringLiteral("    </xs:choice>");
            // Attributes must come after the content model in a complex type, so they wait until
            // the choice is closed.
            for (const Attribute& a : kind.attributes)
                attribute(out, QStringLiteral("    "), a);
        } else {
            // Blank text as the loader passes over it, and no elements.
            out << QStringLiteral("    <xs:simpleContent>")
                << QStringLiteral("      <xs:extension base=\"Blank\">");
            // With simple content the attributes belong inside the extension. A type with no
            // content model at all would turn down even a line break between the tags.
            for (const Attribute& a : kind.attributes)
                attribute(out, QStringLiteral("        "), a);
            out << QStringLiteral("      </xs:extension>") << QStringLiteral("    </xs:simpleContent>");
        }
        out << QStringLiteral("  </xs:complexType>");
    }
    // A container's children with what the container reads on them.
    for (const Kind* holder : groups) {
        // The shared group uses the plain types, which are already written.
        if (!holder)
            continue;
        for (const QString& tag : Kind::elementTags()) {
            // The extension keeps the content and attributes of the element's own type and adds
            // the holder's. A schema type cannot have two attributes of one name, so the holder's
            // must differ from the element's own.
            out << QString() << QStringLiteral("  <xs:complexType name=\"%1.In%2\">").arg(tag, holder->tag)
                << QStringLiteral("    <xs:complexContent>")
                << QStringLiteral("      <xs:extension base=\"%1\">").arg(tag);
            for (const Attribute& a : holder->childAttributes)
                attribute(out, QStringLiteral("        "), a);
            out << QStringLiteral("      </xs:extension>") << QStringLiteral("    </xs:complexContent>")
                << QStringLiteral("  </xs:complexType>");
        }
    }

    // Simple and complex types share one name space in XML Schema, so a property's name must
    // differ from the kinds' tags and from Number, Blank and Key below.
    for (const Kind::Property& p : Kind::allProperties()) {
        out << QString() << QStringLiteral("  <xs:complexType name=\"%1\">").arg(p.name)
            << QStringLiteral("    <xs:choice minOccurs=\"0\" maxOccurs=\"unbounded\">");
        for (const QString& child : p.children) {
            out << QStringLiteral("      <xs:element name=\"%1\" type=\"%1\">").arg(child);
            documentation(out, QStringLiteral("        "), Kind::find(child)->meaning);
            out << QStringLiteral("      </xs:element>");
        }
        out << QStringLiteral("    </xs:choice>") << QStringLiteral("  </xs:complexType>");
    }

    // xs:token trims the value before the pattern is tried, so " 1.5 " passes although the pattern
    // has no spaces.
    out << QString() << QStringLiteral("  <xs:simpleType name=\"Number\">")
        << QStringLiteral("    <xs:restriction base=\"xs:token\">")
        << QStringLiteral("      <xs:pattern value=\"(%1)?\"/>").arg(escaped(number))
        << QStringLiteral("    </xs:restriction>") << QStringLiteral("  </xs:simpleType>");
    // Trimming happens before the length is measured: a line break and some indentation shrink to
    // nothing and pass, while a single letter is one too long.
    out << QString() << QStringLiteral("  <xs:simpleType name=\"Blank\">")
        << QStringLiteral("    <xs:restriction base=\"xs:token\">")
        << QStringLiteral("      <xs:maxLength value=\"0\"/>") << QStringLiteral("    </xs:restriction>")
        << QStringLiteral("  </xs:simpleType>");
    // Based on xs:string, so spaces around a key's name are not trimmed and make it invalid. No
    // empty value is added to the list, unlike for words.
    out << QString() << QStringLiteral("  <xs:simpleType name=\"Key\">")
        << QStringLiteral("    <xs:restriction base=\"xs:string\">");
    for (const QString& key : Kind::keyNames())
        out << QStringLiteral("      <xs:enumeration value=\"%1\"/>").arg(key);
    out << QStringLiteral("    </xs:restriction>") << QStringLiteral("  </xs:simpleType>");
    // The empty last entry makes join() end the file with a line break.
    out << QStringLiteral("</xs:schema>") << QString();
    return out.join(QLatin1Char('\n'));
}

struct Validation {
    // False until xmllint says otherwise, so leaving early counts as a failure.
    bool valid = false;
    QString messages;
};

// xmllint's verdict on `file` against the schema.
Validation validate(const QString& file)
{
    QProcess xmllint;
    // The arguments go to the program as a list, without a shell, so paths with spaces need no
    // quotes. --nonet keeps xmllint from fetching anything over the network.
    xmllint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("--nonet"),
                                              QStringLiteral("--schema"), schemaPath(), file});
    Validation v;
    // Also false when the program could not be started, not just after the 30 seconds.
    if (!xmllint.waitForFinished(30000)) {
        xmllint.kill();
        // MistakesFailValidation looks for the start of this text to tell a tool that did not run
        // from a rejected document; change both together.
        v.messages = QStringLiteral("xmllint did not run: ") + xmllint.errorString();
        return v;
    }
    // The exit code means nothing after a crash, hence the look at the exit status first.
    v.valid = xmllint.exitStatus() == QProcess::NormalExit && xmllint.exitCode() == 0;
    v.messages = QString::fromUtf8(xmllint.readAllStandardError());
    return v;
}

TEST(SceneSchema, IsTheVocabularyTable)
{
    const QString expected = schema();
    QFile file(schemaPath());
    // A file that cannot be opened counts as empty: it then differs from the table at its first
    // line, or is created in an update run. The bytes are read without line end conversion, so the
    // file needs plain line feeds.
    const QString written = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    file.close();
    // Writes just when something differs, which leaves an up-to-date file untouched, and then ends
    // the test as passed.
    if (qEnvironmentVariableIsSet("VELTRANE_UPDATE_DOCS") && written != expected) {
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(expected.toUtf8());
        return;
    }
    const QStringList have = written.split(QLatin1Char('\n'));
    const QStringList want = expected.split(QLatin1Char('\n'));
    // Stops at the first difference, because one inserted line would shift all that follow and
    // bury the cause.
    for (int i = 0; i < qMin(have.size(), want.size()); ++i)
        ASSERT_EQ(have.at(i), want.at(i)) << "line " << i + 1 << " of docs/scene.xsd; rerun with "
                                          << "VELTRANE_UPDATE_DOCS=1 to write the table's version";
    // Catches a text that is merely the beginning of the other: 10 lines against 12 with the first
    // 10 alike get through the loop.
    EXPECT_EQ(have.size(), want.size());
}

// The schema is itself well-formed XML Schema: xmllint would otherwise turn
// down every document below, which the mistakes' rows would not notice.
TEST(SceneSchema, ExampleScenesValidate)
{
    const QDir examples(QStringLiteral(VELTRANE_TEST_SOURCE_DIR "/examples"));
    int scenes = 0;
    for (const QString& name : examples.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString scene = examples.filePath(name + QStringLiteral("/scene.xml"));
        if (!QFile::exists(scene))
            continue;
        SCOPED_TRACE(scene.toStdString());
        ++scenes;
        const Validation v = validate(scene);
        EXPECT_TRUE(v.valid) << v.messages.toStdString();
    }
    // Without a lower limit a wrong folder would give an empty loop and a passing test.
    EXPECT_GE(scenes, 3);
}

TEST(SceneSchema, DocumentationExamplesValidate)
{
    const QList<DocExample> examples =
        docExamples(QStringLiteral(VELTRANE_TEST_SOURCE_DIR "/docs/scene-format.md"));
    ASSERT_GE(examples.size(), 8);
    for (const DocExample& example : examples) {
        SCOPED_TRACE("docs/scene-format.md:" + std::to_string(example.line));
        QTemporaryDir dir;
        // The last of an example's files is taken as the scene. The others are not written, as
        // validation reads the scene document alone.
        writeFile(dir, QStringLiteral("scene.xml"), example.files.last().second);
        const Validation v = validate(dir.filePath(QStringLiteral("scene.xml")));
        EXPECT_TRUE(v.valid) << v.messages.toStdString();
    }
}

// Each mistake that a schema can tell fails validation, with xmllint naming
// the line of the finding; the others pass, as the clean scenes do.
TEST(SceneSchema, MistakesFailValidation)
{
    int rejected = 0;
    for (const SceneMistake& mistake : sceneMistakes()) {
        SCOPED_TRACE(mistake.name);
        QTemporaryDir dir;
        const QString scene = writeFile(dir, QStringLiteral("scene.xml"), mistake.document);
        const Validation v = validate(scene);
        // A missing xmllint also leaves the verdict at invalid, which the next check would take
        // for a rejection in the rows that expect one.
        ASSERT_FALSE(v.messages.startsWith(QLatin1String("xmllint did not run"))) << v.messages.toStdString();
        // Works both ways: a mistake marked as beyond the schema has to validate.
        EXPECT_EQ(v.valid, !mistake.schemaRejects) << v.messages.toStdString();
        if (!mistake.schemaRejects)
            continue;
        ++rejected;
        // "scene.xml:4: element Rotate: Schemas validity error : ..." on a
        // line the library names too.
        bool sameLine = false;
        for (const QString& finding : mistake.findings) {
            const QString line = finding.section(QLatin1Char(':'), 0, 0);
            sameLine = sameLine || v.messages.contains(scene + QLatin1Char(':') + line + QLatin1Char(':'));
        }
        EXPECT_TRUE(sameLine) << v.messages.toStdString();
    }
    // Keeps the table from losing its schema rows unnoticed, since a row not marked as rejected
    // skips the line check.
    EXPECT_GE(rejected, 30);
}

}  // namespace
