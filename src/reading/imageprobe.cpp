#include "reading/imageprobe.h"

#include <QByteArray>
#include <QFile>
#include <QIODevice>

namespace {

// The headers probed all lie within the first bytes, except a JPEG's frame
// header, which follows its application segments (each at most 64 KB; a file
// may hold several, thumbnails and colour profiles).
constexpr qint64 headBytes = 1024;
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

}  // namespace

bool ImageProbe::claimedSize(const QString& path, qint64& width, qint64& height)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return claimedSize(file, width, height);
}

bool ImageProbe::claimedSize(QIODevice& file, qint64& width, qint64& height)
{
    if (!file.seek(0))
        return false;
    const QByteArray head = file.read(headBytes);
    const auto starts = [&head](const char* magic, int size) {
        return head.size() >= size && head.startsWith(QByteArray::fromRawData(magic, size));
    };

    if (starts("\x89PNG\r\n\x1a\n", 8)) {
        if (head.size() < 24 || head.mid(12, 4) != "IHDR")
            return false;
        width = be(head, 16, 4);
        height = be(head, 20, 4);
        return true;
    }
    if (starts("\x01\xda", 2)) {
        if (head.size() < 12)
            return false;
        width = be(head, 6, 2);
        height = be(head, 8, 2);
        return true;
    }
    if (starts("\xff\xd8", 2))
        return jpegSize(file, width, height);
    if (starts("BM", 2)) {
        if (head.size() < 26)
            return false;
        if (le(head, 14, 4) == 12) {
            width = le(head, 18, 2);
            height = le(head, 20, 2);
        } else {
            // A negative height means rows top-down; a negative width is no picture.
            width = qint32(le(head, 18, 4));
            height = qAbs(qint64(qint32(le(head, 22, 4))));
        }
        return true;
    }
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) {
        if (head.size() < 10)
            return false;
        width = le(head, 6, 2);
        height = le(head, 8, 2);
        return true;
    }
    if (starts("DDS ", 4)) {
        if (head.size() < 28)
            return false;
        const quint32 flags = le(head, 8, 4);
        width = le(head, 16, 4);
        height = le(head, 12, 4);
        constexpr quint32 hasDepth = 0x800000;
        if ((flags & hasDepth) && le(head, 24, 4) > 1)
            height *= le(head, 24, 4);
        return true;
    }
    if (head.size() >= 3 && head.at(0) == 'P' && head.at(1) >= '1' && head.at(1) <= '6')
        return anymapSize(head, width, height);
    return false;
}

namespace {

bool acceptableSize(qint64 width, qint64 height)
{
    return width > 0 && height > 0 && width <= ImageProbe::maxSide && height <= ImageProbe::maxSide &&
           width * height <= ImageProbe::maxPixels;
}

}  // namespace

bool ImageProbe::acceptable(const QString& path)
{
    qint64 width = 0;
    qint64 height = 0;
    return !claimedSize(path, width, height) || acceptableSize(width, height);
}

bool ImageProbe::acceptable(int descriptor)
{
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return true;
    qint64 width = 0;
    qint64 height = 0;
    return !claimedSize(file, width, height) || acceptableSize(width, height);
}
