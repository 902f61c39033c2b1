#include "attribute_parser.h"

#include <QDomAttr>

Attribute_Parser::Attribute_Parser(QObject* parent) : QObject(parent) {}

namespace {

// The text of [begin, end) without its spaces (U+0020 only).
QString withoutSpaces(const QChar* begin, const QChar* end)
{
    QString text;
    text.reserve(int(end - begin));
    for (const QChar* c = begin; c != end; ++c) {
        if (*c != QLatin1Char(' '))
            text.append(*c);
    }
    return text;
}

}  // namespace

// The same as matching the whole text against the wildcard pattern "{*}",
// splitting it at "{" (two parts wanted), the second part at "}" (two parts
// wanted), the text between at ",", and each piece, its spaces removed, at "="
// (two parts wanted), without making the parts: the text must start with its
// only "{" and end with its only "}".
QMap<QString, QString> Attribute_Parser::parseValue(QString value)
{
    QMap<QString, QString> map;
    const int size = value.size();
    if (size < 2 || value.at(0) != QLatin1Char('{') || value.at(size - 1) != QLatin1Char('}'))
        return map;
    if (value.indexOf(QLatin1Char('{'), 1) >= 0 || value.lastIndexOf(QLatin1Char('}'), size - 2) >= 0)
        return map;
    const QChar* text = value.constData();
    const QChar* const end = text + size - 1;
    for (const QChar* piece = text + 1; piece <= end;) {
        const QChar* comma = piece;
        const QChar* equals = nullptr;
        int equalsSigns = 0;
        for (; comma != end && *comma != QLatin1Char(','); ++comma) {
            if (*comma == QLatin1Char('=')) {
                equals = comma;
                ++equalsSigns;
            }
        }
        if (equalsSigns == 1)
            map.insert(withoutSpaces(piece, equals), withoutSpaces(equals + 1, comma));
        piece = comma + 1;
    }
    return map;
}

QMap<QString, QString> Attribute_Parser::parseAttributes(QDomNamedNodeMap attributes)
{
    QMap<QString, QString> map;
    const int count = attributes.count();
    for (int i = 0; i < count; ++i) {
        const QDomAttr attribute = attributes.item(i).toAttr();
        map.insert(attribute.name(), attribute.value());
    }
    return map;
}
