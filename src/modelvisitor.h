#pragma once

#include "nodecallbackinterface.h"

#include <QObject>
#include <QVector>

#include <osg/NodeVisitor>

class Texture;

namespace osg {
class StateSet;
}

/// Binds a model's textures to its mesh drawables by name: every drawable of
/// every geode it reaches gets, on units 0, 1, 2 ..., the textures whose target
/// mesh equals the drawable's name, in list order. A matching texture without an
/// image still takes its unit, which then stays empty. A picture stored top row
/// first (a movie) gets a texture matrix on its unit that flips t.
///
/// Used on the stack or through an osg::ref_ptr for one accept() call; the
/// textures are not owned.
class ModelVisitor : public QObject, public osg::NodeVisitor {
    Q_OBJECT
    Q_INTERFACES(osg::NodeVisitor)
public:
    ModelVisitor(QObject* parent, QVector<Texture*> textures);

    void apply(osg::Geode& geode) override;

private:
    static void setRowFlip(osg::StateSet* state, unsigned unit, bool flip);

    QVector<Texture*> textures;  // not owned
};
