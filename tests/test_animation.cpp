// Animation managers of models: finding the model's osgAnimation manager,
// playing, stopping and pausing its first animation, the one-second watchdog,
// and the lifetime of a manager that is both a Qt child and reference counted.
// The models are built with osgAnimation, written as .osgt and read back, so
// the real serializers and the real BasicAnimationManager are exercised.

#include "animationmanager.h"
#include "autostop.h"
#include "interactionsupport.h"
#include "mediafixtures.h"
#include "model.h"
#include "osgscene.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QPointer>

#include <osg/AnimationPath>
#include <osg/FrameStamp>
#include <osg/Switch>
#include <osgUtil/UpdateVisitor>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace testsupport;
using namespace mediafixtures;
using osgAnimation::Animation;

namespace {

// Drives update traversals with a simulation time of its own.
class UpdateClock {
public:
    UpdateClock() : visitor(new osgUtil::UpdateVisitor), stamp(new osg::FrameStamp)
    {
        visitor->setFrameStamp(stamp.get());
    }
    // One update traversal of `root` at the current time plus `dt` seconds.
    void step(osg::Node* root, double dt)
    {
        time += dt;
        stamp->setFrameNumber(++frame);
        stamp->setReferenceTime(time);
        stamp->setSimulationTime(time);
        visitor->setTraversalNumber(frame);
        root->accept(*visitor);
    }
    double now() const { return time; }

private:
    osg::ref_ptr<osgUtil::UpdateVisitor> visitor;
    osg::ref_ptr<osg::FrameStamp> stamp;
    double time = 0.0;
    unsigned frame = 0;
};

// Every BasicAnimationManager in the graph, heads and nested callbacks alike.
class ManagerCollector : public osg::NodeVisitor {
public:
    ManagerCollector() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Node& node) override
    {
        for (osg::Callback* c = node.getUpdateCallback(); c; c = c->getNestedCallback()) {
            if (auto* m = dynamic_cast<osgAnimation::BasicAnimationManager*>(c))
                managers.push_back(m);
        }
        traverse(node);
    }
    std::vector<osgAnimation::BasicAnimationManager*> managers;
};

osgAnimation::BasicAnimationManager* onlyManager(osg::Node* node)
{
    ManagerCollector collector;
    node->accept(collector);
    return collector.managers.size() == 1 ? collector.managers.front() : nullptr;
}

osg::MatrixTransform* transformNamed(osg::Node* root, const std::string& name)
{
    struct Finder : osg::NodeVisitor {
        Finder(const std::string& n) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), name(n) {}
        void apply(osg::Transform& t) override
        {
            if (!found && t.getName() == name)
                found = t.asMatrixTransform();
            traverse(t);
        }
        std::string name;
        osg::MatrixTransform* found = nullptr;
    } finder(name);
    root->accept(finder);
    return finder.found;
}

// A loaded scene around one model "m" read from "model.osgt".
struct ModelScene {
    QTemporaryDir dir;
    ScenePtr scene;
    Model* model = nullptr;

    ModelScene(const osg::Node& fixture, const QByteArray& animationBlock)
    {
        writeModel(dir.filePath(QStringLiteral("model.osgt")), fixture);
        const QByteArray body = "<Model Name=\"m\" Path=\"model.osgt\">" + animationBlock + "</Model>";
        scene = load(writeFile(dir, QStringLiteral("scene.xml"), sceneDocument(body)));
        model = impl(scene.get())->findChild<Model*>(QStringLiteral("m"));
    }
    osg::Node* root() { return scene->getRootGroup(); }
    AnimationManager* manager(const char* name = "anim")
    {
        return model ? model->findChild<AnimationManager*>(QString::fromLatin1(name)) : nullptr;
    }
};

QByteArray managerBlock(const QByteArray& attributes)
{
    return "<Model.Animation><AnimationManager Name=\"anim\" " + attributes +
           "/></Model.Animation>";
}

void invoke(QObject* object, const char* slot)
{
    ASSERT_TRUE(QMetaObject::invokeMethod(object, slot)) << slot;
}

