/*
 * Admits, copies or builds particle effects. admit() counts the requests; the constructor tries a
 * copy first and builds an effect of its own only when that left no group, so getNode() has a
 * group to return either way. The count and the sprite image shared between effects are kept by
 * the running load, reached through loadContextOf(); without a load nothing is counted or shared.
 */
#include "particles.h"

#include "loadcontext.h"
#include "nodecopy.h"
#include "reading/readguard.h"
#include "scenelog.h"

#include <QMap>

#include <osg/BlendFunc>
#include <osg/Point>
#include <osg/PointSprite>
#include <osg/StateSet>
#include <osg/Texture2D>

// The effects are counted by the load that makes them: a 1.2 MB document of
// "<Particles/>" asked for 1.25 GB.
bool Particles::admit(QObject* scene, const QDomElement& element)
{
    LoadContext* load = loadContextOf(scene);
    if (!load)
        return true;
    LoadContext::ParticleEffects& effects = load->particleEffects;
    if (effects.asked < maxEffects) {
        ++effects.asked;
        return true;
    }
    // With maxEffects at 1024, the 1024th request raises the count from 1023 to 1024 and passes.
    // The 1025th finds 1024, warns and leaves 1025, so that later ones are refused without another
    // finding.
    if (effects.asked++ == maxEffects)
        VELTRANE_SCENE_WARNING(findingsOf(scene), element,
                               QStringLiteral("more than %1 particle effects; this one and those after it "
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
    // Null when no copy was asked for or copyNode() got none. The three nodes must exist before
    // buildEffect(), which only fills and links them.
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
    // Null for a node that is no group. Either way group holds a reference before copy drops its
    // own.
    group = copy->asGroup();
    if (!group) {
        group = new osg::Group;
        group->addChild(copy.get());
    }
}

void Particles::buildEffect(QDomElement element)
{
    // Only the presence of a name counts below: the children's content is not read, and a repeated
    // name just replaces the earlier entry.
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
        // Holds the reason when the file is turned down; empty together with a null image means
        // that it did not read.
        QString problem;
        // The load reads the sprite once for all its effects (a 128 x 128
        // picture is 64 KB per effect otherwise).
        LoadContext* load = loadContextOf(this);
        LoadContext::ParticleEffects* effects = load ? &load->particleEffects : nullptr;
        if (effects && effects->spriteRead && effects->spritePath == imagePath) {
            // Told with the first effect, if it did not load.
            osg::ref_ptr<osg::Image> shared;
            // Turns the load's non-owning pointer into a counted reference, held here until the
            // texture has its own.
            effects->sprite.lock(shared);
            sprite->setImage(shared.get());
        } else {
            sprite->setImage(ReadGuard::readImage(imagePath, &problem));
            if (effects) {
                // Noted even when the read gave no image, so that later effects neither read the
                // file again nor repeat the finding.
                effects->spriteRead = true;
                effects->spritePath = imagePath;
                effects->sprite = sprite->getImage();
            }
            if (!problem.isEmpty())
                VELTRANE_SCENE_WARNING(findingsOf(this), element,
                                       QStringLiteral("particle sprite file \"Images/smoke.rgb\" is not "
                                                      "used: %1")
                                           .arg(problem));
            else if (!sprite->getImage())
                VELTRANE_SCENE_UNREADABLE(findingsOf(this), element, QStringLiteral("particle sprite"),
                                          QStringLiteral("Images/smoke.rgb"), imagePath);
        }

        osg::StateSet* state = particleSystem->getOrCreateStateSet();
        state->setAttributeAndModes(blend.get(), osg::StateAttribute::ON);
        state->setTextureAttributeAndModes(0, sprite.get(), osg::StateAttribute::ON);
        state->setAttribute(new osg::Point(20.0f));
        // Spreads the texture over each point; without it a whole point would get a single texture
        // coordinate. It belongs on unit 0, where the sprite is bound.
        state->setTextureAttributeAndModes(0, new osg::PointSprite, osg::StateAttribute::ON);
        state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
        state->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
    }

    counter = new osgParticle::RandomRateCounter;
    // The range is in particles per second: a frame of 0.02 s makes about 4 to 10.
    if (!children.contains(QStringLiteral("RandomRateCounter")))
        counter->setRateRange(200, 500);

    emitter = new osgParticle::ModularEmitter;
    emitter->setParticleSystem(particleSystem.get());
    emitter->setCounter(counter.get());

    // No operator is added, so particles keep the velocity the emitter gave them.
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
