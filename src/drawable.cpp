/*
 * Fills the texture list while the element is being constructed and later puts it on a drawable,
 * where a texture's place in the list is its texture unit.
 */
#include "drawable.h"

#include "texture.h"
#include "texture2d.h"
#include "videotexture.h"

#include <osg/Drawable>
#include <osg/StateSet>

Drawable::Drawable(QObject* parent, QString basePath, QDomElement element)
    : OSGControlLayout(parent, basePath, element)
{
    // Several blocks add to the same list: two textures in the first and one in the second take
    // units 0, 1 and 2.
    for (QDomNode node = element.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (isOwnProperty(node, QStringLiteral("Textures")))
            readTextures(node.toElement());
    }
}

void Drawable::readTextures(QDomElement block)
{
    for (QDomNode node = block.firstChild(); !node.isNull(); node = node.nextSibling()) {
        // Other tags are left out; the checker tells authors (SceneChecker).
        const QDomElement child = node.toElement();
        // Text and comments give a null element with an empty tag, which falls through to the last
        // branch.
        const QString tag = child.tagName();
        if (tag == QLatin1String("VideoTexture"))
            textures.append(new VideoTexture(this, basePath, child));
        else if (tag == QLatin1String("Texture2D"))
            textures.append(new Texture2D(this, basePath, child));
        else
            continue;
        // Reached only after an append, so the line stays at its texture's index.
        textureLines.append(child.lineNumber());
    }
}

void Drawable::applyTextures(osg::Drawable* target)
{
    if (!target)
        return;
    osg::StateSet* state = target->getOrCreateStateSet();
    for (int i = 0; i < textures.size(); ++i)
        state->setTextureAttributeAndModes(unsigned(i), textures.at(i)->getTextureAttribute(),
                                           osg::StateAttribute::ON);
}
