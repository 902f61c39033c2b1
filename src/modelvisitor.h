#pragma once

#include "nodecallbackinterface.h"

#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVector>

#include <osg/NodeVisitor>

class Texture;

namespace osg {
class Drawable;
class StateSet;
}

/// Binds a model's textures to its mesh drawables by name: every drawable of
/// every geode it reaches gets, on units 0, 1, 2 ..., the textures whose target
/// mesh it takes, in list order. A matching texture without an image still
/// takes its unit, which then stays empty.
///
/// A drawable whose state set other drawables or nodes share gets a copy of its
/// own before it takes a texture, so that the texture stays on that mesh.
///
/// A drawable takes a texture whose target mesh is its own name. When no
/// drawable of the graph bears that name, the drawables below a node that bears
/// it take it instead: some readers name the node that holds the geometry (the
/// OBJ reader names the geode after the object and leaves the geometry
/// unnamed). An empty target mesh is taken by the drawables without a name
/// only. A picture stored top row first (a movie) gets a texture matrix on
/// its unit that flips t.
///
/// Used on the stack or through an osg::ref_ptr for one accept() call; the
/// textures are not owned.
class ModelVisitor : public QObject, public osg::NodeVisitor {
    Q_OBJECT
    Q_INTERFACES(osg::NodeVisitor)
public:
    ModelVisitor(QObject* parent, QVector<Texture*> textures);

    void apply(osg::Geode& geode) override;

    /// After the visit: the textures that no drawable took, in list order.
    QVector<Texture*> unmatched() const;
    /// After the visit: the names a target mesh can take in the graph, each
    /// once, the drawables' first and then the nodes' above them.
    QStringList meshNames() const;

private:
    // Learns which names the graph's drawables and the nodes above them bear,
    // at the visit's first geode.
    void survey(osg::Node& root);
    bool takes(const QString& target, const QString& drawable) const;
    static void setRowFlip(osg::StateSet* state, unsigned unit, bool flip);
    // The drawable's state set, made or copied so that it has no other users.
    static osg::StateSet* ownStateSet(osg::Drawable& drawable);

    QVector<Texture*> textures;  // not owned
    bool surveyed = false;
    QSet<QString> drawableNames;
    QStringList names;  // drawables' names, then the nodes', as meshNames() gives them
    QSet<Texture*> taken;
};
