#pragma once

#include <QObject>

class QSocketNotifier;

/// Turns SIGINT and SIGTERM into a Qt signal on the thread that made the
/// object, so that an interrupted run still stops its viewer, writes its
/// screenshot and deletes its scene in order. The handlers only write a byte
/// to a socket pair (the one thing a signal handler may safely do here); a
/// socket notifier reads it in the event loop. Make at most one.
///
/// While a scene loads the event loop does not run, and a load can take long
/// (or, with a script that never ends, for ever): a signal that arrives then
/// ends the process at once, as it would without the handlers.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    /// Puts the previous handlers back.
    ~TerminationSignals() override;

    /// Marks a load for as long as it lives.
    class Loading {
    public:
        Loading();
        ~Loading();
        Loading(const Loading&) = delete;
        Loading& operator=(const Loading&) = delete;
    };

signals:
    void received(int signal);

private slots:
    void readSignal();

private:
    QSocketNotifier* notifier = nullptr;  // Qt child
};
