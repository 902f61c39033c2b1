#include "animationmanager.h"

#include "scripting/scriptcall.h"

#include <osg/Node>
#include <osgAnimation/Animation>
#include <osgAnimation/BasicAnimationManager>

#include <cmath>

namespace {

// What osgAnimation keeps to itself and the pause must know to re-base an
// animation exactly as Animation::update() counts: the time of the manager's
// last update, and the length of one cycle in the channels' own time (the
// duration set on an animation only stretches that). Read through pointers to
// the protected members, which a derived class may form for any object.
struct ManagerTime : osgAnimation::BasicAnimationManager {
    static double lastUpdate(const osgAnimation::BasicAnimationManager& manager)
    {
        return manager.*(&ManagerTime::_lastUpdate);
    }
};

struct AnimationTime : osgAnimation::Animation {
    static double cycle(const osgAnimation::Animation& animation)
    {
        return animation.*(&AnimationTime::_originalDuration);
    }
};

}  // namespace

AnimationManager::AnimationManager(QObject* parent, QDomElement element)
    : TimerControl(parent, element),
      osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_NONE),
      playMode(osgAnimation::Animation::ONCE),
      reversed(false)
{
    setTraversalMode(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN);
    type = QStringLiteral("AnimationManager");
    setPlayMode(element.attribute(QStringLiteral("PlayMode")));
}

AnimationManager::~AnimationManager()
{
    restoreDirection();
}

osg::Node* AnimationManager::getNode()
{
    return nullptr;
}

void AnimationManager::stopPlayback()
{
    stopAnimation();
}

void AnimationManager::apply(osg::Node& node)
{
    if (basicManager)
        return;
    // Only the head of the chain is looked at, and a node with any update
    // callback ends the search in its subtree: the manager drives the nodes
    // below it, so it sits above them.
    if (osg::Callback* callback = node.getUpdateCallback()) {
        basicManager = dynamic_cast<osgAnimation::BasicAnimationManager*>(callback);
        return;
    }
    traverse(node);
}

osgAnimation::Animation* AnimationManager::firstAnimation()
{
    if (!basicManager || basicManager->getAnimationList().empty())
        return nullptr;
    return basicManager->getAnimationList().front().get();
}

void AnimationManager::playAnimation()
{
    osgAnimation::Animation* animation = firstAnimation();
    if (!animation)
        return;
    restoreDirection();
    animation->setPlayMode(osgAnimation::Animation::PlayMode(playMode));
    basicManager->playAnimation(animation, 0, 1.0f);
}

void AnimationManager::stopAnimation()
{
    osgAnimation::Animation* animation = firstAnimation();
    if (!animation)
        return;
    restoreDirection();
    basicManager->stopAnimation(animation);
}

void AnimationManager::pauseAnimation()
{
    osgAnimation::Animation* animation = firstAnimation();
    if (!animation)
        return;
    if (basicManager->isPlaying(animation))
        holdAtCycleEnd(*animation);
    animation->setPlayMode(osgAnimation::Animation::STAY);
}

// Animation::update() turns the manager's time into the channels' time as
// t = (time - start) * cycle / duration, and STAY shows t, or the last frame
// once t is past one cycle. In LOOP t is taken modulo the cycle; in PPONG the
// odd cycles run backwards from the end. Setting the start back by the whole
// cycles that are over leaves a forward animation where it is, running on to
// the end of its cycle. Backwards, STAY has no way of its own: a negative
// duration makes t fall as time goes on, from where the animation is down to
// the first frame, where the channels' samplers hold it (they clamp a time
// before their first key to that key).
void AnimationManager::holdAtCycleEnd(osgAnimation::Animation& animation)
{
    const osgAnimation::Animation::PlayMode mode = animation.getPlayMode();
    if (mode != osgAnimation::Animation::LOOP && mode != osgAnimation::Animation::PPONG)
        return;
    const double duration = animation.getDuration();
    const double cycle = AnimationTime::cycle(animation);
    if (!(duration > 0.0) || !(cycle > 0.0))
        return;
    const double ratio = cycle / duration;
    const double now = ManagerTime::lastUpdate(*basicManager);
    const double elapsed = (now - animation.getStartTime()) * ratio;
    // In its first cycle a forward animation shows what STAY would show.
    if (!std::isfinite(elapsed) || elapsed <= 0.0 ||
        (mode == osgAnimation::Animation::LOOP && elapsed <= cycle))
        return;
    const double phase = std::fmod(elapsed, cycle);
    const bool backwards = mode == osgAnimation::Animation::PPONG && (long long)(elapsed / cycle) % 2 != 0;
    if (!backwards) {
        animation.setStartTime(now - phase / ratio);
        return;
    }
    const double position = cycle - phase;
    animation.setDuration(-duration);
    animation.setStartTime(now + position / ratio);
    reversed = true;
}

void AnimationManager::restoreDirection()
{
    if (!reversed)
        return;
    reversed = false;
    if (osgAnimation::Animation* animation = firstAnimation()) {
        if (animation->getDuration() < 0.0)
            animation->setDuration(-animation->getDuration());
    }
}

bool AnimationManager::foundAnimations() const
{
    return basicManager && !basicManager->getAnimationList().empty();
}

void AnimationManager::setPlayMode(QString playMode)
{
    // In the order of osgAnimation::Animation::PlayMode.
    static const QStringList modes = {QStringLiteral("ONCE"), QStringLiteral("STAY"), QStringLiteral("LOOP"),
                                      QStringLiteral("PPONG")};
    if (playMode == QLatin1String("ONCE"))
        this->playMode = osgAnimation::Animation::ONCE;
    else if (playMode == QLatin1String("STAY"))
        this->playMode = osgAnimation::Animation::STAY;
    else if (playMode == QLatin1String("LOOP"))
        this->playMode = osgAnimation::Animation::LOOP;
    else if (playMode == QLatin1String("PPONG"))
        this->playMode = osgAnimation::Animation::PPONG;
    else
        ScriptCall::refuse(
            this, "setPlayMode",
            QStringLiteral("\"%1\" is not a play mode; the mode stays %2; write %3")
                .arg(playMode, modes.value(this->playMode), ScriptCall::oneOf(playMode, modes)));
}
