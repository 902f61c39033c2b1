// Fuzzes the attribute-map parser. Besides not failing, the result must keep the
// parser's promises: a map only from a text of the braced form with one brace of
// each kind, and keys and values free of spaces, separators and braces.

#include "attribute_parser.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    const QMap<QString, QString> map = Attribute_Parser::parseValue(text);
    if (map.isEmpty())
        return 0;
    if (!text.startsWith(QLatin1Char('{')) || !text.endsWith(QLatin1Char('}')) ||
        text.count(QLatin1Char('{')) != 1 || text.count(QLatin1Char('}')) != 1)
        abort();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        for (const QString& part : {it.key(), it.value()}) {
            for (QChar c : {QLatin1Char(' '), QLatin1Char(','), QLatin1Char('='), QLatin1Char('{'),
                            QLatin1Char('}')}) {
                if (part.contains(c))
                    abort();
            }
        }
    }
    return 0;
}
