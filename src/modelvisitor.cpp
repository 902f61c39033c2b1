#include "modelvisitor.h"

#include "texture.h"

#include <osg/Drawable>
#include <osg/Geode>
#include <osg/StateSet>
#include <osg/TexMat>

namespace {

// Marks the texture matrices this visitor sets, so that a second visit of a
// state set (a shallow copy of a model shares its source's) neither flips a
// flipped unit back nor keeps a flip that a still picture does not want.
const char* const flipName = "veltrane: top row first";

}  // namespace

// A mesh's coordinates are laid out for pictures stored bottom row first; a
// movie's is stored top row first, so its unit flips t, after the mesh's own
// texture matrix if it has one. That one is kept as the flip's user data, and
// put back when a still picture takes the unit.
void ModelVisitor::setRowFlip(osg::StateSet* state, unsigned unit, bool flip)
{
    auto* current = dynamic_cast<osg::TexMat*>(state->getTextureAttribute(unit, osg::StateAttribute::TEXMAT));
    const bool flipped = current && current->getName() == flipName;
    if (flip == flipped)
        return;
    if (!flip) {
        auto* own = dynamic_cast<osg::TexMat*>(current->getUserData());
        if (own)
            state->setTextureAttribute(unit, own);
        else
            state->removeTextureAttribute(unit, osg::StateAttribute::TEXMAT);
        return;
    }
    const osg::Matrixd rows = osg::Matrixd::scale(1.0, -1.0, 1.0) * osg::Matrixd::translate(0.0, 1.0, 0.0);
    osg::ref_ptr<osg::TexMat> flipMatrix = new osg::TexMat(current ? current->getMatrix() * rows : rows);
    flipMatrix->setName(flipName);
    if (current)
        flipMatrix->setUserData(current);
    state->setTextureAttribute(unit, flipMatrix.get());
}

ModelVisitor::ModelVisitor(QObject* parent, QVector<Texture*> textures)
    : QObject(parent), osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN), textures(textures)
{
}

void ModelVisitor::apply(osg::Geode& geode)
{
    for (unsigned i = 0; i < geode.getNumDrawables(); ++i) {
        osg::Drawable* drawable = geode.getDrawable(i);
        if (!drawable)
            continue;
        const QString name = QString::fromStdString(drawable->getName());
        unsigned unit = 0;
        for (Texture* texture : qAsConst(textures)) {
            if (texture->getTargetMesh() != name)
                continue;
            osg::StateSet* state = drawable->getOrCreateStateSet();
            state->setTextureAttributeAndModes(unit, texture->getTextureAttribute(), osg::StateAttribute::ON);
            setRowFlip(state, unit, texture->showsTopRowFirst());
            ++unit;
        }
    }
}
