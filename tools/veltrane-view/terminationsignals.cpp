#include "terminationsignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int sockets[2] = {-1, -1};
struct sigaction previousInt;
struct sigaction previousTerm;
volatile sig_atomic_t loading = 0;

void onSignal(int number)
{
    if (loading) {
        // The handler has been reset to the default action (SA_RESETHAND), and
        // the signal is blocked until this function returns: raised again, it
        // ends the process then.
        raise(number);
        return;
    }
    const unsigned char byte = static_cast<unsigned char>(number);
    // Nothing to do when the pipe is full: one pending byte already wakes the
    // loop.
    [[maybe_unused]] const ssize_t written = ::write(sockets[0], &byte, 1);
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0)
        return;
    notifier = new QSocketNotifier(sockets[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminationSignals::readSignal);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // One signal asks for a clean stop; a second one, should the stop hang,
    // meets the default handler and ends the process.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);
}

TerminationSignals::~TerminationSignals()
{
    if (!notifier)
        return;
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
    delete notifier;
    ::close(sockets[0]);
    ::close(sockets[1]);
    sockets[0] = sockets[1] = -1;
}

TerminationSignals::Loading::Loading()
{
    loading = 1;
}

TerminationSignals::Loading::~Loading()
{
    loading = 0;
}

void TerminationSignals::readSignal()
{
    unsigned char byte = 0;
    if (::read(sockets[1], &byte, 1) == 1)
        emit received(byte);
}
