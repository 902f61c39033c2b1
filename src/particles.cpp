#include "particles.h"

#include "nodecopy.h"
#include "readguard.h"
#include "scenelog.h"

#include <QMap>
#include <QPointer>

#include <osg/BlendFunc>
#include <osg/observer_ptr>
#include <osg/Point>
#include <osg/PointSprite>
#include <osg/StateSet>
#include <osg/Texture2D>

namespace {

// The effects of the scene being loaded on this thread. Every effect is about
// 13 KB of OpenSceneGraph objects for twelve bytes of document ("<Particles/>"):
// a 1.2 MB document of them asked for 1.25 GB. A scene gets maxEffects. The
// sprite is read once per scene and shared (a 128 x 128 picture is 64 KB per
// effect otherwise).
struct SceneEffects {
    QPointer<QObject> scene;  // the scene counted; null once it is gone
    int effects = 0;
    bool spriteRead = false;
    QString spritePath;
    osg::observer_ptr<osg::Image> sprite;  // held by the effects that use it
};

thread_local SceneEffects sceneEffects;

SceneEffects& effectsOf(QObject* scene)
{
    if (sceneEffects.scene.isNull() || sceneEffects.scene != scene)
        sceneEffects = SceneEffects{QPointer<QObject>(scene), 0, false, QString(), nullptr};
    return sceneEffects;
}

}  // namespace

bool Particles::admit(QObject* scene, const QDomElement& element)
{
    SceneEffects& effects = effectsOf(scene);
    if (effects.effects < maxEffects) {
        ++effects.effects;
        return true;
    }
    if (effects.effects++ == maxEffects)
        VELTRANE_SCENE_WARNING(element, QStringLiteral("more than %1 particle effects; this one and those after it "
                                                       "are left out")
                                            .arg(maxEffects));
    return false;
}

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
        // Read with the checks of every image: the scene's folder may hold a
        // pipe or a picture claiming gigabytes under this name.
        const QString imagePath = joinPath(basePath, QStringLiteral("Images/smoke.rgb"));
        QString problem;
        SceneEffects* effects = parent() ? &effectsOf(parent()) : nullptr;
        if (effects && effects->spriteRead && effects->spritePath == imagePath) {
            // Told with the first effect, if it did not load.
            osg::ref_ptr<osg::Image> shared;
            effects->sprite.lock(shared);
            sprite->setImage(shared.get());
        } else {
            sprite->setImage(ReadGuard::readImage(imagePath, &problem));
            if (effects) {
                effects->spriteRead = true;
                effects->spritePath = imagePath;
                effects->sprite = sprite->getImage();
            }
            if (!problem.isEmpty())
                VELTRANE_SCENE_WARNING(element, QStringLiteral("particle sprite file \"Images/smoke.rgb\" is not "
                                                               "used: %1").arg(problem));
            else if (!sprite->getImage())
                VELTRANE_SCENE_UNREADABLE(element, QStringLiteral("particle sprite"),
                                          QStringLiteral("Images/smoke.rgb"), imagePath);
        }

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