// The loaded animated model, its manager element and the real osgAnimation
// manager and animations behind it.
struct AnimatedScene : ModelScene {
    AnimationManager* anim = nullptr;
    osgAnimation::BasicAnimationManager* basic = nullptr;
    Animation* first = nullptr;
    Animation* second = nullptr;
    UpdateClock clock;

    explicit AnimatedScene(const QByteArray& attributes = "PlayMode=\"LOOP\"")
        : ModelScene(*animatedModel(), managerBlock(attributes))
    {
        anim = manager();
        if (model && model->getNode())
            basic = onlyManager(model->getNode());
        if (basic && basic->getAnimationList().size() == 2) {
            first = basic->getAnimationList().at(0).get();
            second = basic->getAnimationList().at(1).get();
        }
        clock.step(root(), 0.0);  // the manager links its channels on its first update
    }
    bool ready() const { return anim && basic && first && second; }
    double moverX() { return transformNamed(root(), "mover")->getMatrix().getTrans().x(); }
    double lifterZ() { return transformNamed(root(), "lifter")->getMatrix().getTrans().z(); }
};

}  // namespace

TEST(AnimationManager, FindsTheModelsManagerAndPlaysItsFirstAnimation)
{
    AnimatedScene s;
    ASSERT_TRUE(s.ready());
    EXPECT_EQ(s.first->getName(), "slide");  // the order survived the file
    EXPECT_EQ(s.anim->getType(), QStringLiteral("AnimationManager"));
    EXPECT_EQ(s.anim->getTypeDescendants(), QString());
    EXPECT_EQ(s.anim->getNode(), nullptr);
    EXPECT_EQ(s.anim->qt_metacast("osg::NodeVisitor"), static_cast<void*>(static_cast<osg::NodeVisitor*>(s.anim)));

    invoke(s.anim, "playAnimation");
    EXPECT_TRUE(s.basic->isPlaying(s.first));
    EXPECT_FALSE(s.basic->isPlaying(s.second));
    s.clock.step(s.root(), 0.5);
    EXPECT_NEAR(s.moverX(), 2.5, 1e-4);
    EXPECT_DOUBLE_EQ(s.lifterZ(), 0.0);
}

