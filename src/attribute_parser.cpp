#include "attribute_parser.h"

#include <QDomAttr>
#include <QStringList>

Attribute_Parser::Attribute_Parser(QObject* parent) : QObject(parent) {}

QMap<QString, QString> Attribute_Parser::parseValue(QString value)
{
    QMap<QString, QString> map;
    // Same test as the wildcard pattern "{*}" over the whole text, without
    // building a regular expression per call.
    if (value.size() < 2 || !value.startsWith(QLatin1Char('{')) ||
        !value.endsWith(QLatin1Char('}')))
        return map;

    const QStringList outer = value.split(QLatin1Char('{'));
    if (outer.size() != 2)
        return map;
    const QStringList inner = outer.at(1).split(QLatin1Char('}'));
    if (inner.size() != 2)
        return map;

    const QStringList pieces = inner.at(0).split(QLatin1Char(','));
    for (QString piece : pieces) {
        piece.remove(QLatin1Char(' '));
        const QStringList pair = piece.split(QLatin1Char('='));
        if (pair.size() == 2)
            map.insert(pair.at(0), pair.at(1));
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
