#pragma once

#include <QObject>

class QSocketNotifier;

/// Turns SIGINT and SIGTERM into a Qt signal on the thread that made the
/// object, so that an interrupted run still stops its viewer, writes its
/// screenshot and deletes its scene in order. The handlers only write a byte
/// to a socket pair (the one thing a signal handler may safely do here); a
/// socket notifier reads it in the event loop. Make at most one.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    /// Puts the previous handlers back.
    ~TerminationSignals() override;

signals:
    void received(int signal);

private slots:
    void readSignal();

private:
    QSocketNotifier* notifier = nullptr;  // Qt child
};
