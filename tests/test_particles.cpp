// The particle effect: its graph, its state set, the two switches of its look,
// and the sprite image.

#include "mediafixtures.h"
#include "osgscene.h"
#include "particles.h"
#include "testsupport.h"

#include <osg/BlendFunc>
#include <osg/Point>
#include <osg/PointSprite>
#include <osg/Texture2D>

#include <gtest/gtest.h>

using namespace testsupport;
using namespace mediafixtures;

namespace {

// The parts of one effect, taken from its graph.
struct Effect {
    // The pointers are borrowed: the graph owns the nodes, so an Effect can be used only while
    // something else keeps that graph alive. A part that isn't found stays null.
    osg::Group* group = nullptr;
    osgParticle::ParticleSystemUpdater* updater = nullptr;
    osg::MatrixTransform* transform = nullptr;
    osgParticle::ModularEmitter* emitter = nullptr;
    osgParticle::ModularProgram* program = nullptr;
    osg::Geode* geode = nullptr;
    osgParticle::ParticleSystem* system = nullptr;

    // Walks down from the element's node and returns at the first level whose child count differs,
    // leaving the parts below it null. A wrong graph therefore shows up as complete() being false
    // instead of as a crash in the walk.
    explicit Effect(osg::Node* node)
    {
        group = node ? node->asGroup() : nullptr;
        if (!group || group->getNumChildren() != 2)
            return;
        // Parts are taken by position, so the order of the children is tested too: a node of
        // another type in a slot makes the dynamic_cast give null. The updater comes first, then
        // the transform with emitter, program and geode.
        updater = dynamic_cast<osgParticle::ParticleSystemUpdater*>(group->getChild(0));
        transform = dynamic_cast<osg::MatrixTransform*>(group->getChild(1));
        if (!transform || transform->getNumChildren() != 3)
            return;
        emitter = dynamic_cast<osgParticle::ModularEmitter*>(transform->getChild(0));
        program = dynamic_cast<osgParticle::ModularProgram*>(transform->getChild(1));
        geode = transform->getChild(2)->asGeode();
        // The drawable is read only when it is the geode's single one, so a second drawable also
        // leaves system null.
        if (geode && geode->getNumDrawables() == 1)
            system = dynamic_cast<osgParticle::ParticleSystem*>(geode->getDrawable(0));
    }
    // The group needs no check of its own, since updater can be set only after a group with two
    // children was found.
    bool complete() const { return updater && transform && emitter && program && geode && system; }
};

// One scene in a temporary folder of its own. Members are destroyed in reverse order, so the scene
// goes before the folder it was loaded from is removed.
struct Loaded {
    QTemporaryDir dir;
    ScenePtr scene;
    Particles* particles = nullptr;
    // The scene file is written into dir, so files a test wants beside it must be put there before
    // this call. particles is null when no Particles element bears the name.
    void load(const QByteArray& body, const char* name = "p")
    {
        scene = testsupport::load(writeFile(dir, QStringLiteral("scene.xml"), sceneDocument(body)));
        particles = impl(scene.get())->findChild<Particles*>(QString::fromLatin1(name));
    }
};

// Needs an effect whose emitter was found, so call it after checking complete(). The result is
// null when the emitter has a counter of another type.
const osgParticle::RandomRateCounter* counterOf(const Effect& e)
{
    return dynamic_cast<const osgParticle::RandomRateCounter*>(e.emitter->getCounter());
}

}  // namespace

TEST(Particles, GraphInChildOrder)
{
    Loaded l;
    l.load("<Particles Name=\"p\"/>");
    ASSERT_NE(l.particles, nullptr);
    EXPECT_EQ(l.particles->getType(), QStringLiteral("Particles"));
    EXPECT_EQ(l.particles->getTypeDescendants(), QStringLiteral("None"));
    Effect e(l.particles->getNode());
    ASSERT_TRUE(e.complete());
    EXPECT_STREQ(e.group->className(), "Group");
    EXPECT_TRUE(e.transform->getMatrix().isIdentity());
    ASSERT_EQ(e.updater->getNumParticleSystems(), 1u);
    EXPECT_EQ(e.updater->getParticleSystem(0), e.system);
    EXPECT_EQ(e.emitter->getParticleSystem(), e.system);
    EXPECT_EQ(e.program->getParticleSystem(), e.system);
    EXPECT_EQ(e.program->numOperators(), 0);
    EXPECT_NE(counterOf(e), nullptr);
    // The effect's group is itself the root's child, with no node in between.
    EXPECT_EQ(l.scene->getRootGroup()->getChild(0), e.group);
}

