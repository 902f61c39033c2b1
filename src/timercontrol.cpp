/*
 * Passes stop requests to the subclass's stopPlayback() and refuses deferred deletion.
 */
#include "timercontrol.h"

TimerControl::TimerControl(QObject* parent, QDomElement element) : OSGElement(parent, element) {}

void TimerControl::stopEvent()
{
    stopPlayback();
}

bool TimerControl::event(QEvent* event)
{
    // Must come before the base handler, which would carry out the deletion.
    if (refuseDeletion(this, event))
        return true;
    return OSGElement::event(event);
}
