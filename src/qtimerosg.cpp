#include "qtimerosg.h"

QTimerOSG::QTimerOSG(QObject* parent, QObject* target) : QTimer(parent), target(target)
{
    // Connection order is delivery order: the target stops first, then the
    // timer, so one arming yields one stopEvent() although the timer repeats.
    connect(this, SIGNAL(timeout()), target, SLOT(stopEvent()));
    connect(this, &QTimer::timeout, this, &QTimerOSG::stopTimer);
}

void QTimerOSG::stopTimer()
{
    stop();
}