TEST(Particles, SmokeLookByDefault)
{
    Loaded l;
    // The nested Group is there for the last check: the root must still have one child, the
    // effect.
    l.load("<Particles Name=\"p\"><Group Name=\"inside\"/></Particles>");
    Effect e(l.particles->getNode());
    ASSERT_TRUE(e.complete());
    EXPECT_EQ(e.system->getDefaultParticleTemplate().getShape(), osgParticle::Particle::POINT);
    EXPECT_FLOAT_EQ(counterOf(e)->getRateRange().minimum, 200.0f);
    EXPECT_FLOAT_EQ(counterOf(e)->getRateRange().maximum, 500.0f);

    const osg::StateSet* state = e.system->getStateSet();
    ASSERT_NE(state, nullptr);
    const auto* blend = dynamic_cast<const osg::BlendFunc*>(state->getAttribute(osg::StateAttribute::BLENDFUNC));
    ASSERT_NE(blend, nullptr);
    EXPECT_EQ(blend->getSource(), GLenum(GL_SRC_ALPHA));
    EXPECT_EQ(blend->getDestination(), GLenum(GL_ONE_MINUS_SRC_ALPHA));
    EXPECT_EQ(state->getMode(GL_BLEND), osg::StateAttribute::ON);
    EXPECT_NE(dynamic_cast<const osg::Texture2D*>(state->getTextureAttribute(0, osg::StateAttribute::TEXTURE)),
              nullptr);
    EXPECT_EQ(state->getTextureMode(0, GL_TEXTURE_2D), osg::StateAttribute::ON);
    const auto* point = dynamic_cast<const osg::Point*>(state->getAttribute(osg::StateAttribute::POINT));
    ASSERT_NE(point, nullptr);
    EXPECT_FLOAT_EQ(point->getSize(), 20.0f);
    // OpenSceneGraph keeps point sprites as a texture attribute, hence the lookup on unit 0, the
    // unit the texture is on, whereas osg::Point above is an ordinary attribute.
    EXPECT_NE(dynamic_cast<const osg::PointSprite*>(state->getTextureAttribute(0, osg::StateAttribute::POINTSPRITE)),
              nullptr);
    EXPECT_EQ(state->getMode(GL_POINT_SPRITE_ARB), osg::StateAttribute::ON);  // a plain mode to OpenSceneGraph
    EXPECT_EQ(state->getMode(GL_LIGHTING), osg::StateAttribute::OFF);
    EXPECT_EQ(state->getRenderingHint(), int(osg::StateSet::TRANSPARENT_BIN));
    // Nothing under the element is a scene child.
    EXPECT_EQ(l.scene->getRootGroup()->getNumChildren(), 1u);
}

