#pragma once

// The static scene of the viewer measurements: the showroom without anything
// that moves or sounds (its smoke, its movie, the windmill's animation, its
// sound) and without the script that drives those, so that neither the
// library nor the viewer has a reason to open FFmpeg, a sound output or a
// movie reader. Needs QtXml.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace staticscene {

/// Copies the files below `from` to `to`, keeping their folders.
inline bool copyFolder(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(file);
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (!QFile::copy(file, target))
            return false;
    }
    return true;
}

/// Takes out every element with one of `tags`, wherever it is.
inline void removeElements(QDomElement element, const QStringList& tags)
{
    QDomElement child = element.firstChildElement();
    while (!child.isNull()) {
        const QDomElement next = child.nextSiblingElement();
        if (tags.contains(child.tagName()))
            element.removeChild(child);
        else
            removeElements(child, tags);
        child = next;
    }
}

/// The showroom document `showroom` as the static scene (to be written beside
/// it, as it names its files relative to its folder); empty when it does not
/// parse.
inline QByteArray fromShowroom(const QByteArray& showroom)
{
    QDomDocument document;
    if (!document.setContent(showroom))
        return QByteArray();
    removeElements(
        document.documentElement(),
        {QStringLiteral("Particles"), QStringLiteral("VideoTexture"), QStringLiteral("Model.Animation"),
         QStringLiteral("AudioPlayer"), QStringLiteral("OSGStructure.Scripts")});
    // A surface stretched to the movie it no longer has is left as it is.
    const QDomNodeList surfaces = document.elementsByTagName(QStringLiteral("ImageSurface"));
    for (int i = 0; i < surfaces.size(); ++i) {
        QDomElement surface = surfaces.at(i).toElement();
        if (surface.firstChildElement(QStringLiteral("ImageSurface.Textures")).firstChildElement().isNull())
            surface.removeAttribute(QStringLiteral("Stretch"));
    }
    return document.toByteArray();
}

}  // namespace staticscene
