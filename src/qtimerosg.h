#pragma once

#include <QTimer>

/// The one-second time-out of a timed resource: each time it fires it calls the
/// target's stopEvent() once and stops itself. Created stopped; its owner starts
/// it. Lives in the thread that created it.
class QTimerOSG : public QTimer {
    Q_OBJECT
public:
    /// `target` must have a stopEvent() slot; not owned. A target deleted first
    /// is simply no longer called.
    QTimerOSG(QObject* parent, QObject* target);

private slots:
    void stopTimer();

private:
    QObject* target;  // not owned
};
