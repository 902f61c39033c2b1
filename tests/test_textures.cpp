// Still-image textures: reading through osgDB, aspect ratios, broken and empty
// images, and the texture objects they build.

#include "mediafixtures.h"
#include "testsupport.h"
#include "texture2d.h"

#include <QDomDocument>
#include <QStringList>
#include <QTemporaryDir>

#include <osg/Texture2D>
#include <osgDB/Callbacks>
#include <osgDB/Registry>

#include <memory>

#include <gtest/gtest.h>

using namespace mediafixtures;

namespace {

// Notes each image read that osgDB passes to it and then lets the normal read go on. It works only
// while it is installed as the registry's read callback.
class RecordingImageReads : public osgDB::ReadFileCallback {
public:
    osgDB::ReaderWriter::ReadResult readImage(const std::string& name, const osgDB::Options* options) override
    {
        names << QString::fromStdString(name);
        // A plain pointer that keeps nothing alive, so the caller must hold the options for as
        // long as it compares them.
        lastOptions = options;
        // The base class does the real reading, so the texture under test still receives its
        // image.
        return osgDB::ReadFileCallback::readImage(name, options);
    }
    QStringList names;
    const osgDB::Options* lastOptions = nullptr;
};

// A texture made from the element text `xml`, with `dir` as base path; not
// parented, so the test owns it.
std::unique_ptr<Texture2D> makeTexture(const QTemporaryDir& dir, const QString& xml)
{
    // The root element of the text must be the texture itself. Malformed XML gives null, which
    // callers can assert on.
    QDomDocument document;
    if (!document.setContent(xml))
        return nullptr;
    return std::make_unique<Texture2D>(nullptr, dir.path(), document.documentElement());
}

QString pathElement(const QString& path)
{
    // The path goes in unescaped, so it must not hold characters that XML reserves, such as an
    // ampersand or a double quote.
    return QStringLiteral("<Texture2D Name=\"t\" Path=\"%1\"/>").arg(path);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A file that can't be opened gives an empty array, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Replaces the old content. If the file can't be opened nothing is written and no error is
    // reported, so the folder must already exist.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// SGI image files keep their height as a big-endian 16-bit number at byte 8.
QByteArray withSgiHeight(QByteArray bytes, int height)
{
    // High byte first: a height of 32 becomes 00 20 in hex, and 0 clears both bytes. The array is
    // passed by value, so the caller's bytes stay intact, and it must hold at least ten.
    bytes[8] = char((height >> 8) & 0xff);
    bytes[9] = char(height & 0xff);
    return bytes;
}

}  // namespace

TEST(Texture2D, ReadsImagesAndKeepsTheirRatio)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeSolidImage(dir.filePath(QStringLiteral("wide.png")), 640, 480));
    ASSERT_TRUE(writeSolidImage(dir.filePath(QStringLiteral("tall.png")), 480, 640));
    ASSERT_TRUE(writeSolidImage(dir.filePath(QStringLiteral("sub/dot.rgb")), 1, 1));
    ASSERT_TRUE(writeSolidImage(dir.filePath(QStringLiteral("wide.rgb")), 64, 32));
    // The damaged files below are cut from these good ones, so each differs from a readable image
    // in just one way.
    const QByteArray png = readAll(dir.filePath(QStringLiteral("wide.png")));
    const QByteArray rgb = readAll(dir.filePath(QStringLiteral("wide.rgb")));
    writeBytes(dir.filePath(QStringLiteral("text.png")), "not an image at all");
    writeBytes(dir.filePath(QStringLiteral("empty.png")), "");
    writeBytes(dir.filePath(QStringLiteral("half.png")), png.left(png.size() / 2));
    // The PNG signature and its IHDR chunk take 8 + 25 = 33 bytes, so 40 bytes keep the image size
    // but stop inside the head of the next chunk.
    writeBytes(dir.filePath(QStringLiteral("header.png")), png.left(40));
    writeBytes(dir.filePath(QStringLiteral("norows.rgb")), withSgiHeight(rgb, 0));
    // 600 bytes keep the whole 512-byte SGI header, and with it the size of 64 x 32, but little of
    // what follows.
    writeBytes(dir.filePath(QStringLiteral("cut.rgb")), rgb.left(600));

    const struct {
        const char* name;
        QString xml;
        // Cases that yield no image expect the ratio 1.
        const char* ratio;  // printed with eight significant digits
        int width;          // of the texture's image, 0 for no texture
        int height;
    } cases[] = {
        {"640 x 480 in single precision", pathElement(QStringLiteral("wide.png")), "1.3333334", 640, 480},
        {"portrait", pathElement(QStringLiteral("tall.png")), "0.75", 480, 640},
        {"SGI image in a folder", pathElement(QStringLiteral("sub/dot.rgb")), "1", 1, 1},
        {"path joined without normalising", pathElement(QStringLiteral("sub/../wide.rgb")), "2", 64, 32},
        {"no path", QStringLiteral("<Texture2D Name=\"t\"/>"), "1", 0, 0},
        {"empty path", pathElement(QString()), "1", 0, 0},
        {"missing file", pathElement(QStringLiteral("none.png")), "1", 0, 0},
        {"text in an image file", pathElement(QStringLiteral("text.png")), "1", 0, 0},
        {"empty file", pathElement(QStringLiteral("empty.png")), "1", 0, 0},
        {"truncated png", pathElement(QStringLiteral("half.png")), "1", 0, 0},
        {"png header only", pathElement(QStringLiteral("header.png")), "1", 0, 0},
        {"image without rows", pathElement(QStringLiteral("norows.rgb")), "1", 0, 0},
        // The SGI reader fills in what is missing; the header's size stands.
        {"truncated SGI pixels", pathElement(QStringLiteral("cut.rgb")), "2", 64, 32},
        {"unknown extension", pathElement(QStringLiteral("wide.nothing")), "1", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Texture2D> texture = makeTexture(dir, c.xml);
        ASSERT_NE(texture, nullptr);
        // Eight digits tell single from double precision: 640 / 480 prints as 1.3333334 from a
        // float but as 1.3333333 from a double.
        EXPECT_EQ(QString::number(double(texture->getAspectRatio()), 'g', 8), QString::fromLatin1(c.ratio));
        auto* object = dynamic_cast<osg::Texture2D*>(texture->getTextureAttribute());
        EXPECT_EQ(object != nullptr, c.width != 0);
        // The cast above also gives null for an attribute of another class, so this checks
        // separately that a failed load leaves no attribute at all.
        EXPECT_EQ(texture->getTextureAttribute() != nullptr, c.width != 0);
        if (!object)
            continue;
        ASSERT_NE(object->getImage(), nullptr);
        EXPECT_EQ(object->getImage()->s(), c.width);
        EXPECT_EQ(object->getImage()->t(), c.height);
        EXPECT_EQ(object->getImage()->getOrigin(), osg::Image::BOTTOM_LEFT);
        // With the hint off, OSG doesn't scale an image such as 640 x 480 to power-of-two sides.
        EXPECT_FALSE(object->getResizeNonPowerOfTwoHint());
    }
}

