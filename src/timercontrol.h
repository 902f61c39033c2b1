#pragma once

#include "osgelement.h"

/// Base of every timed resource (sounds, textures, movies, animations): it can
/// be told to stop, by a script or by a time-out. Owned by the element that made
/// it (its Qt parent); nothing else deletes it.
class TimerControl : public OSGElement {
    Q_OBJECT
public:
    TimerControl(QObject* parent, QDomElement element);

    /// Stops whatever the resource plays. Called only by stopEvent().
    virtual void stopPlayback() = 0;

public slots:
    /// Runs stopPlayback() once per call, in any state.
    void stopEvent();

protected:
    /// Refuses deleteLater(): a timed resource goes with the element that made
    /// it, which holds it by plain pointer (see ScriptObject).
    bool event(QEvent* event) override;
};