TEST(AnimationManager, PlayModeWords)
{
    const struct {
        const char* name;
        QByteArray attributes;
        const char* laterWord;  // passed to setPlayMode before playing, or null
        int expected;
    } cases[] = {
        {"ONCE", "PlayMode=\"ONCE\"", nullptr, Animation::ONCE},
        {"STAY", "PlayMode=\"STAY\"", nullptr, Animation::STAY},
        {"LOOP", "PlayMode=\"LOOP\"", nullptr, Animation::LOOP},
        {"PPONG", "PlayMode=\"PPONG\"", nullptr, Animation::PPONG},
        {"lower case is unknown", "PlayMode=\"loop\"", nullptr, Animation::ONCE},
        {"empty", "PlayMode=\"\"", nullptr, Animation::ONCE},
        {"absent", "", nullptr, Animation::ONCE},
        {"slot sets the mode", "PlayMode=\"LOOP\"", "PPONG", Animation::PPONG},
        {"slot ignores an unknown word", "PlayMode=\"LOOP\"", "Stay", Animation::LOOP},
        {"slot ignores the empty word", "PlayMode=\"STAY\"", "", Animation::STAY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnimatedScene s(c.attributes);
        ASSERT_TRUE(s.ready());
        // The fixture's animations start in LOOP; make a change visible.
        s.first->setPlayMode(c.expected == Animation::LOOP ? Animation::STAY : Animation::LOOP);
        if (c.laterWord) {
            ASSERT_TRUE(QMetaObject::invokeMethod(s.anim, "setPlayMode",
                                                  Q_ARG(QString, QString::fromLatin1(c.laterWord))));
        }
        invoke(s.anim, "playAnimation");
        EXPECT_EQ(int(s.first->getPlayMode()), c.expected);
    }
}

TEST(AnimationManager, LoopPlaysOnPastTheEnd)
{
    AnimatedScene s("PlayMode=\"LOOP\"");
    ASSERT_TRUE(s.ready());
    invoke(s.anim, "playAnimation");
    s.clock.step(s.root(), 0.5);
    EXPECT_NEAR(s.moverX(), 2.5, 1e-4);
    s.clock.step(s.root(), slideDuration);  // one cycle later: the same place
    EXPECT_TRUE(s.basic->isPlaying(s.first));
    EXPECT_NEAR(s.moverX(), 2.5, 1e-4);
    s.clock.step(s.root(), 0.5);
    EXPECT_NEAR(s.moverX(), 5.0, 1e-4);
}

TEST(AnimationManager, OnceEndsOnItsLastFrame)
{
    AnimatedScene s("PlayMode=\"ONCE\"");
    ASSERT_TRUE(s.ready());
    invoke(s.anim, "playAnimation");
    s.clock.step(s.root(), slideDuration + 0.5);
    EXPECT_FALSE(s.basic->isPlaying(s.first));
    EXPECT_NEAR(s.moverX(), 10.0, 1e-4);
}

// Where "slide" (x from 0 to 10 over slideDuration) shows its frame after
// `elapsed` seconds of play in `mode`, as osgAnimation counts its cycles, and
// whether it is on its way back then.
struct SlideFrame {
    double x;
    bool backwards;
};

SlideFrame slideAt(Animation::PlayMode mode, double elapsed)
{
    const double cycle = slideDuration;
    const auto x = [cycle](double t) { return 10.0 * t / cycle; };
    switch (mode) {
    case Animation::LOOP:
        return {x(elapsed <= cycle ? elapsed : std::fmod(elapsed, cycle)), false};
    case Animation::PPONG: {
        const bool back = int(elapsed / cycle) % 2 != 0;
        const double phase = std::fmod(elapsed, cycle);
        return {x(back ? cycle - phase : phase), back};
    }
    default:
        return {x(std::min(elapsed, cycle)), false};
    }
}

// pauseAnimation() sets the first animation's play mode to STAY and nothing
// else: it plays on from where it is to the end of the cycle it is in (on its
// way back, a ping-pong animation runs back to its first frame) and holds the
// frame there, as long as later updates come. The chosen mode stays, and the
// next playAnimation() starts the animation from its beginning in it, or in the
// one setPlayMode() chose meanwhile. The second animation is left alone.
TEST(AnimationManager, PauseRunsToTheEndOfTheCycleAndHoldsThere)
{
    const struct {
        const char* name;
        Animation::PlayMode mode;
        const char* word;
        double playedFor;      // seconds of play before the pause
        const char* nextWord;  // setPlayMode() while paused, or null
    } cases[] = {
        {"loop, cycle 1", Animation::LOOP, "LOOP", 0.5, nullptr},
        {"loop, cycle 3", Animation::LOOP, "LOOP", 4.5, nullptr},
        {"loop, late in cycle 3", Animation::LOOP, "LOOP", 5.75, nullptr},
        {"loop, cycle 10", Animation::LOOP, "LOOP", 18.5, nullptr},
        {"ping-pong forth, cycle 1", Animation::PPONG, "PPONG", 0.5, nullptr},
        {"ping-pong back, cycle 2", Animation::PPONG, "PPONG", 2.5, nullptr},
        {"ping-pong forth, cycle 3", Animation::PPONG, "PPONG", 4.5, nullptr},
        {"ping-pong back, cycle 10", Animation::PPONG, "PPONG", 18.5, nullptr},
        {"ping-pong forth, cycle 11", Animation::PPONG, "PPONG", 20.25, nullptr},
        {"stay, cycle 1", Animation::STAY, "STAY", 1.0, nullptr},
        {"stay, past its end", Animation::STAY, "STAY", 4.5, nullptr},
        {"once, cycle 1", Animation::ONCE, "ONCE", 1.0, nullptr},
        {"loop, cycle 3, then ping-pong chosen", Animation::LOOP, "LOOP", 4.5, "PPONG"},
        {"ping-pong back, cycle 2, then once chosen", Animation::PPONG, "PPONG", 2.5, "ONCE"},
        {"loop, cycle 1, an unknown word meanwhile", Animation::LOOP, "LOOP", 0.5, "HOLD"},
    };
    const double step = 0.25;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnimatedScene s(QByteArray("PlayMode=\"") + c.word + "\"");
        ASSERT_TRUE(s.ready());
        const Animation::PlayMode secondMode = s.second->getPlayMode();
        invoke(s.anim, "playAnimation");
        for (double t = 0.0; t < c.playedFor - 1e-9; t += step)
            s.clock.step(s.root(), std::min(step, c.playedFor - t));
        const SlideFrame paused = slideAt(c.mode, c.playedFor);
        ASSERT_NEAR(s.moverX(), paused.x, 1e-4);

        invoke(s.anim, "pauseAnimation");
        EXPECT_TRUE(s.basic->isPlaying(s.first));
        EXPECT_EQ(s.first->getPlayMode(), Animation::STAY);
        EXPECT_EQ(s.second->getPlayMode(), secondMode);
        EXPECT_FALSE(s.basic->isPlaying(s.second));
        if (c.nextWord) {
            ASSERT_TRUE(QMetaObject::invokeMethod(s.anim, "setPlayMode",
                                                  Q_ARG(QString, QString::fromLatin1(c.nextWord))));
        }
        // On to the end of the cycle, and held there: a few updates past it.
        for (double after = step; after <= slideDuration + 4 * step + 1e-9; after += step) {
            s.clock.step(s.root(), step);
            const double expected = paused.backwards
                                        ? std::max(0.0, paused.x - 10.0 * after / slideDuration)
                                        : std::min(10.0, paused.x + 10.0 * after / slideDuration);
            ASSERT_NEAR(s.moverX(), expected, 1e-4) << after << " s after the pause";
            EXPECT_TRUE(s.basic->isPlaying(s.first));
            EXPECT_EQ(s.first->getPlayMode(), Animation::STAY);
        }
        invoke(s.anim, "pauseAnimation");  // paused already: nothing changes
        s.clock.step(s.root(), step);
        EXPECT_NEAR(s.moverX(), paused.backwards ? 0.0 : 10.0, 1e-4);

        // From the beginning, in the mode chosen now.
        const Animation::PlayMode next =
            c.nextWord && QLatin1String(c.nextWord) == QLatin1String("PPONG")  ? Animation::PPONG
            : c.nextWord && QLatin1String(c.nextWord) == QLatin1String("ONCE") ? Animation::ONCE
                                                                               : c.mode;
        invoke(s.anim, "playAnimation");
        EXPECT_TRUE(s.basic->isPlaying(s.first));
        EXPECT_EQ(s.first->getPlayMode(), next);
        EXPECT_DOUBLE_EQ(s.first->getDuration(), slideDuration);
        for (double t = step; t <= 2.5 * slideDuration + 1e-9; t += step) {
            s.clock.step(s.root(), step);
            ASSERT_NEAR(s.moverX(), slideAt(next, t).x, 1e-4) << t << " s after playing again";
        }
        EXPECT_FALSE(s.basic->isPlaying(s.second));
        EXPECT_DOUBLE_EQ(s.lifterZ(), 0.0);
    }
}