TEST(Texture2D, ReadsTheJoinedPathWithTheRegistrysOptions)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeSolidImage(dir.filePath(QStringLiteral("a.png")), 2, 2));
    osg::ref_ptr<RecordingImageReads> reads = new RecordingImageReads;
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options;
    // The reference keeps the earlier options alive while the registry holds the test's own, so
    // that they can be put back.
    osg::ref_ptr<osgDB::Options> previous = osgDB::Registry::instance()->getOptions();
    osgDB::Registry::instance()->setReadFileCallback(reads.get());
    osgDB::Registry::instance()->setOptions(options.get());
    // The constructor does the reading, so the callback and the options need to be in place only
    // around this line.
    std::unique_ptr<Texture2D> texture = makeTexture(dir, pathElement(QStringLiteral("./a.png")));
    // The registry is shared by the whole process. It is restored before the first assertion,
    // because a failing ASSERT leaves the test at once and would pass these settings on to later
    // tests.
    osgDB::Registry::instance()->setOptions(previous.get());
    osgDB::Registry::instance()->setReadFileCallback(nullptr);
    ASSERT_EQ(reads->names.size(), 1);
    // The base path and the element's path are joined with a slash, and the "./" is kept as
    // written.
    EXPECT_EQ(reads->names.first(), dir.path() + QStringLiteral("/./a.png"));
    EXPECT_EQ(reads->lastOptions, options.get());
    EXPECT_NE(texture->getTextureAttribute(), nullptr);
}

