#include "animationmanager.h"

#include "scriptcall.h"

#include <osg/Node>
#include <osgAnimation/Animation>
#include <osgAnimation/BasicAnimationManager>

AnimationManager::AnimationManager(QObject* parent, QDomElement element)
    : TimerControl(parent, element),
      osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_NONE),
      playMode(osgAnimation::Animation::ONCE),
      paused(false),
      pausedAfter(0.0)
{
    setTraversalMode(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN);
    type = QStringLiteral("AnimationManager");
    setPlayMode(element.attribute(QStringLiteral("PlayMode")));
}

AnimationManager::~AnimationManager() = default;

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
    animation->setPlayMode(osgAnimation::Animation::PlayMode(playMode));
    basicManager->playAnimation(animation, 0, 1.0f);
    if (paused) {
        // The manager starts the animation at the time of its last update; set
        // back by the time it had played, it goes on from where it was held.
        animation->setStartTime(animation->getStartTime() - pausedAfter);
        paused = false;
    }
}

void AnimationManager::stopAnimation()
{
    paused = false;
    if (osgAnimation::Animation* animation = firstAnimation())
        basicManager->stopAnimation(animation);
}

// The animation is held by taking it out of the manager's updates: its targets
// keep the values of the last update, and nothing moves them until it plays
// again. The manager keeps the time of that update to itself, but playing an
// animation stamps it as the animation's start time, so playing it once more
// (which restarts it, with the same priority and weight as playAnimation()
// gives) and taking it out tells how far it had got, counted from its start,
// whatever its mode and cycle.
void AnimationManager::pauseAnimation()
{
    osgAnimation::Animation* animation = firstAnimation();
    if (!animation || paused || !basicManager->isPlaying(animation))
        return;
    const double startedAt = animation->getStartTime();
    basicManager->playAnimation(animation, 0, 1.0f);
    const double lastUpdate = animation->getStartTime();
    basicManager->stopAnimation(animation);
    pausedAfter = lastUpdate - startedAt;
    paused = true;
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
