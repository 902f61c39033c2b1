#include "reading/imageprobe.h"

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// The headers probed all lie within the first bytes, except a JPEG's frame
// header, which follows its application segments (each at most 64 KB; a file
// may hold several, thumbnails and colour profiles).
constexpr qint64 headBytes = 1024;
// How far an SVG's root element is looked for.
constexpr qint64 svgHeadBytes = 64 * 1024;
constexpr int maxJpegSegments = 1024;

quint32 be(const QByteArray& b, int at, int n)
{
    quint32 v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | quint8(b.at(at + i));
    return v;
}

quint32 le(const QByteArray& b, int at, int n)
{
    quint32 v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | quint8(b.at(at + i));
    return v;
}

bool jpegSize(QIODevice& file, qint64& width, qint64& height)
{
    qint64 at = 2;
    for (int segment = 0; segment < maxJpegSegments; ++segment) {
        if (!file.seek(at))
            return false;
        QByteArray marker = file.read(4);
        // Fill bytes may precede a marker.
        while (marker.size() == 4 && quint8(marker.at(0)) == 0xFF && quint8(marker.at(1)) == 0xFF) {
            marker = marker.mid(1) + file.read(1);
            ++at;
        }
        if (marker.size() < 4 || quint8(marker.at(0)) != 0xFF)
            return false;
        const quint8 kind = quint8(marker.at(1));
        // Start of scan or end of image: no frame header before the data.
        if (kind == 0xDA || kind == 0xD9)
            return false;
        const bool frame = kind >= 0xC0 && kind <= 0xCF && kind != 0xC4 && kind != 0xC8 && kind != 0xCC;
        if (frame) {
            const QByteArray sizes = file.read(5);
            if (sizes.size() < 5)
                return false;
            height = be(sizes, 1, 2);
            width = be(sizes, 3, 2);
            return true;
        }
        const quint32 length = be(marker, 2, 2);
        if (length < 2)
            return false;
        at += 2 + length;
    }
    return false;
}

// A portable any-map: "P1" to "P6", then width and height as decimal text,
// separated by white space and comments.
bool anymapSize(const QByteArray& head, qint64& width, qint64& height)
{
    int at = 2;
    qint64 numbers[2] = {0, 0};
    for (qint64& number : numbers) {
        for (;;) {
            if (at >= head.size())
                return false;
            const char c = head.at(at);
            if (c == '#') {
                while (at < head.size() && head.at(at) != '\n' && head.at(at) != '\r')
                    ++at;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                ++at;
            } else {
                break;
            }
        }
        int digits = 0;
        while (at < head.size() && head.at(at) >= '0' && head.at(at) <= '9') {
            // Anything past ten digits is too large already.
            if (digits < 10)
                number = number * 10 + (head.at(at) - '0');
            ++digits;
            ++at;
        }
        if (digits == 0 || at >= head.size())
            return false;
        if (digits > 10)
            number = ImageProbe::maxPixels + 1;
    }
    width = numbers[0];
    height = numbers[1];
    return true;
}

// Saturating arithmetic for claims: a product past `cap` stays there.
qint64 times(qint64 a, qint64 b)
{
    constexpr qint64 cap = qint64(1) << 50;
    if (a <= 0 || b <= 0)
        return 0;
    return a > cap / b ? cap : a * b;
}

// The bytes of the file from `at`, `n` of them (fewer at its end).
QByteArray bytesAt(QIODevice& file, qint64 at, qint64 n)
{
    if (!file.seek(at))
        return QByteArray();
    return file.read(n);
}

