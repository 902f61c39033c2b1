#pragma once

#include "nodecallbackinterface.h"
#include "timercontrol.h"

#include <osg/NodeVisitor>
#include <osg/ref_ptr>

namespace osgAnimation {
class Animation;
class BasicAnimationManager;
}

/// Script control over the first animation of a model: play, stop and pause.
///
/// | state    | playAnimation()      | pauseAnimation()                       | stopAnimation(), time-out |
/// |----------|----------------------|----------------------------------------|---------------------------|
/// | stopped  | plays from the start | mode STAY, nothing moves               | stays stopped             |
/// | playing  | plays from the start | runs to the end of its cycle and rests | stopped                   |
/// | resting  | plays from the start | stays as it is                         | stopped                   |
///
/// playAnimation() always gives the first animation the chosen play mode and
/// starts it from its beginning. pauseAnimation() sets its play mode to STAY
/// and leaves it playing: it runs on to the end of the cycle it is in and holds
/// the frame there. osgAnimation's STAY counts from the animation's start
/// and holds at the last frame once the first cycle is over, so a looping or
/// ping-pong animation beyond its first cycle would jump there at once; the
/// pause re-bases it on the cycle it is in. A ping-pong animation on its way
/// back runs on backwards to its first frame and holds that (its duration is
/// then negative, which osgAnimation counts backwards; the next
/// playAnimation() or stopAnimation() gives it back). The chosen play mode is
/// not changed by the pause.
///
/// Also the visitor that finds the model's osgAnimation manager: the model lets
/// its node accept this object once, right after creating it. The search stops
/// at the first node that has an update callback of any kind; when that
/// callback is a BasicAnimationManager it is the one controlled, otherwise the
/// model has none for this object and every slot does nothing.
///
/// Ownership: a Qt child of its model and, being an osg::Referenced, also held
/// by the model's osg::ref_ptr. The model releases that reference before its Qt
/// children are deleted, so the release is what deletes the object; it then
/// leaves its Qt parent on the way out. Nothing else may delete it.
class AnimationManager : public TimerControl, public osg::NodeVisitor {
    Q_OBJECT
    Q_INTERFACES(osg::NodeVisitor)
public:
    /// Reads "Name" and "PlayMode" ("ONCE", "STAY", "LOOP" or "PPONG"; anything
    /// else keeps ONCE).
    AnimationManager(QObject* parent, QDomElement element);

    osg::Node* getNode() override;
    void stopPlayback() override;

    void apply(osg::Node& node) override;

    /// True when the search found a manager with at least one animation.
    bool foundAnimations() const;

public slots:
    /// Plays the first animation from its start in the chosen play mode.
    void playAnimation();
    void stopAnimation();
    /// Sets the first animation's play mode to STAY: a playing animation runs
    /// on to the end of the cycle it is in and holds the frame there.
    void pauseAnimation();
    /// Chooses the mode for the next playAnimation(); an unknown word is ignored.
    void setPlayMode(QString playMode);

protected:
    /// Gives a paused ping-pong animation its own direction back (see the class
    /// comment), for a graph that outlives the element.
    ~AnimationManager() override;

private:
    osgAnimation::Animation* firstAnimation();
    // Makes a playing LOOP or PPONG animation, about to be held by STAY, run on
    // from where it is to the end of the cycle it is in.
    void holdAtCycleEnd(osgAnimation::Animation& animation);
    // Gives the animation back the direction holdAtCycleEnd() reversed.
    void restoreDirection();

    osg::ref_ptr<osgAnimation::BasicAnimationManager> basicManager;
    int playMode;   // an osgAnimation::Animation::PlayMode
    bool reversed;  // holdAtCycleEnd() made the first animation's duration negative
};