// A failed load keeps the texture object and ratio of the last good one; a
// good one replaces both.
TEST(Texture2D, LoadImageReplacesOnlyOnSuccess)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeSolidImage(dir.filePath(QStringLiteral("wide.png")), 640, 480));
    ASSERT_TRUE(writeSolidImage(dir.filePath(QStringLiteral("tall.png")), 480, 640));
    std::unique_ptr<Texture2D> texture = makeTexture(dir, pathElement(QStringLiteral("wide.png")));
    osg::StateAttribute* first = texture->getTextureAttribute();
    ASSERT_NE(first, nullptr);

    // Three ways to fail: an empty path, a missing file, and an extension no reader handles. They
    // run in a row on one texture, so the good state must survive all of them.
    for (const char* bad : {"", "none.png", "wide.nothing"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(texture->loadImage(QString::fromLatin1(bad)));
        // Comparing pointers shows that the very same object was kept, not an equal one built
        // anew.
        EXPECT_EQ(texture->getTextureAttribute(), first);
        EXPECT_EQ(QString::number(double(texture->getAspectRatio()), 'g', 8), QStringLiteral("1.3333334"));
    }
    EXPECT_TRUE(texture->loadImage(QStringLiteral("tall.png")));
    EXPECT_NE(texture->getTextureAttribute(), first);
    EXPECT_NE(texture->getTextureAttribute(), nullptr);
    // 480 / 640 is exactly 0.75, so the ratio now comes from the new image.
    EXPECT_FLOAT_EQ(texture->getAspectRatio(), 0.75f);

    // A still image has nothing to stop: a time-out leaves it shown.
    osg::StateAttribute* shown = texture->getTextureAttribute();
    // The call goes by name through the meta-object, so it returns true only if stopEvent is
    // invokable there.
    EXPECT_TRUE(QMetaObject::invokeMethod(texture.get(), "stopEvent"));
    EXPECT_EQ(texture->getTextureAttribute(), shown);
}

TEST(Texture2D, ElementBasics)
{
    QTemporaryDir dir;
    // Without a Path the element still takes its name and target mesh, and it has no texture
    // attribute.
    std::unique_ptr<Texture2D> texture =
        makeTexture(dir, QStringLiteral("<Texture2D Name=\"bricks\" TargetMesh=\"Wall Mesh\"/>"));
    EXPECT_EQ(texture->objectName(), QStringLiteral("bricks"));
    EXPECT_EQ(texture->getType(), QStringLiteral("Texture2D"));
    EXPECT_EQ(texture->getTypeDescendants(), QString());
    EXPECT_EQ(texture->getNode(), nullptr);
    EXPECT_EQ(texture->getTargetMesh(), QStringLiteral("Wall Mesh"));
    EXPECT_EQ(texture->getTextureAttribute(), nullptr);
    // A missing TargetMesh reads as an empty string; QString's comparison treats null and empty
    // alike.
    EXPECT_EQ(makeTexture(dir, QStringLiteral("<Texture2D/>"))->getTargetMesh(), QString());
}
