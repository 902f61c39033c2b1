#pragma once

#include "osgelement.h"

#include <osg/Geode>
#include <osg/Group>
#include <osg/MatrixTransform>
#include <osg/ref_ptr>
#include <osgParticle/ModularEmitter>
#include <osgParticle/ModularProgram>
#include <osgParticle/ParticleSystem>
#include <osgParticle/ParticleSystemUpdater>
#include <osgParticle/RandomRateCounter>

/// A ready-made particle effect: a stream of blended, textured point sprites
/// (the image Images/smoke.rgb of the scene folder) emitted from the local
/// origin. A "ParticleSystem" child keeps the toolkit's default look, a
/// "RandomRateCounter" child its default rate of one particle per second.
///
/// A scene has at most maxEffects of them (see admit()); their sprite image is
/// read once per scene.
///
/// The node is a group holding the updater and an identity transform with
/// emitter, program and the geode of the particle system, in that order. All
/// parts are held by osg::ref_ptr (and by the graph, which may keep the effect
/// running after the element is gone).
class Particles : public OSGElement {
    Q_OBJECT
public:
    /// Particles elements one scene may have.
    static constexpr int maxEffects = 1024;

    /// Counts `element` against `scene`'s maxEffects: false, with one finding
    /// for the scene, once they are used up. The factory makes no element for
    /// an element refused here (as for a tag outside the vocabulary): each
    /// costs about 13 KB of OpenSceneGraph objects for twelve bytes of
    /// document, and even without an effect an element costs some 60 times
    /// its "<Particles/>".
    static bool admit(QObject* scene, const QDomElement& element);

    Particles(QObject* parent, QString basePath, QDomElement element);
    ~Particles() override;

    /// The effect's group (for a copy, the copied node's). Owned by the element
    /// (and the graph).
    osg::Node* getNode() override;
    /// Called instead of building the effect for a "Copy": the source's node
    /// copied as asked (see NodeCopy), in a new group when it is no group; a
    /// deep copy of an effect is an effect of its own. A source without a node,
    /// or a copy beyond the load's bound, gives a new effect, as a copy request
    /// that names nobody does. Only `group` is set for a copy.
    virtual void copyNode();

private:
    void buildEffect(QDomElement element);

    osg::ref_ptr<osg::MatrixTransform> transform;
    osg::ref_ptr<osg::Group> group;
    osg::ref_ptr<osg::Geode> geode;
    osg::ref_ptr<osgParticle::ParticleSystem> particleSystem;
    osg::ref_ptr<osgParticle::RandomRateCounter> counter;
    osg::ref_ptr<osgParticle::ModularEmitter> emitter;
    osg::ref_ptr<osgParticle::ModularProgram> program;
    osg::ref_ptr<osgParticle::ParticleSystemUpdater> updater;
    QString basePath;
};
