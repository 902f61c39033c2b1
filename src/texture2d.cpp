#include "texture2d.h"

#include "reading/readablefile.h"
#include "reading/readguard.h"
#include "scenelog.h"

#include <osg/ImageStream>
#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

namespace {

// A movie's name ends in an extension that no image reader takes (".avi",
// ".mp4"): the plain read could only fail, and osgDB would say so for every
// movie. A name that an image reader does take is still read as an image.
bool anImageReaderTakes(const QString& path)
{
    const std::string extension = osgDB::getLowerCaseFileExtension(path.toStdString());
    return !extension.empty() && osgDB::Registry::instance()->getReaderWriterForExtension(extension);
}

}  // namespace

Texture2D::Texture2D(QObject* parent, QString basePath, QDomElement element)
    : Texture(parent, basePath, element), aspectRatio(1.0f)
{
    const QString path = element.attribute(QStringLiteral("Path"));
    const bool still = type == QLatin1String("Texture2D");
    // A movie texture's plain read of its movie may well fail; it reports its
    // own movie read instead.
    if (!path.isEmpty() && (still || anImageReaderTakes(path)) && !loadImage(path) && still) {
        // A picture there but not decoded says why; the others as any file.
        if (!readProblem.isEmpty() && ReadableFile::check(filePath) == ReadableFile::Verdict::Readable)
            VELTRANE_SCENE_WARNING(findingsOf(this), element,
                                   QStringLiteral("image file \"%1\" is not used: %2").arg(path, readProblem));
        else
            VELTRANE_SCENE_UNREADABLE(findingsOf(this), element, QStringLiteral("image"), path, filePath);
    }
}

Texture2D::~Texture2D() = default;

osg::Node* Texture2D::getNode()
{
    return nullptr;
}

void Texture2D::stopPlayback() {}

float Texture2D::getAspectRatio()
{
    return aspectRatio;
}

osg::StateAttribute* Texture2D::getTextureAttribute()
{
    return texture.get();
}

bool Texture2D::loadImage(QString path)
{
    if (path.isEmpty())
        return false;
    filePath = joinPath(basePath, path);
    // The checks of every image read: the file may be read, its header claims
    // no more pixels than can be shown (its reader would allocate them all
    // first), and the reader reads the very file checked.
    image = ReadGuard::readImage(filePath, &readProblem);
    if (!image)
        return false;
    // Some readers hand back an image without pixels (an SGI file whose header
    // says zero rows, for one). It cannot be shown and has no ratio, so it counts
    // as a failed read. A stream may learn its size only once it plays; it is
    // kept, with the ratio left as it was.
    const bool empty = image->s() <= 0 || image->t() <= 0 || !image->data();
    if (empty && !dynamic_cast<osg::ImageStream*>(image.get())) {
        image = nullptr;
        return false;
    }
    if (!empty)
        aspectRatio = float(image->s()) / float(image->t());
    texture = new osg::Texture2D;
    texture->setResizeNonPowerOfTwoHint(false);
    // The image readers store stills bottom row first. A movie keeps the origin
    // its reader gives it (the project's reader delivers pictures top row
    // first), which tells the surfaces and meshes it is bound to to flip it.
    if (!dynamic_cast<osg::ImageStream*>(image.get()))
        image->setOrigin(osg::Image::BOTTOM_LEFT);
    texture->setImage(image.get());
    return true;
}
