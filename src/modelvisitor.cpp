#include "modelvisitor.h"

#include "texture.h"

#include <osg/Drawable>
#include <osg/Geode>
#include <osg/StateSet>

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
        for (Texture* texture : qAsConst(textures)) {
            if (!takes(texture->getTargetMesh(), name))
                continue;
            drawable->getOrCreateStateSet()->setTextureAttributeAndModes(
                unit, texture->getTextureAttribute(), osg::StateAttribute::ON);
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
