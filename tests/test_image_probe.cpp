// What an image file's header claims, before any reader decodes it: every kind
// the probe knows, the pictures a file holds together (a GIF's frames, a cube
// map's faces, a volume's slices, an array's layers), the units of an SVG's
// size, and the files whose size cannot be told.

#include "reading/imageprobe.h"

#include "mediafixtures.h"
#include "testsupport.h"

#include <QBuffer>
#include <QFile>

#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Writes the lowest `size` bytes of `value` from offset `at`, in either byte order. Callers give
// the array its full length first, so a write replaces bytes and later offsets stay where the
// format wants them.
void put(QByteArray& bytes, int at, quint64 value, int size, bool bigEndian)
{
    for (int i = 0; i < size; ++i) {
        // For 0x04030201 in four bytes, little-endian shifts of 0, 8, 16 and 24 store 01 02 03 04.
        // Big-endian shifts run 24 down to 0 and store 04 03 02 01.
        const int shift = 8 * (bigEndian ? size - 1 - i : i);
        bytes[at + i] = char((value >> shift) & 0xff);
    }
}

QByteArray zeros(int size)
{
    return QByteArray(size, '\0');
}

// A GIF of `frames` 1 x 1 pictures on a screen of `width` x `height`, each
// after a graphic control block, as an animation holds them.
QByteArray gif(int width, int height, int frames)
{
    QByteArray b = "GIF89a";
    // The seven zero bytes complete the 13-byte start of a GIF. The screen size goes into the
    // first four, and the flags byte stays zero, so there is no global colour table and each frame
    // brings its own.
    b += zeros(7);
    put(b, 6, quint64(width), 2, false);
    put(b, 8, quint64(height), 2, false);
    for (int i = 0; i < frames; ++i) {
        // The lengths here and below are given explicitly because the data holds zero bytes, at
        // which a plain string literal would be cut off.
        b += QByteArray("\x21\xf9\x04\x00\x0a\x00\x00\x00", 8);
        b += QByteArray("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x80", 10);  // a local table of two colours
        b += QByteArray("\x00\x00\x00\xff\xff\xff", 6);
        b += QByteArray("\x02\x02\x44\x01\x00", 5);
    }
    return b + "\x3b";
}

