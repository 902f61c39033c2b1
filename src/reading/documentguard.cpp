#include "reading/documentguard.h"

#include <QHash>
#include <QSet>
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QTextCodec>
#else
#include <QStringDecoder>
#endif
#include <QXmlStreamReader>

#include <cstring>

namespace {

// Crude upper bound of the element depth, for documents that the streaming
// reader gives up on: every '<' that does not open an end tag, a comment, a
// declaration or a processing instruction counts as one level until its end tag
// or "/>". It can only overestimate.
int crudeDepth(const QByteArray& bytes)
{
    int depth = 0;
    int deepest = 0;
    const int n = bytes.size();
    const char* d = bytes.constData();
    for (int i = 0; i < n; ++i) {
        if (d[i] == '<' && i + 1 < n) {
            const char next = d[i + 1];
            if (next == '/') {
                if (depth > 0)
                    --depth;
            } else if (next != '!' && next != '?') {
                deepest = qMax(deepest, ++depth);
            }
        } else if (d[i] == '/' && i + 1 < n && d[i + 1] == '>') {
            if (depth > 0)
                --depth;
        }
    }
    return deepest;
}

// True when every byte below 0x80 in `bytes` stands for that ASCII character,
// so that a scan of the bytes sees the markup the DOM parser sees: no NUL byte
// (UTF-16 and UTF-32 have them), no byte order mark but UTF-8's, and no
// declared encoding but UTF-8, ASCII or the ISO 8859 and Windows code pages
// (ISO-2022-JP, say, writes its characters with bytes such as '<' and '/').
bool isAsciiCompatible(const QByteArray& bytes)
{
    if (bytes.contains('\0'))
        return false;
    int start = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    if (start < bytes.size() && static_cast<unsigned char>(bytes.at(start)) >= 0x80)
        return false;
    if (bytes.mid(start, 5) != "<?xml")
        return true;
    const int end = bytes.indexOf("?>", start);
    const QByteArray declaration = bytes.mid(start, end < 0 ? -1 : end - start);
    const int at = declaration.indexOf("encoding");
    if (at < 0)
        return true;
    int i = at + 8;
    while (i < declaration.size() && (declaration.at(i) == ' ' || declaration.at(i) == '=' ||
                                      declaration.at(i) == '\t' || declaration.at(i) == '\r' ||
                                      declaration.at(i) == '\n'))
        ++i;
    if (i >= declaration.size() || (declaration.at(i) != '"' && declaration.at(i) != '\''))
        return false;
    const int close = declaration.indexOf(declaration.at(i), i + 1);
    if (close < 0)
        return false;
    const QByteArray name = declaration.mid(i + 1, close - i - 1).toLower();
    return name == "utf-8" || name == "us-ascii" || name == "ascii" || name == "latin1" ||
           name.startsWith("iso-8859-") || name.startsWith("windows-125");
}

// Element depth of a document without a document type declaration, found by
// scanning its bytes; -1 when the scan cannot tell (another encoding, a document
// type or other declaration), and the streaming reader must decide. The scan
// skips comments, CDATA sections and processing instructions, and reads start
// tags up to the '>' outside quoted attribute values, as the DOM parser does:
// for a well-formed document it gives the depth the DOM builds, and on a
// malformed one the DOM parser stops at the first fault, before which it has
// read the structure the scan read. An unterminated construct ends the scan
// with the depth reached, since the parser fails there too.
int scannedDepth(const QByteArray& bytes)
{
    if (!isAsciiCompatible(bytes))
        return -1;
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    auto startsWith = [&end](const char* at, const char* text, int length) {
        return end - at >= length && std::memcmp(at, text, size_t(length)) == 0;
    };
    // The first `text` at or after `from`, or null.
    auto find = [&end](const char* from, const char* text, int length) -> const char* {
        if (from > end)
            return nullptr;
        for (const char* at = from; end - at >= length; ++at) {
            at = static_cast<const char*>(std::memchr(at, text[0], size_t(end - at)));
            if (!at || end - at < length)
                return nullptr;
            if (std::memcmp(at, text, size_t(length)) == 0)
                return at;
        }
        return nullptr;
    };
    int depth = 0;
    int deepest = 0;
    while (p < end) {
        p = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)));
        if (!p)
            break;
        if (startsWith(p, "<!--", 4)) {
            p = find(p + 4, "-->", 3);
            if (!p)
                break;
            p += 3;
        } else if (startsWith(p, "<![CDATA[", 9)) {
            p = find(p + 9, "]]>", 3);
            if (!p)
                break;
            p += 3;
        } else if (startsWith(p, "<!", 2)) {
            return -1;
        } else if (startsWith(p, "<?", 2)) {
            p = find(p + 2, "?>", 2);
            if (!p)
                break;
            p += 2;
        } else if (startsWith(p, "</", 2)) {
            p = static_cast<const char*>(std::memchr(p + 2, '>', size_t(end - p - 2)));
            if (!p)
                break;
            if (depth > 0)
                --depth;
            ++p;
        } else {
            deepest = qMax(deepest, ++depth);
            const char* q = p + 1;
            char quote = 0;
            for (; q < end; ++q) {
                if (quote) {
                    if (*q == quote)
                        quote = 0;
                } else if (*q == '"' || *q == '\'') {
                    quote = *q;
                } else if (*q == '>') {
                    break;
                }
            }
            if (q >= end)
                break;
            if (q[-1] == '/' && q - 1 > p)
                --depth;
            p = q + 1;
        }
    }
    return deepest;
}