// A GIF's frames: the screen is the size of every frame the reader decodes.
// Walks the blocks (each a header and sub-blocks of at most 255 bytes), and
// stops counting as soon as the frames would pass the bound anyway.
qint64 gifFrames(QIODevice& file, const QByteArray& head, qint64 screenPixels)
{
    qint64 at = 13;
    const quint8 packed = quint8(head.at(10));
    if (packed & 0x80)
        at += 3 * (qint64(1) << ((packed & 0x07) + 1));
    qint64 frames = 0;
    // Skips sub-blocks from `at`; false at the end of the file.
    auto skipSubBlocks = [&file, &at]() {
        for (;;) {
            const QByteArray length = bytesAt(file, at, 1);
            if (length.isEmpty())
                return false;
            at += 1;
            if (quint8(length.at(0)) == 0)
                return true;
            at += quint8(length.at(0));
        }
    };
    for (;;) {
        const QByteArray kind = bytesAt(file, at, 1);
        if (kind.isEmpty() || quint8(kind.at(0)) == 0x3B)
            return std::max<qint64>(frames, 1);
        if (quint8(kind.at(0)) == 0x21) {  // an extension: its label, then sub-blocks
            at += 2;
            if (!skipSubBlocks())
                return std::max<qint64>(frames, 1);
        } else if (quint8(kind.at(0)) == 0x2C) {  // an image: its descriptor, table and data
            const QByteArray descriptor = bytesAt(file, at, 10);
            if (descriptor.size() < 10)
                return std::max<qint64>(frames, 1);
            ++frames;
            if (times(frames, screenPixels) > ImageProbe::maxPixels)
                return frames;
            at += 10;
            const quint8 local = quint8(descriptor.at(9));
            if (local & 0x80)
                at += 3 * (qint64(1) << ((local & 0x07) + 1));
            at += 1;  // the code size
            if (!skipSubBlocks())
                return frames;
        } else {
            return std::max<qint64>(frames, 1);
        }
    }
}

// The first picture of a TIFF or BigTIFF file (the one readers read): its
// directory's width, height, samples and bits.
bool tiffClaim(QIODevice& file, const QByteArray& head, ImageProbe::Claim* claim)
{
    const bool little = head.startsWith("II");
    const bool big = quint8(head.at(2)) == (little ? 0x2B : 0x00) && quint8(head.at(3)) == (little ? 0x00 : 0x2B);
    auto number = [little](const QByteArray& b, int at, int n) -> quint64 {
        quint64 v = 0;
        for (int i = 0; i < n; ++i) {
            const int index = little ? at + n - 1 - i : at + i;
            v = (v << 8) | quint8(b.at(index));
        }
        return v;
    };
    const quint64 directory = big ? number(head, 8, 8) : number(head, 4, 4);
    const int countBytes = big ? 8 : 2;
    const int entryBytes = big ? 20 : 12;
    const int valueAt = big ? 12 : 8;
    const QByteArray count = bytesAt(file, qint64(directory), countBytes);
    if (count.size() < countBytes)
        return false;
    const quint64 entries = std::min<quint64>(number(count, 0, countBytes), 4096);
    const QByteArray table = bytesAt(file, qint64(directory) + countBytes, qint64(entries) * entryBytes);
    if (table.size() < int(entries) * entryBytes)
        return false;
    qint64 width = -1, height = -1, samples = 1, bits = 8;
    for (quint64 i = 0; i < entries; ++i) {
        const int at = int(i) * entryBytes;
        const quint64 tag = number(table, at, 2);
        const quint64 type = number(table, at + 2, 2);
        const quint64 values = number(table, at + 4, big ? 8 : 4);
        const int size = type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
        if (size == 0 || values == 0)
            continue;
        // The first of the values: in the entry itself when they all fit,
        // otherwise where the entry points.
        QByteArray field = table.mid(at + valueAt, size);
        if (values * quint64(size) > quint64(big ? 8 : 4)) {
            field = bytesAt(file, qint64(std::min<quint64>(number(table, at + valueAt, big ? 8 : 4), quint64(1) << 50)),
                            size);
            if (field.size() < size)
                continue;
        }
        const quint64 value = number(field, 0, size);
        if (tag == 256)
            width = qint64(std::min<quint64>(value, quint64(1) << 40));
        else if (tag == 257)
            height = qint64(std::min<quint64>(value, quint64(1) << 40));
        else if (tag == 277)
            samples = qint64(std::min<quint64>(value, 64));
        else if (tag == 258)
            bits = qint64(std::min<quint64>(value, 64));
    }
    if (width < 0 || height < 0)
        return false;
    claim->width = width;
    claim->height = height;
    claim->bytesPerPixel = int(std::max<qint64>(4, samples * ((bits + 7) / 8)));
    return true;
}

