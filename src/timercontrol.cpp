#include "timercontrol.h"

TimerControl::TimerControl(QObject* parent, QDomElement element) : OSGElement(parent, element) {}

void TimerControl::stopEvent()
{
    stopPlayback();
}