// Expanded lengths of the document's internal entities, computed from their
// declared replacement texts without expanding anything.
class EntityLengths {
public:
    explicit EntityLengths(const QXmlStreamEntityDeclarations& declarations)
    {
        for (const QXmlStreamEntityDeclaration& declaration : declarations) {
            // External entities are never read by Qt's readers: they add nothing.
            if (declaration.systemId().isEmpty() && declaration.publicId().isEmpty())
                values.insert(declaration.name().toString(), declaration.value().toString());
        }
    }

    bool isEmpty() const { return values.isEmpty(); }

    // Characters that the references in `text` expand to, saturated at
    // `limit` + 1.
    qint64 expansionOf(const QString& text, qint64 limit, int nesting = 0)
    {
        qint64 total = 0;
        const int n = text.size();
        for (int i = text.indexOf(QLatin1Char('&')); i >= 0 && i < n;
             i = text.indexOf(QLatin1Char('&'), i + 1)) {
            int end = i + 1;
            while (end < n && !isReferenceEnd(text.at(end)))
                ++end;
            if (end >= n || text.at(end) != QLatin1Char(';'))
                continue;
            total += lengthOf(text.mid(i + 1, end - i - 1), limit, nesting);
            if (total > limit)
                return limit + 1;
            i = end;
        }
        return total;
    }

private:
    static bool isReferenceEnd(QChar c)
    {
        return c == QLatin1Char(';') || c == QLatin1Char('&') || c == QLatin1Char('<') ||
               c == QLatin1Char('"') || c == QLatin1Char('\'') || c.isSpace();
    }

    qint64 lengthOf(const QString& name, qint64 limit, int nesting)
    {
        const auto known = lengths.constFind(name);
        if (known != lengths.constEnd())
            return known.value();
        const auto value = values.constFind(name);
        if (value == values.constEnd())
            return 1;  // a character reference, a predefined or an undeclared entity
        // Readers refuse recursive entities anyway; so deep a chain is refused
        // here before it could run the stack out.
        if (nesting >= maxNesting || inProgress.contains(name))
            return limit + 1;
        inProgress.insert(name);
        const qint64 length = qMin(limit + 1, qint64(value.value().size()) +
                                                  expansionOf(value.value(), limit, nesting + 1));
        inProgress.remove(name);
        lengths.insert(name, length);
        return length;
    }

    static constexpr int maxNesting = 64;
    QHash<QString, QString> values;
    QHash<QString, qint64> lengths;
    QSet<QString> inProgress;
};

// True when the references in the document would expand to more text than
// DocumentGuard::maxEntityExpansion. Every reference in the document counts, also
// those in comments or in the declarations, so this can only overestimate.
bool expandsTooFar(const QXmlStreamEntityDeclarations& declarations, const QByteArray& bytes)
{
    EntityLengths lengths(declarations);
    if (lengths.isEmpty())
        return false;
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QTextCodec* codec = QTextCodec::codecForUtfText(bytes, QTextCodec::codecForName("UTF-8"));
    const QString text = codec->toUnicode(bytes);
#else
    // The byte order mark's encoding, as Qt 5's codecForUtfText() found it.
    QStringDecoder decoder(QStringConverter::encodingForData(bytes).value_or(QStringConverter::Utf8));
    const QString text = decoder.decode(bytes);
#endif
    return lengths.expansionOf(text, DocumentGuard::maxEntityExpansion) >
           DocumentGuard::maxEntityExpansion;
}

}  // namespace

// The entity check runs at the document type declaration, before any reference
// is expanded.
QString DocumentGuard::unsafeToParse(const QByteArray& bytes)
{
    const QString tooDeep = QStringLiteral("elements are nested deeper than %1 levels").arg(maxDepth);
    const QString tooFar = QStringLiteral("entity references expand to more than %1 characters")
                               .arg(maxEntityExpansion);
    // Most documents have no document type: a scan of the bytes settles them
    // at a fraction of the streaming reader's cost. Documents it finds too deep
    // go to the reader as well, which has the last word on them.
    const int scanned = scannedDepth(bytes);
    if (scanned >= 0 && scanned <= maxDepth)
        return QString();
    QXmlStreamReader reader(bytes);
    int depth = 0;
    bool entitiesChecked = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (++depth > maxDepth)
                return tooDeep;
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        } else if (token == QXmlStreamReader::DTD) {
            entitiesChecked = true;
            if (expandsTooFar(reader.entityDeclarations(), bytes))
                return tooFar;
        }
    }
    if (reader.hasError()) {
        // The DOM parser may still accept what this reader gave up on; without
        // the declarations there is no bound on the expansion.
        if (!entitiesChecked && bytes.contains("<!ENTITY"))
            return tooFar;
        if (crudeDepth(bytes) > maxDepth)
            return tooDeep;
    }
    return QString();
}