// A Radiance picture: text lines up to an empty one, then "-Y <rows> +X <columns>"
// (or the other orientations).
bool hdrClaim(const QByteArray& head, ImageProbe::Claim* claim)
{
    const int blank = head.indexOf("\n\n");
    if (blank < 0)
        return false;
    const int end = head.indexOf('\n', blank + 2);
    const QList<QByteArray> words = head.mid(blank + 2, end < 0 ? -1 : end - blank - 2).simplified().split(' ');
    if (words.size() != 4)
        return false;
    bool first = false, second = false;
    const qint64 a = words.at(1).toLongLong(&first);
    const qint64 b = words.at(3).toLongLong(&second);
    if (!first || !second)
        return false;
    const bool rowsFirst = words.at(0).endsWith('Y');
    claim->width = rowsFirst ? b : a;
    claim->height = rowsFirst ? a : b;
    claim->bytesPerPixel = 16;  // floating-point colours
    return true;
}

// A length of SVG in pixels, as the SVG reader (librsvg) computes it at 96
// dots per inch; font-relative units at a generous font size. -1 when the text
// is no plain length.
double svgLength(const QString& text, double percentOf)
{
    static const QRegularExpression length(
        QStringLiteral("^\\s*([+]?[0-9]*\\.?[0-9]+(?:[eE][+-]?[0-9]+)?)\\s*(px|pt|pc|in|cm|mm|em|ex|%)?\\s*$"));
    const QRegularExpressionMatch match = length.match(text);
    if (!match.hasMatch())
        return -1;
    const double number = match.captured(1).toDouble();
    const QString unit = match.captured(2);
    if (unit.isEmpty() || unit == QLatin1String("px"))
        return number;
    if (unit == QLatin1String("in"))
        return number * 96;
    if (unit == QLatin1String("pt"))
        return number * 96 / 72;
    if (unit == QLatin1String("pc"))
        return number * 16;
    if (unit == QLatin1String("cm"))
        return number * 96 / 2.54;
    if (unit == QLatin1String("mm"))
        return number * 96 / 25.4;
    if (unit == QLatin1String("em") || unit == QLatin1String("ex"))
        return number * 64;
    return percentOf < 0 ? -1 : number * percentOf / 100;
}

// What an SVG's root element says of its size.
enum class SvgSize { NoRoot, NotWritten, Written, Unsure };

// An SVG's size: the root element's width and height, or its view box; Unsure
// when a size is written but not as a plain length.
SvgSize svgClaim(const QByteArray& head, ImageProbe::Claim* claim)
{
    const int root = head.indexOf("<svg");
    if (root < 0)
        return SvgSize::NoRoot;
    const int end = head.indexOf('>', root);
    if (end < 0)
        return SvgSize::Unsure;
    const QString tag = QString::fromUtf8(head.mid(root, end - root));
    auto attribute = [&tag](const char* name, bool* present) {
        const QRegularExpression pattern(QStringLiteral("\\s%1\\s*=\\s*(\"([^\"]*)\"|'([^']*)')").arg(QLatin1String(name)));
        const QRegularExpressionMatch match = pattern.match(tag);
        *present = match.hasMatch();
        return match.captured(2).isEmpty() ? match.captured(3) : match.captured(2);
    };
    bool hasWidth = false, hasHeight = false, hasBox = false;
    const QString width = attribute("width", &hasWidth);
    const QString height = attribute("height", &hasHeight);
    const QStringList box = attribute("viewBox", &hasBox).split(QRegularExpression(QStringLiteral("[\\s,]+")),
                                                                Qt::SkipEmptyParts);
    double boxWidth = -1, boxHeight = -1;
    if (hasBox) {
        bool ok[2] = {false, false};
        if (box.size() == 4) {
            boxWidth = box.at(2).toDouble(&ok[0]);
            boxHeight = box.at(3).toDouble(&ok[1]);
        }
        if (!ok[0] || !ok[1] || !std::isfinite(boxWidth) || !std::isfinite(boxHeight))
            return SvgSize::Unsure;
    }
    const double w = hasWidth ? svgLength(width, boxWidth) : boxWidth;
    const double h = hasHeight ? svgLength(height, boxHeight) : boxHeight;
    if ((hasWidth && w < 0) || (hasHeight && h < 0) || !std::isfinite(w) || !std::isfinite(h))
        return SvgSize::Unsure;
    if (w < 0 || h < 0)
        return SvgSize::NotWritten;  // the reader's small default
    constexpr double cap = double(qint64(1) << 40);
    claim->width = qint64(std::ceil(std::min(w, cap)));
    claim->height = qint64(std::ceil(std::min(h, cap)));
    return SvgSize::Written;
}

// What claimOf() finds, and whether the file's size cannot be told at all.
enum class Probed { Unknown, Claimed, Untellable };

