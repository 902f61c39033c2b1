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
/// | state   | playAnimation()        | pauseAnimation() | stopAnimation(), automatic stop |
/// |---------|------------------------|------------------|---------------------------------|
/// | stopped | plays from the start   | nothing          | stays stopped                   |
/// | playing | plays from the start   | held where it is | stopped                         |
/// | held    | goes on from there     | stays held       | stopped                         |
///
/// An animation played ONCE that reached its end is stopped. A stopped or held
/// animation keeps the pose of its last update.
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
    /// Plays the first animation in the chosen play mode: from its start, or,
    /// when pauseAnimation() holds it, on from where it is held.
    void playAnimation();
    void stopAnimation();
    /// Holds a playing first animation where it is, in any cycle and mode,
    /// until playAnimation() lets it go on or stopAnimation() stops it.
    void pauseAnimation();
    /// Chooses the mode for the next playAnimation(); an unknown word is ignored.
    void setPlayMode(QString playMode);

protected:
    ~AnimationManager() override;

private:
    osgAnimation::Animation* firstAnimation();

    osg::ref_ptr<osgAnimation::BasicAnimationManager> basicManager;
    int playMode;        // an osgAnimation::Animation::PlayMode
    bool paused;         // pauseAnimation() holds the first animation
    double pausedAfter;  // how long it had played (in the manager's time) when held
};
