#include "animationmanager.h"

#include <osg/Node>
#include <osgAnimation/Animation>
#include <osgAnimation/BasicAnimationManager>

AnimationManager::AnimationManager(QObject* parent, QDomElement element)
    : TimerControl(parent, element),
      osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_NONE),
      playMode(osgAnimation::Animation::ONCE)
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
    if (osgAnimation::Animation* animation = firstAnimation()) {
        animation->setPlayMode(osgAnimation::Animation::PlayMode(playMode));
        basicManager->playAnimation(animation, 0, 1.0f);
    }
}

void AnimationManager::stopAnimation()
{
    if (osgAnimation::Animation* animation = firstAnimation())
        basicManager->stopAnimation(animation);
}

void AnimationManager::pauseAnimation()
{
    if (osgAnimation::Animation* animation = firstAnimation())
        animation->setPlayMode(osgAnimation::Animation::STAY);
}

bool AnimationManager::foundAnimations() const
{
    return basicManager && !basicManager->getAnimationList().empty();
}

void AnimationManager::setPlayMode(QString playMode)
{
    if (playMode == QLatin1String("ONCE"))
        this->playMode = osgAnimation::Animation::ONCE;
    else if (playMode == QLatin1String("STAY"))
        this->playMode = osgAnimation::Animation::STAY;
    else if (playMode == QLatin1String("LOOP"))
        this->playMode = osgAnimation::Animation::LOOP;
    else if (playMode == QLatin1String("PPONG"))
        this->playMode = osgAnimation::Animation::PPONG;
}