Probed probe(QIODevice& file, ImageProbe::Claim* claim, const QString& name)
{
    if (!file.seek(0))
        return Probed::Unknown;
    const QByteArray head = file.read(headBytes);
    const auto starts = [&head](const char* magic, int size) {
        return head.size() >= size && head.startsWith(QByteArray::fromRawData(magic, size));
    };
    ImageProbe::Claim c;

    if (starts("\x89PNG\r\n\x1a\n", 8)) {
        if (head.size() < 25 || head.mid(12, 4) != "IHDR")
            return Probed::Unknown;
        c.width = be(head, 16, 4);
        c.height = be(head, 20, 4);
        if (quint8(head.at(24)) == 16)
            c.bytesPerPixel = 8;
    } else if (starts("\x01\xda", 2)) {
        if (head.size() < 12)
            return Probed::Unknown;
        c.width = be(head, 6, 2);
        c.height = be(head, 8, 2);
        if (quint8(head.at(3)) == 2)
            c.bytesPerPixel = 8;
    } else if (starts("\xff\xd8", 2)) {
        if (!jpegSize(file, c.width, c.height))
            return Probed::Unknown;
    } else if (starts("BM", 2)) {
        if (head.size() < 26)
            return Probed::Unknown;
        if (le(head, 14, 4) == 12) {
            c.width = le(head, 18, 2);
            c.height = le(head, 20, 2);
        } else {
            // A negative height means rows top-down; a negative width is no picture.
            c.width = qint32(le(head, 18, 4));
            c.height = qAbs(qint64(qint32(le(head, 22, 4))));
        }
    } else if (starts("GIF87a", 6) || starts("GIF89a", 6)) {
        if (head.size() < 13)
            return Probed::Unknown;
        c.width = le(head, 6, 2);
        c.height = le(head, 8, 2);
        c.frames = gifFrames(file, head, times(c.width, c.height));
    } else if (starts("DDS ", 4)) {
        if (head.size() < 128)
            return Probed::Unknown;
        const quint32 flags = le(head, 8, 4);
        c.width = le(head, 16, 4);
        c.height = le(head, 12, 4);
        constexpr quint32 hasDepth = 0x800000;
        if ((flags & hasDepth) && le(head, 24, 4) > 1)
            c.frames = le(head, 24, 4);
        constexpr quint32 cubeMap = 0x200;
        if (le(head, 112, 4) & cubeMap)
            c.frames = times(c.frames, 6);
        // A DX10 header after the first: its array size.
        if (head.mid(84, 4) == "DX10" && head.size() >= 148 && le(head, 140, 4) > 1)
            c.frames = times(c.frames, le(head, 140, 4));
        c.bytesPerPixel = 16;  // the widest format a DDS holds
    } else if (head.size() >= 3 && head.at(0) == 'P' && head.at(1) >= '1' && head.at(1) <= '6') {
        if (!anymapSize(head, c.width, c.height))
            return Probed::Unknown;
    } else if (head.size() >= 16 && (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) ||
                                     starts("MM\0+", 4))) {
        if (!tiffClaim(file, head, &c))
            return Probed::Unknown;
    } else if (starts("#?RADIANCE", 10) || starts("#?RGBE", 6)) {
        if (!hdrClaim(head, &c))
            return Probed::Unknown;
    } else if (starts("\xabKTX 11\xbb\r\n\x1a\n", 12)) {
        if (head.size() < 64)
            return Probed::Unknown;
        const bool swapped = le(head, 12, 4) != 0x04030201;
        auto field = [&](int at) { return swapped ? be(head, at, 4) : le(head, at, 4); };
        c.width = field(36);
        c.height = std::max<quint32>(field(40), 1);
        c.frames = times(times(std::max<quint32>(field(44), 1), std::max<quint32>(field(48), 1)),
                         std::max<quint32>(field(52), 1));
        c.bytesPerPixel = 16;
    } else if (starts("VTF\0", 4)) {
        if (head.size() < 65)
            return Probed::Unknown;
        c.width = le(head, 16, 2);
        c.height = le(head, 18, 2);
        c.frames = std::max<quint32>(le(head, 24, 2), 1);
        const bool depthField = le(head, 4, 4) == 7 && le(head, 8, 4) >= 2;
        if (depthField)
            c.frames = times(c.frames, std::max<quint32>(le(head, 63, 2), 1));
        constexpr quint32 environmentMap = 0x4000;
        if (le(head, 20, 4) & environmentMap)
            c.frames = times(c.frames, 6);
        c.bytesPerPixel = 16;
    } else if (starts("\x53\x80\xf6\x34", 4)) {
        if (head.size() < 96)
            return Probed::Unknown;
        c.width = be(head, 88 + 4, 2);
        c.height = be(head, 88 + 6, 2);
    } else if (starts("PVR\x03", 4)) {
        if (head.size() < 52)
            return Probed::Unknown;
        c.height = le(head, 24, 4);
        c.width = le(head, 28, 4);
        c.frames = times(times(std::max<quint32>(le(head, 32, 4), 1), std::max<quint32>(le(head, 36, 4), 1)),
                         std::max<quint32>(le(head, 40, 4), 1));
        c.bytesPerPixel = 16;
    } else if (head.size() >= 52 && head.mid(44, 4) == "PVR!") {
        c.height = le(head, 4, 4);
        c.width = le(head, 8, 4);
        c.frames = std::max<quint32>(le(head, 48, 4), 1);
        c.bytesPerPixel = 16;
    } else if (starts("\x1f\x8b", 2)) {
        return Probed::Untellable;
    } else if (head.contains("<svg") || name.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        // Comments and a document type may come before the root element.
        const QByteArray text = head.contains("<svg") ? head : bytesAt(file, 0, svgHeadBytes);
        switch (svgClaim(text, &c)) {
        case SvgSize::NoRoot:
            // Named as an SVG, with no root element to be seen: only the
            // drawing would tell its size.
            return name.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive) ? Probed::Untellable
                                                                              : Probed::Unknown;
        case SvgSize::NotWritten:
            return Probed::Unknown;
        case SvgSize::Unsure:
            return Probed::Untellable;
        case SvgSize::Written:
            break;
        }
    } else if (name.endsWith(QLatin1String(".tga"), Qt::CaseInsensitive)) {
        // No mark: the kind of image and the bits per pixel must make sense.
        if (head.size() < 18)
            return Probed::Unknown;
        const quint8 colourMap = quint8(head.at(1));
        const quint8 kind = quint8(head.at(2));
        const quint8 bits = quint8(head.at(16));
        const bool known = (kind >= 1 && kind <= 3) || (kind >= 9 && kind <= 11);
        if (colourMap > 1 || !known || (bits != 8 && bits != 15 && bits != 16 && bits != 24 && bits != 32))
            return Probed::Unknown;
        c.width = le(head, 12, 2);
        c.height = le(head, 14, 2);
    } else {
        return Probed::Unknown;
    }
    *claim = c;
    return Probed::Claimed;
}

