#pragma once

#include <QDomNamedNodeMap>
#include <QMap>
#include <QObject>
#include <QString>

/// Readers for attribute maps. Never instantiated: both operations are static.
class Attribute_Parser : public QObject {
    Q_OBJECT
public:
    explicit Attribute_Parser(QObject* parent = nullptr);

    /// Parses "{key=value, key=value}". Spaces (U+0020) are dropped everywhere;
    /// pieces that are not exactly one key and one value are dropped; anything
    /// not of the braced form, or with a second brace of a kind, gives an empty
    /// map. A later key replaces an earlier one.
    static QMap<QString, QString> parseValue(QString value);

    /// Maps every attribute of an element from its name to its value.
    static QMap<QString, QString> parseAttributes(QDomNamedNodeMap attributes);
};
