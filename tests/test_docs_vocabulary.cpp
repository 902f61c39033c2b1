// The vocabulary reference of docs/scene-format.md is the vocabulary table
// (ElementKind) written out: this test writes it out again and fails when the
// page says anything else. Run with VELTRANE_UPDATE_DOCS=1 it puts the table's
// version into the page instead.

#include "elementkind.h"
#include "testsupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

using Kind = ElementKind;
using Value = ElementKind::Value;

// Both markers belong to the generated section. The renderer writes them as its first and last
// lines, and the first test compares and replaces everything from the start of one to the end of
// the other, so changing either text means changing the page by hand as well.
const QString begin = QStringLiteral("<!-- vocabulary: begin -->");
const QString end = QStringLiteral("<!-- vocabulary: end -->");

QString code(const QString& text)
{
    return QLatin1Char('`') + text + QLatin1Char('`');
}

// An empty list comes out as the bare word in none, without backticks, so that it does not look
// like a name of the vocabulary.
QString codes(const QStringList& texts, const QString& none = QStringLiteral("none"))
{
    QStringList out;
    for (const QString& t : texts)
        out << code(t);
    return out.isEmpty() ? none : out.join(QStringLiteral(", "));
}

// The kind of value decides the wording, and the mark for a required attribute is added after it
// whatever the kind, as in "number, required".
QString valueOf(const Kind::Attribute& a)
{
    QString text;
    switch (a.value) {
    case Value::Text:
        text = QStringLiteral("text");
        break;
    case Value::Number:
        text = QStringLiteral("number");
        break;
    case Value::Angle:
        text = QStringLiteral("angle in degrees");
        break;
    // A Bool row carries its own words, true and false, so it needs no wording of its own and is
    // listed like any other choice.
    case Value::Bool:
    case Value::Word:
        text = QStringLiteral("one of ") + codes(a.words);
        break;
    case Value::Path:
        text = QStringLiteral("file path");
        break;
    case Value::Map:
        // Only the names of the keys go into the cell of the map. What each key takes is told in a
        // row of its own, which attributeRows() adds below.
        text = QStringLiteral("map of ") + [&a] {
            QStringList keys;
            for (const Kind::Attribute& k : a.keys)
                keys << k.name;
            return codes(keys);
        }();
        break;
    case Value::Key:
        text = QStringLiteral("key name");
        break;
    }
    return a.required ? text + QStringLiteral(", required") : text;
}

// A pair of backticks around nothing would show up as stray characters in the table, so an empty
// value leaves the cell empty.
QString cell(const QString& value)
{
    return value.isEmpty() ? QString() : code(value);
}

// Appends the row of one attribute and, by calling itself, a row for each key of a map. The prefix
// grows with the depth: a map Copy with a key Name gives a row for Copy and then one for Copy →
// Name. The suffix stays with the attribute itself and is not handed down to its keys.
void attributeRows(QStringList& out, const Kind::Attribute& a, const QString& prefix, const QString& suffix)
{
    // A fallback is a literal value and is set as code. Without one the cell takes the table's
    // prose on what happens to an unusable value, which stays plain text.
    const QString otherwise = a.fallback.isEmpty() ? a.unusable : code(a.fallback);
    // All five texts go into a single arg() call, which fills the places in one pass, so a percent
    // sign and digit within a meaning are not taken for a place to fill.
    out << QStringLiteral("| %1 | %2 | %3 | %4 | %5 |")
               .arg(prefix + code(a.name) + suffix, valueOf(a), cell(a.absent), otherwise, a.meaning);
    for (const Kind::Attribute& key : a.keys)
        attributeRows(out, key, prefix + code(a.name) + QStringLiteral(" → "), QString());
}

