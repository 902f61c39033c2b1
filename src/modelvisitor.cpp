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

// Model files share state sets between drawables (optimised graphs, most
// exporters): a texture set on a shared one would show on every mesh that uses
// it. The copy shares the attributes it holds, as the original did.
osg::StateSet* ModelVisitor::ownStateSet(osg::Drawable& drawable)
{
    osg::StateSet* state = drawable.getStateSet();
    if (!state || state->getNumParents() <= 1)
        return drawable.getOrCreateStateSet();
    osg::ref_ptr<osg::StateSet> own = new osg::StateSet(*state, osg::CopyOp::SHALLOW_COPY);
    drawable.setStateSet(own.get());
    return own.get();
}

namespace {

// The names of every geode's drawables, and of the nodes on the way to it.
class NameSurvey : public osg::NodeVisitor {
public:
    NameSurvey() : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN) {}

    void apply(osg::Geode& geode) override
    {
        for (unsigned i = 0; i < geode.getNumDrawables(); ++i) {
            if (const osg::Drawable* drawable = geode.getDrawable(i))
                addOnce(drawables, QString::fromStdString(drawable->getName()));
        }
        for (const osg::Node* node : getNodePath())
            addOnce(nodes, QString::fromStdString(node->getName()));
    }

    QStringList drawables;  // "" among them when one has no name
    QStringList nodes;

private:
    static void addOnce(QStringList& list, const QString& name)
    {
        if (!list.contains(name))
            list.append(name);
    }
};

}  // namespace

ModelVisitor::ModelVisitor(QObject* parent, QVector<Texture*> textures)
    : QObject(parent), osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN), textures(textures)
{
}

void ModelVisitor::survey(osg::Node& root)
{
    surveyed = true;
    NameSurvey survey;
    root.accept(survey);
    drawableNames = QSet<QString>(survey.drawables.begin(), survey.drawables.end());
    for (const QString& name : qAsConst(survey.drawables)) {
        if (!name.isEmpty())
            names.append(name);
    }
    for (const QString& name : qAsConst(survey.nodes)) {
        if (!name.isEmpty() && !names.contains(name))
            names.append(name);
    }
}

bool ModelVisitor::takes(const QString& target, const QString& drawable) const
{
    if (target == drawable)
        return true;
    if (target.isEmpty() || drawableNames.contains(target))
        return false;
    for (const osg::Node* node : getNodePath()) {
        if (QString::fromStdString(node->getName()) == target)
            return true;
    }
    return false;
}

void ModelVisitor::apply(osg::Geode& geode)
{
    if (!surveyed)
        survey(*getNodePath().front());
    for (unsigned i = 0; i < geode.getNumDrawables(); ++i) {
        osg::Drawable* drawable = geode.getDrawable(i);
        if (!drawable)
            continue;
        const QString name = QString::fromStdString(drawable->getName());
        unsigned unit = 0;
        osg::StateSet* state = nullptr;
        for (Texture* texture : qAsConst(textures)) {
            if (!takes(texture->getTargetMesh(), name))
                continue;
            if (!state)
                state = ownStateSet(*drawable);
            state->setTextureAttributeAndModes(unit, texture->getTextureAttribute(), osg::StateAttribute::ON);
            setRowFlip(state, unit, texture->showsTopRowFirst());
            taken.insert(texture);
            ++unit;
        }
    }
}

QVector<Texture*> ModelVisitor::unmatched() const
{
    QVector<Texture*> left;
    for (Texture* texture : textures) {
        if (!taken.contains(texture))
            left.append(texture);
    }
    return left;
}

QStringList ModelVisitor::meshNames() const
{
    return names;
}