// What the pause leaves for a stop, a time-out and a later pause: a stopped
// animation stops where it is and the next play starts it from its beginning;
// a pause of a stopped animation sets the mode and moves nothing.
TEST(AnimationManager, PauseThenStopAndPauseOfAStoppedAnimation)
{
    const struct {
        const char* name;
        Animation::PlayMode mode;
        std::vector<const char*> slots_;  // after 4.5 s of play
        bool playing;                     // the first animation afterwards
    } cases[] = {
        {"loop: pause, stop", Animation::LOOP, {"pauseAnimation", "stopAnimation"}, false},
        {"loop: pause, automatic stop", Animation::LOOP, {"pauseAnimation", "stopEvent"}, false},
        {"ping-pong back: pause, stop", Animation::PPONG, {"pauseAnimation", "stopAnimation"}, false},
        {"loop: stop, pause", Animation::LOOP, {"stopAnimation", "pauseAnimation"}, false},
        {"ping-pong: pause, play, pause",
         Animation::PPONG,
         {"pauseAnimation", "playAnimation", "pauseAnimation"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnimatedScene s(c.mode == Animation::LOOP ? "PlayMode=\"LOOP\"" : "PlayMode=\"PPONG\"");
        ASSERT_TRUE(s.ready());
        invoke(s.anim, "playAnimation");
        for (int i = 0; i < 18; ++i)
            s.clock.step(s.root(), 0.25);
        for (const char* slot : c.slots_)
            invoke(s.anim, slot);
        EXPECT_EQ(s.basic->isPlaying(s.first), c.playing);
        EXPECT_EQ(s.first->getPlayMode(), Animation::STAY);
        // A stop leaves the pose of the last update; the duration is the one
        // of the file whatever the pause did to it.
        EXPECT_DOUBLE_EQ(s.first->getDuration(), slideDuration);
        invoke(s.anim, "playAnimation");
        EXPECT_EQ(s.first->getPlayMode(), c.mode);
        s.clock.step(s.root(), 0.25);
        EXPECT_NEAR(s.moverX(), slideAt(c.mode, 0.25).x, 1e-4);
    }
}

TEST(AnimationManager, ModeChangeWhilePlayingWaitsForTheNextPlay)
{
    AnimatedScene s("PlayMode=\"LOOP\"");
    ASSERT_TRUE(s.ready());
    invoke(s.anim, "playAnimation");
    ASSERT_TRUE(QMetaObject::invokeMethod(s.anim, "setPlayMode", Q_ARG(QString, QStringLiteral("PPONG"))));
    EXPECT_EQ(s.first->getPlayMode(), Animation::LOOP);
    s.clock.step(s.root(), 0.5);
    s.clock.step(s.root(), slideDuration);
    EXPECT_NEAR(s.moverX(), 2.5, 1e-4);  // still looping, not bouncing back
    invoke(s.anim, "playAnimation");
    EXPECT_EQ(s.first->getPlayMode(), Animation::PPONG);
}

TEST(AnimationManager, StopAndPauseLeaveTheSecondAnimationAlone)
{
    AnimatedScene s("PlayMode=\"LOOP\"");
    ASSERT_TRUE(s.ready());
    const Animation::PlayMode secondMode = s.second->getPlayMode();
    invoke(s.anim, "playAnimation");
    s.clock.step(s.root(), 0.25);
    invoke(s.anim, "pauseAnimation");
    EXPECT_EQ(s.second->getPlayMode(), secondMode);
    invoke(s.anim, "stopAnimation");
    EXPECT_FALSE(s.basic->isPlaying(s.first));
    EXPECT_FALSE(s.basic->isPlaying(s.second));
    s.clock.step(s.root(), 0.5);
    EXPECT_DOUBLE_EQ(s.lifterZ(), 0.0);
}

TEST(AnimationManager, StopEventStopsTheAnimation)
{
    AnimatedScene s("PlayMode=\"LOOP\"");
    ASSERT_TRUE(s.ready());
    invoke(s.anim, "playAnimation");
    s.clock.step(s.root(), 0.1);
    invoke(s.anim, "stopEvent");
    EXPECT_FALSE(s.basic->isPlaying(s.first));
}

// The model's watchdog keeps a playing animation alive while the model is
// updated, and stops it about a second after the last update traversal.
TEST(AnimationManager, StopsOneSecondAfterTheLastUpdateTraversal)
{
    AnimatedScene s("PlayMode=\"LOOP\"");
    ASSERT_TRUE(s.ready());
    invoke(s.anim, "playAnimation");
    // A host's frames, every 20 ms for 1.3 s.
    QElapsedTimer wall;
    wall.start();
    qint64 lastUpdate = -1;
    while (wall.elapsed() < 1300) {
        s.clock.step(s.root(), 0.02);
        lastUpdate = wall.elapsed();
        spin(20);
    }
    EXPECT_TRUE(s.basic->isPlaying(s.first));
    const TimeoutReference reference{1000};
    ASSERT_TRUE(spinUntil([&] { return !s.basic->isPlaying(s.first); }, 60000));
    const qint64 delay = wall.elapsed() - lastUpdate;
    EXPECT_GE(delay, 995);
    EXPECT_LE(delay, 1500 + reference.lateness());
}

// The search ends at the first node with any update callback and looks at
// nothing below it; switched-off children are searched too.
TEST(AnimationManager, SearchStopsAtTheFirstUpdateCallback)
{
    auto managerOn = [](osg::Node* node) {
        osg::ref_ptr<osg::Group> source = animatedModel();
        node->addUpdateCallback(source->getUpdateCallback());
    };
    const struct {
        const char* name;
        std::function<osg::ref_ptr<osg::Node>()> build;
        bool found;
    } cases[] = {
        {"manager on the root", [] { return osg::ref_ptr<osg::Node>(animatedModel()); }, true},
        {"other callback on the root hides the manager below",
         [&] {
             osg::ref_ptr<osg::Group> root = new osg::Group;
             root->setUpdateCallback(new osg::AnimationPathCallback);
             osg::ref_ptr<osg::Group> child = new osg::Group;
             managerOn(child.get());
             root->addChild(child.get());
             return osg::ref_ptr<osg::Node>(root);
         },
         false},
        {"other callback hides only its own branch",
         [&] {
             osg::ref_ptr<osg::Group> root = new osg::Group;
             osg::ref_ptr<osg::Group> first = new osg::Group;
             first->setUpdateCallback(new osg::AnimationPathCallback);
             osg::ref_ptr<osg::Group> second = new osg::Group;
             managerOn(second.get());
             root->addChild(first.get());
             root->addChild(second.get());
             return osg::ref_ptr<osg::Node>(root);
         },
         true},
        {"manager below a switched-off child",
         [&] {
             osg::ref_ptr<osg::Switch> root = new osg::Switch;
             osg::ref_ptr<osg::Group> child = new osg::Group;
             managerOn(child.get());
             root->addChild(child.get(), false);
             return osg::ref_ptr<osg::Node>(root);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelScene s(*c.build(), managerBlock("PlayMode=\"LOOP\""));
        ASSERT_NE(s.model, nullptr);
        ASSERT_NE(s.model->getNode(), nullptr);
        osgAnimation::BasicAnimationManager* basic = onlyManager(s.model->getNode());
        ASSERT_NE(basic, nullptr);
        ASSERT_NE(s.manager(), nullptr);
        invoke(s.manager(), "playAnimation");
        EXPECT_EQ(basic->isPlaying(basic->getAnimationList().front().get()), c.found);
    }
}

// Each manager searches and gets its own watchdog; the model keeps the second.
// The second searches after the first one's watchdog went on the model's node.
TEST(AnimationManager, ModelWithTwoManagers)
{
    const QByteArray block =
        "<Model.Animation><AnimationManager Name=\"one\" PlayMode=\"LOOP\"/>"
        "<AnimationManager Name=\"two\" PlayMode=\"LOOP\"/></Model.Animation>";
    const struct {
        const char* name;
        bool managerOnRoot;
        bool keptOneFindsIt;
    } cases[] = {
        {"manager heads the root's chain: both find it", true, true},
        {"manager below the root: the first watchdog hides it", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        osg::ref_ptr<osg::Group> fixture = animatedModel();
        if (!c.managerOnRoot) {
            osg::ref_ptr<osg::Group> top = new osg::Group;
            top->addChild(fixture.get());
            fixture = top;
        }
        ModelScene s(*fixture, block);
        ASSERT_NE(s.model, nullptr);
        const QList<AnimationManager*> kept = s.model->findChildren<AnimationManager*>();
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(kept.front()->objectName(), QStringLiteral("two"));

        int watchdogs = 0;
        for (osg::Callback* cb = s.model->getNode()->getUpdateCallback(); cb; cb = cb->getNestedCallback())
            watchdogs += dynamic_cast<AutoStop*>(cb) ? 1 : 0;
        EXPECT_EQ(watchdogs, 2);

        osgAnimation::BasicAnimationManager* basic = onlyManager(s.model->getNode());
        ASSERT_NE(basic, nullptr);
        invoke(kept.front(), "playAnimation");
        EXPECT_EQ(basic->isPlaying(basic->getAnimationList().front().get()), c.keptOneFindsIt);

        if (c.managerOnRoot) {
            // The first manager's watchdog expires with its target gone.
            UpdateClock clock;
            clock.step(s.root(), 0.1);
            EXPECT_TRUE(spinUntil([&] { return watchdogsIdle(s.root()); }, 60000));
        }
    }
}

TEST(AnimationManager, WithoutAnAnimationManagerEverySlotDoesNothing)
{
    const struct {
        const char* name;
        std::function<osg::ref_ptr<osg::Node>()> build;
    } cases[] = {
        {"plain meshes", [] { return osg::ref_ptr<osg::Node>(meshes({"a"})); }},
        {"manager without animations",
         [] {
             osg::ref_ptr<osg::Group> root = new osg::Group;
             root->setUpdateCallback(new osgAnimation::BasicAnimationManager);
             return osg::ref_ptr<osg::Node>(root);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelScene s(*c.build(), managerBlock("PlayMode=\"LOOP\""));
        AnimationManager* anim = s.manager();
        ASSERT_NE(anim, nullptr);
        for (const char* slot : {"playAnimation", "pauseAnimation", "stopAnimation", "stopEvent"})
            invoke(anim, slot);
        UpdateClock clock;
        clock.step(s.root(), 0.1);
        EXPECT_EQ(s.model->findChildren<AnimationManager*>().size(), 1);
    }
}

TEST(AnimationManager, AnimationBlockIsReadOnlyForALoadedModel)
{
    const struct {
        const char* name;
        QByteArray model;
    } cases[] = {
        {"no path", "<Model Name=\"m\">"},
        {"missing file", "<Model Name=\"m\" Path=\"nothing.osgt\">"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QByteArray body = c.model + managerBlock("") + "</Model>";
        ScenePtr scene = load(writeFile(dir, QStringLiteral("scene.xml"), sceneDocument(body)));
        Model* model = impl(scene.get())->findChild<Model*>(QStringLiteral("m"));
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->getNode(), nullptr);
        EXPECT_TRUE(model->findChildren<AnimationManager*>().isEmpty());
    }
}

// The manager is released by its model and destroyed exactly once, also when
// the host keeps the graph and goes on traversing it.
TEST(AnimationManager, DestroyedOnceWithItsModelWhileTheGraphLivesOn)
{
    osg::ref_ptr<osg::Group> root;
    QPointer<AnimationManager> anim;
    int destroyed = 0;
    {
        AnimatedScene s("PlayMode=\"LOOP\"");
        ASSERT_TRUE(s.ready());
        anim = s.anim;
        QObject::connect(s.anim, &QObject::destroyed, [&destroyed] { ++destroyed; });
        invoke(s.anim, "playAnimation");
        root = s.scene->getRootGroup();
        s.scene.reset();
        EXPECT_TRUE(anim.isNull());
        EXPECT_EQ(destroyed, 1);
    }
    UpdateClock clock;
    for (int i = 0; i < 5; ++i)
        clock.step(root.get(), 0.1);
    // The watchdog expires with its target gone.
    EXPECT_TRUE(spinUntil([&] { return watchdogsIdle(root.get()); }, 60000));
    EXPECT_EQ(destroyed, 1);
    root = nullptr;
}