bool acceptableClaim(const ImageProbe::Claim& c)
{
    return c.width > 0 && c.height > 0 && c.frames > 0 && c.width <= ImageProbe::maxSide &&
           c.height <= ImageProbe::maxSide && c.pixels() <= ImageProbe::maxPixels;
}

}  // namespace

qint64 ImageProbe::Claim::pixels() const
{
    return times(times(width, height), frames);
}

qint64 ImageProbe::Claim::bytes() const
{
    return times(pixels(), bytesPerPixel);
}

bool ImageProbe::claimOf(QIODevice& device, Claim* claim, const QString& name)
{
    return probe(device, claim, name) == Probed::Claimed;
}

bool ImageProbe::claimedSize(const QString& path, qint64& width, qint64& height)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return claimedSize(file, width, height);
}

bool ImageProbe::claimedSize(QIODevice& file, qint64& width, qint64& height)
{
    Claim claim;
    if (!claimOf(file, &claim))
        return false;
    width = claim.width;
    height = times(claim.height, claim.frames);
    return true;
}

QString ImageProbe::refusal(QIODevice& device, const QString& name)
{
    Claim claim;
    switch (probe(device, &claim, name)) {
    case Probed::Unknown:
        return QString();
    case Probed::Untellable:
        return QStringLiteral("its size cannot be told before it is decoded (it is compressed as a whole, or "
                              "written otherwise than in plain lengths)");
    case Probed::Claimed:
        break;
    }
    return acceptableClaim(claim) ? QString() : QStringLiteral("its header claims more pixels than a texture can have");
}

bool ImageProbe::acceptable(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    return refusal(file, path).isEmpty();
}

bool ImageProbe::acceptable(int descriptor, const QString& name)
{
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return true;
    return refusal(file, name).isEmpty();
}
