/*
 * Checks how text in braces and the attributes of an XML element become maps from string to
 * string. Tables pair each input with the exact map expected, and loops run the static parsers
 * over them, tracing the case name so a failure shows its row. Malformed text is expected to give
 * an empty map or lose the bad piece, not to raise an error.
 */
#include "attribute_parser.h"

#include <QDomDocument>

#include <gtest/gtest.h>

namespace {

using Map = QMap<QString, QString>;

struct ValueCase {
    const char* name;
    const char* text;
    Map expected;
};

// Spaces vanish even inside a value, yet one outside the braces empties the result, while tabs and
// line breaks stay. A piece needs exactly one equals sign: {x=y=z} gives nothing, but {=x} gives
// an empty key.
const ValueCase valueCases[] = {
    {"two pairs", "{Name=A,Option=SHALLOW_COPY}", {{"Name", "A"}, {"Option", "SHALLOW_COPY"}}},
    {"spaces everywhere", "{ Name = A , Option = SHALLOW_COPY }",
     {{"Name", "A"}, {"Option", "SHALLOW_COPY"}}},
    {"space inside a value", "{Path=my file}", {{"Path", "myfile"}}},
    {"no braces", "Name=A", {}},
    {"space before the brace", " {Name=A}", {}},
    {"space after the brace", "{Name=A} ", {}},
    {"empty braces", "{}", {}},
    {"empty piece dropped", "{Name=A,,Option=B}", {{"Name", "A"}, {"Option", "B"}}},
    {"three parts dropped", "{x=y=z}", {}},
    {"one part dropped", "{x}", {}},
    {"empty key", "{=x}", {{"", "x"}}},
    {"empty value", "{k=}", {{"k", ""}}},
    {"later key wins", "{k=1,k=2}", {{"k", "2"}}},
    {"nested braces", "{a={b}}", {}},
    {"two opening braces", "{{a=b}", {}},
    {"two closing braces", "{a=b}}", {}},
    {"tab kept in key", "{\tk=v}", {{"\tk", "v"}}},
    {"line break kept in value", "{k=v\n}", {{"k", "v\n"}}},
    {"empty text", "", {}},
    {"lone brace", "{", {}},
    {"keys ordered", "{b=2,a=1}", {{"a", "1"}, {"b", "2"}}},
};

TEST(AttributeParser, ParseValue)
{
    for (const ValueCase& c : valueCases) {
        SCOPED_TRACE(c.name);
        const Map result = Attribute_Parser::parseValue(QString::fromUtf8(c.text));
        EXPECT_EQ(result, c.expected) << "keys: " << result.keys().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(result.keys(), c.expected.keys());
    }
}

TEST(AttributeParser, ParseAttributes)
{
    struct Case {
        const char* name;
        const char* element;
        Map expected;
    } cases[] = {
        {"no attributes", "<KeyTrigger/>", {}},
        {"two attributes", "<KeyTrigger Name=\"space\" Key=\"KEY_Space\"/>",
         {{"Name", "space"}, {"Key", "KEY_Space"}}},
        {"empty value kept", "<AudioPlayer Name=\"a\" Path=\"\"/>", {{"Name", "a"}, {"Path", ""}}},
        {"values kept verbatim", "<T X=\" 1 \" Y=\"a b\"/>", {{"X", " 1 "}, {"Y", "a b"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDomDocument document;
        // A parse failure ends the whole test, skipping the remaining cases.
        ASSERT_TRUE(document.setContent(QByteArray(c.element)));
        EXPECT_EQ(Attribute_Parser::parseAttributes(document.documentElement().attributes()), c.expected);
    }
}

TEST(AttributeParser, MetaObjectHasNoMethodsOfItsOwn)
{
    const QMetaObject& mo = Attribute_Parser::staticMetaObject;
    EXPECT_STREQ(mo.className(), "Attribute_Parser");
    // methodCount() includes inherited methods and methodOffset() counts only those, so equality
    // means the class adds none.
    EXPECT_EQ(mo.methodCount(), mo.methodOffset());
    EXPECT_EQ(mo.propertyCount(), mo.propertyOffset());
}

}  // namespace
