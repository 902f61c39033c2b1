#include "particles.h"

#include "nodecopy.h"
#include "scenelog.h"

#include <QMap>

#include <osg/BlendFunc>
#include <osg/Point>
#include <osg/PointSprite>
#include <osg/StateSet>
#include <osg/Texture2D>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

Particles::Particles(QObject* parent, QString basePath, QDomElement element)
    : OSGElement(parent, element), basePath(basePath)
{
    typeDescendants = QStringLiteral("None");
    if (copyEnabled)
        copyNode();
    if (!group) {
        transform = new osg::MatrixTransform;
        geode = new osg::Geode;
        group = new osg::Group;
        buildEffect(element);
    }
    setObjectName(element.attribute(QStringLiteral("Name")));
}

// The references go in reverse order of declaration.
Particles::~Particles()
{
    basePath.clear();
    updater = nullptr;
    program = nullptr;
    emitter = nullptr;
    counter = nullptr;
    particleSystem = nullptr;
    geode = nullptr;
    group = nullptr;
    transform = nullptr;
}

osg::Node* Particles::getNode()
{
    return group.get();
}

void Particles::copyNode()
{
    osg::ref_ptr<osg::Node> copy = NodeCopy::of(copySource, copyOption, this);
    if (!copy)
        return;
    group = copy->asGroup();
    if (!group) {
        group = new osg::Group;
        group->addChild(copy.get());
    }
}

void Particles::buildEffect(QDomElement element)
{
    QMap<QString, QDomElement> children;
    for (QDomNode node = element.firstChild(); !node.isNull(); node = node.nextSibling())
        children.insert(node.nodeName(), node.toElement());

    particleSystem = new osgParticle::ParticleSystem;
    if (!children.contains(QStringLiteral("ParticleSystem"))) {
        particleSystem->getDefaultParticleTemplate().setShape(osgParticle::Particle::POINT);

        osg::ref_ptr<osg::BlendFunc> blend = new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        osg::ref_ptr<osg::Texture2D> sprite = new osg::Texture2D;
        const QString imagePath = basePath + QStringLiteral("/Images/smoke.rgb");
        sprite->setImage(
            osgDB::readRefImageFile(imagePath.toStdString(), osgDB::Registry::instance()->getOptions()));
        if (!sprite->getImage())
            VELTRANE_SCENE_UNREADABLE(element, QStringLiteral("particle sprite"),
                                      QStringLiteral("Images/smoke.rgb"), imagePath);

        osg::StateSet* state = particleSystem->getOrCreateStateSet();
        state->setAttributeAndModes(blend.get(), osg::StateAttribute::ON);
        state->setTextureAttributeAndModes(0, sprite.get(), osg::StateAttribute::ON);
        state->setAttribute(new osg::Point(20.0f));
        state->setTextureAttributeAndModes(0, new osg::PointSprite, osg::StateAttribute::ON);
        state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
        state->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
    }

    counter = new osgParticle::RandomRateCounter;
    if (!children.contains(QStringLiteral("RandomRateCounter")))
        counter->setRateRange(200, 500);

    emitter = new osgParticle::ModularEmitter;
    emitter->setParticleSystem(particleSystem.get());
    emitter->setCounter(counter.get());

    program = new osgParticle::ModularProgram;
    program->setParticleSystem(particleSystem.get());

    geode->addDrawable(particleSystem.get());
    transform->addChild(emitter.get());
    transform->addChild(program.get());
    transform->addChild(geode.get());

    updater = new osgParticle::ParticleSystemUpdater;
    updater->addParticleSystem(particleSystem.get());

    group->addChild(updater.get());
    group->addChild(transform.get());
}