// The reference as the table gives it, between the markers.
QString reference()
{
    // Each entry is one line of the page, as the join at the end puts the line breaks in. The
    // empty strings are the blank lines that Markdown needs around headings, paragraphs and
    // tables.
    QStringList out;
    out << begin << QString()
        << QStringLiteral("Generated from the library's vocabulary table (`src/elementkind.cpp`);")
        << QStringLiteral("`tests/test_docs_vocabulary.cpp` fails when this section says anything")
        << QStringLiteral("else, and rewrites it when run with `VELTRANE_UPDATE_DOCS=1`.") << QString()
        << QStringLiteral("### Tags") << QString()
        << QStringLiteral("| Tag | What it is | Property elements | Child elements |")
        << QStringLiteral("|---|---|---|---|");
    for (const Kind& kind : Kind::all()) {
        QStringList properties;
        // Here the names are written in full, with the tag in front, as they stand in a document.
        // The second test counts them in this form in the row of the tag.
        for (const QString& p : kind.properties)
            properties << kind.tag + QLatin1Char('.') + p;
        out << QStringLiteral("| %1 | %2 | %3 | %4 |")
                   .arg(code(kind.tag), kind.meaning, codes(properties), codes(kind.children));
    }
    out << QString() << QStringLiteral("### Property elements") << QString()
        << QStringLiteral("A property element's tag is its owner's tag, `.` and its name.") << QString()
        << QStringLiteral("| Name | Children | What it holds |") << QStringLiteral("|---|---|---|");
    for (const Kind::Property& p : Kind::allProperties())
        out << QStringLiteral("| %1 | %2 | %3 |").arg(code(p.name), codes(p.children), p.meaning);
    out << QString() << QStringLiteral("### Attributes") << QString()
        << QStringLiteral("*Absent* is what a missing attribute counts as, *otherwise* what a value that")
        << QStringLiteral("does not read as its kind counts as, or what happens then. A *required*")
        << QStringLiteral("attribute may be empty, but without it the element is not made or the map")
        << QStringLiteral("not used. Map keys are written `map → key`.");
    // Sections follow the order of the table, and the second test compares the headings in that
    // order too.
    for (const Kind& kind : Kind::all()) {
        out << QString() << QStringLiteral("#### ") + code(kind.tag) << QString();
        // A kind without attributes gets a sentence in place of a table with no rows. The second
        // test then finds no row in its section, which agrees with its empty list of names.
        if (kind.attributes.isEmpty() && kind.childAttributes.isEmpty()) {
            out << QStringLiteral("Reads no attributes.");
            continue;
        }
        out << QStringLiteral("| Attribute | Value | Absent | Otherwise | Meaning |")
            << QStringLiteral("|---|---|---|---|---|");
        for (const Kind::Attribute& a : kind.attributes)
            attributeRows(out, a, QString(), QString());
        // These come after the kind's own attributes, an order the second test relies on when it
        // compares the rows with both lists joined. Its row pattern also knows this suffix word
        // for word.
        for (const Kind::Attribute& a : kind.childAttributes)
            attributeRows(out, a, QString(), QStringLiteral(" (on each child element)"));
    }
    out << QString() << end;
    // No line break follows the end marker, since the part cut out of the page stops right behind
    // the marker too.
    return out.join(QLatin1Char('\n'));
}

// The source folder is compiled in, so the page is found from any working directory, and an update
// writes to the source tree itself.
QString pagePath()
{
    return QStringLiteral(VELTRANE_TEST_SOURCE_DIR "/docs/scene-format.md");
}