TEST(Particles, ChildElementsSwitchPartsOfTheLookOff)
{
    // The expected shape without the smoke look is read from a fresh particle system, so the test
    // follows the library's default instead of repeating it.
    const osg::ref_ptr<osgParticle::ParticleSystem> defaults = new osgParticle::ParticleSystem;
    // The two switches are independent: smoke stands for both the state set and the POINT shape,
    // the rates for the counter alone. "both" thus expects no state set and a rate of 1 to 1.
    const struct {
        const char* name;
        QByteArray children;
        bool smoke;
        float minRate, maxRate;
    } cases[] = {
        {"plain particle system", "<ParticleSystem/>", false, 200, 500},
        {"two particle systems act as one", "<ParticleSystem Shape=\"QUAD\"/><ParticleSystem/>", false, 200, 500},
        {"default counter, its attributes unread", "<RandomRateCounter Min=\"10\" Max=\"20\"/>", true, 1, 1},
        {"both", "<RandomRateCounter/><ParticleSystem/>", false, 1, 1},
        {"other children do nothing", "<Emitter/><particlesystem/><!-- c -->", true, 200, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l;
        l.load("<Particles Name=\"p\">" + c.children + "</Particles>");
        Effect e(l.particles->getNode());
        ASSERT_TRUE(e.complete());
        EXPECT_FLOAT_EQ(counterOf(e)->getRateRange().minimum, c.minRate);
        EXPECT_FLOAT_EQ(counterOf(e)->getRateRange().maximum, c.maxRate);
        // Without the smoke look there must be no state set at all, not merely an empty one.
        EXPECT_EQ(e.system->getStateSet() != nullptr, c.smoke);
        EXPECT_EQ(e.system->getDefaultParticleTemplate().getShape(),
                  c.smoke ? osgParticle::Particle::POINT : defaults->getDefaultParticleTemplate().getShape());
    }
}

TEST(Particles, SpriteImageComesFromTheSceneFolder)
{
    const struct {
        const char* name;
        bool writeImage;
        bool corrupt;
    } cases[] = {
        {"SGI image present", true, false},
        {"missing image", false, false},
        {"unreadable image", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l;
        if (c.writeImage) {
            ASSERT_TRUE(writeSolidImage(l.dir.filePath(QStringLiteral("Images/smoke.rgb")), 16, 8));
        }
        // Overwrites the valid image written just above at the same path, so this has to follow
        // that write and precede the load.
        if (c.corrupt)
            writeFile(l.dir, QStringLiteral("Images/smoke.rgb"), "garbage");
        l.load("<Particles Name=\"p\"/>");
        Effect e(l.particles->getNode());
        ASSERT_TRUE(e.complete());
        const auto* sprite =
            dynamic_cast<const osg::Texture2D*>(e.system->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
        ASSERT_NE(sprite, nullptr);
        // True for the first case only: the second has no file, and in the third true && !true
        // gives false.
        const bool readable = c.writeImage && !c.corrupt;
        // The texture is expected in all three cases; only its image may be missing. The check is
        // fatal on a mismatch because the size checks below dereference the image.
        ASSERT_EQ(sprite->getImage() != nullptr, readable);
        if (readable) {
            EXPECT_EQ(sprite->getImage()->s(), 16);
            EXPECT_EQ(sprite->getImage()->t(), 8);
        }
    }
}

// A shallow copy of an effect shares the source's parts; a deep one is an
// effect of its own, whose emitter, program and updater work on the particle
// system its geode draws.
TEST(Particles, ACopyIsTheSourcesEffectOrAnEffectOfItsOwn)
{
    for (const char* option : {"SHALLOW_COPY", "DEEP_COPY_ALL"}) {
        SCOPED_TRACE(option);
        // Converted to std::string so that the text is compared; == on two char pointers would
        // compare addresses.
        const bool deep = std::string(option) == "DEEP_COPY_ALL";
        Loaded l;
        l.load(QByteArray("<Particles Name=\"src\"/><Particles Name=\"p\" Copy=\"{Name=src, Option=") + option +
               "}\"/>");
        ASSERT_NE(l.particles, nullptr);
        Particles* source = impl(l.scene.get())->findChild<Particles*>(QStringLiteral("src"));
        ASSERT_NE(source, nullptr);
        Effect original(source->getNode());
        Effect copy(l.particles->getNode());
        ASSERT_TRUE(original.complete());
        ASSERT_TRUE(copy.complete());
        // Even a shallow copy has a top group of its own; the sharing begins with the parts below
        // it.
        EXPECT_NE(copy.group, original.group);
        // For SHALLOW_COPY deep is false, so the systems must be the same object; for
        // DEEP_COPY_ALL they must differ.
        EXPECT_EQ(copy.system == original.system, !deep);
        EXPECT_EQ(copy.emitter == original.emitter, !deep);
        EXPECT_EQ(copy.emitter->getParticleSystem(), copy.system);
        EXPECT_EQ(copy.program->getParticleSystem(), copy.system);
        ASSERT_EQ(copy.updater->getNumParticleSystems(), 1u);
        EXPECT_EQ(copy.updater->getParticleSystem(0), copy.system);
        // The source's effect is left as it was.
        EXPECT_EQ(original.emitter->getParticleSystem(), original.system);
        EXPECT_EQ(original.updater->getParticleSystem(0), original.system);
        // Source and copy each add one child to the root.
        EXPECT_EQ(l.scene->getRootGroup()->getNumChildren(), 2u);
    }
}

TEST(Particles, GraphOutlivesTheElement)
{
    Loaded l;
    l.load("<Particles Name=\"p\"/>");
    // This reference has to be taken before the scene is reset, as it is what keeps the graph
    // alive afterwards.
    osg::ref_ptr<osg::Group> root = l.scene->getRootGroup();
    Effect e(l.particles->getNode());
    ASSERT_TRUE(e.complete());
    // Holding the system keeps its address from being reused, so the pointer comparison at the end
    // proves it is the same object.
    osg::ref_ptr<osgParticle::ParticleSystem> system = e.system;
    // The element goes with its scene, so from here on l.particles must not be used and the effect
    // is read again through the root.
    l.scene.reset();
    Effect after(root->getChild(0));
    EXPECT_TRUE(after.complete());
    EXPECT_EQ(after.system, system.get());
}
