// The document screen on its own: which byte strings it keeps from the DOM
// parser, and the finding it gives. Whole loads of hostile documents are in
// test_hostile_scenes.cpp.

#include "reading/documentguard.h"

#include <QByteArray>
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QTextCodec>
#else
#include <QStringEncoder>
#endif

#include <gtest/gtest.h>

namespace {

// `levels` counts the root, so it takes levels - 1 Groups: nested(3) is the root with two Groups
// inside it. `inner` goes into the innermost element, so an element given there lies at levels +
// 1.
QByteArray nested(int levels, const QByteArray& inner = QByteArray())
{
    return QByteArray("<OSGStructure>") + QByteArray("<Group>").repeated(levels - 1) + inner +
           QByteArray("</Group>").repeated(levels - 1) + "</OSGStructure>";
}

// The text is widened from Latin-1, one character per byte, which is enough for the ASCII
// documents built here. The same nesting is tried in both encodings because its depth must not
// depend on how the bytes spell it.
QByteArray utf16(const QByteArray& text)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    return QTextCodec::codecForName("UTF-16")->fromUnicode(QString::fromLatin1(text));
#else
    // With the byte order mark, as Qt 5's "UTF-16" codec writes it.
    QStringEncoder encoder(QStringEncoder::Utf16, QStringEncoder::Flag::WriteBom);
    return encoder.encode(QString::fromLatin1(text));
#endif
}

// Ten times the previous entity, `levels` times over, referenced once.
QByteArray laughs(int levels)
{
    // l0 is three characters long and each further entity multiplies that by ten: laughs(3) stands
    // for 3,000 characters and laughs(9) for 3,000,000,000, on either side of the limit of
    // 1,048,576.
    QByteArray dtd = "<!DOCTYPE OSGStructure [<!ENTITY l0 \"lol\">";
    for (int i = 1; i <= levels; ++i) {
        dtd += "<!ENTITY l" + QByteArray::number(i) + " \"";
        for (int j = 0; j < 10; ++j)
            dtd += "&l" + QByteArray::number(i - 1) + ";";
        dtd += "\">";
    }
    return dtd + "]><OSGStructure><Group Name=\"&l" + QByteArray::number(levels) + ";\"/></OSGStructure>";
}

// The limits stand here as plain numbers while the documents are built from
// DocumentGuard::maxDepth, so a change of that constant has to be repeated in this text.
const QString tooDeep = QStringLiteral("elements are nested deeper than 4096 levels");
const QString tooFar = QStringLiteral("entity references expand to more than 1048576 characters");

TEST(DocumentGuard, KeepsTooDeepAndTooFarFromTheParser)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        QString finding;
    } cases[] = {
        {"a plain document", "<OSGStructure><Group Name=\"a\"/></OSGStructure>", QString()},
        {"at the depth limit", nested(DocumentGuard::maxDepth), QString()},
        {"one level deeper", nested(DocumentGuard::maxDepth + 1), tooDeep},
        {"one level deeper in an empty element", nested(DocumentGuard::maxDepth, "<Group/>"), tooDeep},
        {"markup in comments and values counts for nothing",
         nested(DocumentGuard::maxDepth, "<!-- <Group> --><Model Path=\"<Group>\"/>")
             .replace("<Model", "<!--x--><Model"),
         tooDeep},
        {"at the limit in UTF-16", utf16(nested(DocumentGuard::maxDepth)), QString()},
        {"one level deeper in UTF-16", utf16(nested(DocumentGuard::maxDepth + 1)), tooDeep},
        {"too deep and never closed", QByteArray("<OSGStructure>") + QByteArray("<Group>").repeated(5000),
         tooDeep},
        {"entities that stay small", laughs(3), QString()},
        {"entities that expand a billion times", laughs(9), tooFar},
        {"not XML at all: the parser says so", "not a document", QString()},
    };
    // A document that may be parsed gives an empty finding. QString compares null and empty as
    // equal, so either one matches QString().
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DocumentGuard::unsafeToParse(c.bytes), c.finding);
    }
}

}  // namespace