TEST(DocsVocabulary, TheReferenceIsTheTable)
{
    QFile file(pagePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(file.readAll());
    // The same QFile is opened again for writing below, which fails on a file that is still open.
    file.close();
    const int from = page.indexOf(begin);
    const int to = page.indexOf(end);
    ASSERT_GE(from, 0) << "no " << begin.toStdString() << " in the page";
    // A missing end marker gives -1 and one that stands before the begin marker gives a smaller
    // position, so this one check catches both.
    ASSERT_GT(to, from) << "no " << end.toStdString() << " after it";
    // The length includes the end marker. With the markers at 100 and 900 and an end marker of 24
    // characters, 824 characters are taken, up to and including position 923.
    const QString written = page.mid(from, to + end.size() - from);
    const QString expected = reference();

    // A page that already agrees is not written at all, even in update mode.
    if (qEnvironmentVariableIsSet("VELTRANE_UPDATE_DOCS") && written != expected) {
        QString updated = page;
        // Replacing by position and length leaves the hand-written text before and after the
        // section as it was.
        updated.replace(from, written.size(), expected);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(updated.toUtf8());
        // An update run ends here without comparing; the next run without differences goes through
        // the checks below.
        return;
    }
    // Line by line, so that a failure names the first line that differs.
    const QStringList have = written.split(QLatin1Char('\n'));
    const QStringList want = expected.split(QLatin1Char('\n'));
    for (int i = 0; i < qMin(have.size(), want.size()); ++i)
        ASSERT_EQ(have.at(i), want.at(i))
            << "line " << i + 1 << " of the section; rerun with VELTRANE_UPDATE_DOCS=1 "
            << "to write the table's version";
    // Reached only when all lines that both sides have are equal, so it catches the case where one
    // side merely goes on longer.
    EXPECT_EQ(have.size(), want.size());
}

// The reference names every tag, property element and attribute exactly once
// where it belongs: a second look at the page, by its tables rather than its
// text, so that the check does not hang on the renderer above alone.
TEST(DocsVocabulary, EveryTagPropertyAndAttributeIsListed)
{
    QFile file(pagePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(file.readAll());
    const QString section = page.mid(page.indexOf(begin));
    const QRegularExpression heading(QStringLiteral("^#### `([^`]+)`$"), QRegularExpression::MultilineOption);
    // A row whose first cell is one name: an attribute, not a key of a map.
    const QRegularExpression row(QStringLiteral("^\\| `([^`]+)`(?: \\(on each child element\\))? \\|"),
                                 QRegularExpression::MultilineOption);
    // Lists are compared with their order, so a heading that is missing, doubled or out of place
    // fails as well.
    QStringList headings;
    for (auto m = heading.globalMatch(section); m.hasNext();)
        headings << m.next().captured(1);
    QStringList kinds;
    for (const Kind& kind : Kind::all())
        kinds << kind.tag;
    EXPECT_EQ(headings, kinds);

    for (const Kind& kind : Kind::all()) {
        SCOPED_TRACE(kind.tag.toStdString());
        const int at = section.indexOf(QStringLiteral("#### `%1`\n").arg(kind.tag));
        ASSERT_GE(at, 0);
        // The last kind has no heading after it; the length -1 then makes mid() take everything
        // that is left.
        const int next = section.indexOf(QStringLiteral("\n#### "), at + 1);
        const QString block = section.mid(at, next < 0 ? -1 : next - at);
        QStringList listed;
        // The header row has no backticks in its first cell, and a key's row goes on with an arrow
        // after the first name, so neither is picked up and what remains are the attributes in
        // page order.
        for (auto m = row.globalMatch(block); m.hasNext();)
            listed << m.next().captured(1);
        QStringList names;
        for (const Kind::Attribute& a : kind.attributes + kind.childAttributes)
            names << a.name;
        EXPECT_EQ(listed, names);
        // The tag's row in the tags table names its property elements.
        const QRegularExpression tagRow(
            QStringLiteral("^\\| `%1` \\|.*$").arg(QRegularExpression::escape(kind.tag)),
            QRegularExpression::MultilineOption);
        // The tags table comes first in the section, so the first match is the row of the tag even
        // if an attribute further down has the same name. Without a match the text is empty, which
        // the next line catches.
        const QString line = tagRow.match(section).captured(0);
        ASSERT_FALSE(line.isEmpty());
        for (const QString& p : kind.properties)
            EXPECT_TRUE(line.contains(code(kind.tag + QLatin1Char('.') + p))) << p.toStdString();
        // The loop shows that each property is there, the count that nothing else is: a Group with
        // two properties must have exactly two names starting with "Group." in its row.
        EXPECT_EQ(line.count(QStringLiteral("`%1.").arg(kind.tag)), kind.properties.size());
    }
    // The line break in front ties the name to the start of a row, so a mention in running text or
    // in another column does not count.
    for (const Kind::Property& p : Kind::allProperties())
        EXPECT_TRUE(section.contains(QStringLiteral("\n| %1 |").arg(code(p.name)))) << p.name.toStdString();
}

}  // namespace