// A picture of `width` x `height` written by osgDB in the format of `name`'s
// extension; its bytes.
QByteArray written(const QTemporaryDir& dir, const char* name, int width, int height)
{
    // osgDB picks its writer by the extension of this path, so the name alone decides the format.
    const QString path = dir.filePath(QString::fromLatin1(name));
    osg::ref_ptr<osg::Image> picture = new osg::Image;
    picture->allocateImage(width, height, 1, GL_RGB, GL_UNSIGNED_BYTE);
    std::fill(picture->data(), picture->data() + picture->getTotalSizeInBytes(), 200);
    // EXPECT rather than ASSERT, since ASSERT can only be used in a function that returns void.
    // After a failed write the test goes on with whatever bytes could be read, possibly none.
    EXPECT_TRUE(osgDB::writeImageFile(*picture, path.toStdString()));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// A KTX header of 64 bytes with no picture data behind it, enough for a probe that looks only at
// claims. A depth or layer count of 0 is expected to count as one: 0 deep, 3 layers and 6 faces
// make 18 pictures.
QByteArray ktx(quint32 width, quint32 height, quint32 depth, quint32 layers, quint32 faces)
{
    QByteArray b = QByteArray("\xabKTX 11\xbb\r\n\x1a\n", 12) + zeros(52);
    // Stored little-endian, this is the mark by which a KTX reader learns the byte order of the
    // fields that follow.
    put(b, 12, 0x04030201, 4, false);
    put(b, 36, width, 4, false);
    put(b, 40, height, 4, false);
    put(b, 44, depth, 4, false);
    put(b, 48, layers, 4, false);
    put(b, 52, faces, 4, false);
    return b;
}

// An 80-byte VTF header without pixels. The environment map flag stands in for a face count: with
// one frame, the test expects six pictures from it.
QByteArray vtf(quint16 width, quint16 height, quint16 frames, quint16 depth, bool environmentMap)
{
    // The explicit length keeps the zero byte that ends the signature; without it every later
    // offset would be one short.
    QByteArray b = QByteArray("VTF\0", 4) + zeros(76);
    put(b, 4, 7, 4, false);
    put(b, 8, 2, 4, false);
    put(b, 16, width, 2, false);
    put(b, 18, height, 2, false);
    put(b, 20, environmentMap ? 0x4000 : 0, 4, false);
    put(b, 24, frames, 2, false);
    put(b, 63, depth, 2, false);
    return b;
}

// A Softimage PIC header of 104 bytes. Its sizes are big-endian, unlike those of the other binary
// headers built here.
QByteArray pic(quint16 width, quint16 height)
{
    QByteArray b = QByteArray("\x53\x80\xf6\x34", 4) + zeros(100);
    b.replace(88, 4, "PICT");
    put(b, 92, width, 2, true);
    put(b, 94, height, 2, true);
    return b;
}

// A 52-byte header in the third PVR layout, height before width. Surfaces and faces multiply, so 4
// surfaces of 6 faces are expected as 24 pictures.
QByteArray pvr3(quint32 width, quint32 height, quint32 surfaces, quint32 faces)
{
    QByteArray b = QByteArray("PVR\x03", 4) + zeros(48);
    put(b, 24, height, 4, false);
    put(b, 28, width, 4, false);
    put(b, 32, 1, 4, false);
    put(b, 36, surfaces, 4, false);
    put(b, 40, faces, 4, false);
    return b;
}

// The second PVR layout begins with its own header length, 52, and carries its signature near the
// end, at offset 44, so it cannot be known by its first bytes as the third can.
QByteArray pvr2(quint32 width, quint32 height, quint32 surfaces)
{
    QByteArray b = zeros(52);
    put(b, 0, 52, 4, false);
    put(b, 4, height, 4, false);
    put(b, 8, width, 4, false);
    b.replace(44, 4, "PVR!");
    put(b, 48, surfaces, 4, false);
    return b;
}

// A DDS written by osgDB, made a cube map of six faces.
QByteArray cubeMap(const QTemporaryDir& dir, int side)
{
    QByteArray b = written(dir, "cube.dds", side, side);
    // Offset 112 is the second capabilities field of a DDS, counted with the four signature bytes.
    // 0x200 marks a cube map and 0xfc00 sets the six face bits. The data still holds one face;
    // only the claim changes.
    put(b, 112, 0x200 | 0xfc00, 4, false);
    return b;
}

// Only the text header, without scanlines. The resolution line names the height first, so a 12 x 7
// picture reads "-Y 7 +X 12".
QByteArray hdr(int width, int height)
{
    return "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + QByteArray::number(height) + " +X " +
           QByteArray::number(width) + "\n";
}

// The declaration and the comment ahead of the root element make the probe pass over both before
// it meets the size.
QByteArray svg(const QByteArray& attributes)
{
    return "<?xml version=\"1.0\"?>\n<!-- drawn by hand -->\n<svg xmlns=\"http://www.w3.org/2000/svg\" " + attributes +
           "><rect width=\"1\" height=\"1\"/></svg>\n";
}

// SVG lengths are expected at 96 pixels to the inch: 2in is 192, 72pt is 96 and 254mm is 960. Per
// cent is taken of the view box, so 50% of 100 is 50 and 200% of 10 is 20.
TEST(ImageProbe, ClaimsOfEveryKind)
{
    QTemporaryDir dir;
    const struct {
        const char* kind;
        // A function, so that a row's file is written only when its turn comes and a failed write
        // is reported under that row's trace.
        std::function<QByteArray()> bytes;
        const char* name;  // the file's name, where the probe needs it
        qint64 width;
        qint64 height;
        qint64 frames;
    } cases[] = {
        {"PNG", [&] { return written(dir, "a.png", 12, 7); }, "", 12, 7, 1},
        {"JPEG", [&] { return written(dir, "a.jpg", 12, 7); }, "", 12, 7, 1},
        {"SGI", [&] { return written(dir, "a.rgb", 12, 7); }, "", 12, 7, 1},
        {"BMP", [&] { return written(dir, "a.bmp", 12, 7); }, "", 12, 7, 1},
        {"TIFF", [&] { return written(dir, "a.tiff", 12, 7); }, "", 12, 7, 1},
        {"TGA, by its name", [&] { return written(dir, "a.tga", 12, 7); }, "a.tga", 12, 7, 1},
        {"HDR", [] { return hdr(12, 7); }, "", 12, 7, 1},
        {"GIF of one frame", [] { return gif(12, 7, 1); }, "", 12, 7, 1},
        {"GIF of 60 frames", [] { return gif(64, 48, 60); }, "", 64, 48, 60},
        {"DDS cube map", [&] { return cubeMap(dir, 16); }, "", 16, 16, 6},
        {"KTX array of cube maps", [] { return ktx(64, 32, 0, 3, 6); }, "", 64, 32, 18},
        {"KTX volume", [] { return ktx(64, 32, 8, 0, 1); }, "", 64, 32, 8},
        {"VTF of 10 frames", [] { return vtf(64, 32, 10, 1, false); }, "", 64, 32, 10},
        {"VTF environment map", [] { return vtf(64, 32, 1, 1, true); }, "", 64, 32, 6},
        {"Softimage PIC", [] { return pic(640, 480); }, "", 640, 480, 1},
        {"PVR, third version", [] { return pvr3(256, 128, 4, 6); }, "", 256, 128, 24},
        {"PVR, second version", [] { return pvr2(256, 128, 3); }, "", 256, 128, 3},
        {"SVG in pixels", [] { return svg("width=\"300\" height=\"200px\""); }, "", 300, 200, 1},
        {"SVG in inches and points", [] { return svg("width=\"2in\" height=\"72pt\""); }, "", 2 * 96, 96, 1},
        {"SVG in millimetres", [] { return svg("width='254mm' height='25.4mm'"); }, "", 960, 96, 1},
        {"SVG by its view box", [] { return svg("viewBox=\"0 0 30000 20000\""); }, "", 30000, 20000, 1},
        {"SVG in per cent of its view box", [] { return svg("width=\"50%\" height=\"200%\" viewBox=\"0,0,100,10\""); },
         "", 50, 20, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        QByteArray bytes = c.bytes();
        // The buffer reads from `bytes` itself and keeps no copy, so the array has to be a named
        // local that outlives it.
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        ImageProbe::Claim claim;
        ASSERT_TRUE(ImageProbe::claimOf(buffer, &claim, QString::fromLatin1(c.name)));
        EXPECT_EQ(claim.width, c.width);
        EXPECT_EQ(claim.height, c.height);
        EXPECT_EQ(claim.frames, c.frames);
        EXPECT_EQ(claim.pixels(), c.width * c.height * c.frames);
    }
}

// Frames count towards the limit: 3 of 4096 x 4096 are 50,331,648 pixels and pass, while 60 are
// about a thousand million and are refused. Units count too, as 200in is 19,200 pixels.
// Unrecognised text and an SVG without a size are not refused here.
TEST(ImageProbe, WhatIsRefusedBeforeItIsDecoded)
{
    QTemporaryDir dir;
    const QString tooMany = QStringLiteral("its header claims more pixels than a texture can have");
    const QString untellable = QStringLiteral("its size cannot be told before it is decoded");
    const struct {
        const char* name;
        QByteArray bytes;
        const char* file;
        QString refusal;  // the beginning of it; empty: accepted
    } cases[] = {
        {"a GIF of 60 frames on a 4096 x 4096 screen (4 GB decoded)", gif(4096, 4096, 60), "a.gif", tooMany},
        {"a GIF of 3 frames on a 4096 x 4096 screen", gif(4096, 4096, 3), "a.gif", QString()},
        {"an SVG of 30000 x 30000 pixels (3.6 GB drawn)", svg("width=\"30000\" height=\"30000\""), "a.svg", tooMany},
        {"an SVG of 200 x 200 inches", svg("width=\"200in\" height=\"200in\""), "a.svg", tooMany},
        {"an SVG of 2000 x 2000 pixels", svg("width=\"2000\" height=\"2000\""), "a.svg", QString()},
        {"an SVG without a size", svg(""), "a.svg", QString()},
        {"an SVG whose size is an entity", "<!DOCTYPE svg [<!ENTITY w \"30000\">]>\n" + svg("width=\"&w;\" height=\"&w;\""),
         "a.svg", untellable},
        {"an SVG whose root element lies beyond what is looked at",
         "<?xml version=\"1.0\"?>\n<!--" + QByteArray(200000, ' ') + "-->" + svg("width=\"30000\" height=\"30000\""),
         "a.svg", untellable},
        {"a picture compressed as a whole", QByteArray("\x1f\x8b\x08\x00", 4) + zeros(60), "a.svgz", untellable},
        {"a cube map of six 16384 x 16384 faces", ktx(16384, 16384, 0, 0, 6), "a.ktx", tooMany},
        {"a texture array past the area", pvr3(8192, 8192, 2, 1), "a.pvr", tooMany},
        {"a TIFF of 100000 x 100000", QByteArray(), "big.tiff", tooMany},
        {"text named as a picture", "not a picture at all", "a.png", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = c.bytes;
        // Empty bytes mark the one row whose picture has to be made here, by enlarging the size in
        // a real TIFF.
        if (bytes.isEmpty()) {
            // A TIFF written by osgDB, its width and height made large.
            bytes = written(dir, "big.tiff", 12, 7);
            ImageProbe::Claim claim;
            QBuffer original(&bytes);
            ASSERT_TRUE(original.open(QIODevice::ReadOnly));
            // Shows that the unaltered file is recognised, so the later refusal comes from the
            // enlarged size alone.
            ASSERT_TRUE(ImageProbe::claimOf(original, &claim));
            // 256 and 257 are the TIFF tags of width and height. They are searched for in the
            // file's own byte order, "II" meaning little-endian, from just after the eight-byte
            // header.
            for (const quint16 tag : {256, 257}) {
                const bool little = bytes.startsWith("II");
                QByteArray key(2, '\0');
                put(key, 0, tag, 2, !little);
                const int entry = bytes.indexOf(key, 8);
                ASSERT_GT(entry, 0);
                // A directory entry holds the tag, a two-byte type, a four-byte count and then the
                // value, hence offsets 2 and 8. The type must become LONG because 100000 does not
                // fit the 16 bits of a SHORT.
                put(bytes, entry + 2, 4, 2, !little);  // a LONG
                put(bytes, entry + 8, 100000, 4, !little);
            }
        }
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        const QString refusal = ImageProbe::refusal(buffer, QString::fromLatin1(c.file));
        if (c.refusal.isEmpty())
            EXPECT_EQ(refusal, QString());
        else
            EXPECT_TRUE(refusal.startsWith(c.refusal)) << refusal.toStdString();
        // The same from a file, by name.
        const QString path = writeFile(dir, QString::fromLatin1(c.file), bytes);
        // For the TIFF row the write above has replaced the small big.tiff with the enlarged
        // bytes, so both ways of asking judge the same content.
        EXPECT_EQ(ImageProbe::acceptable(path), c.refusal.isEmpty());
    }
}

}  // namespace
