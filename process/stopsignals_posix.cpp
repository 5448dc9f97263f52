#include "stopsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A signal handler may do next to nothing: it writes the signal's number into a socket
// pair, and the event loop reads it from the other end.
int g_writeEnd = -1;

void onSignal(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t n = ::write(g_writeEnd, &byte, 1);
    errno = savedErrno;
}

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

} // namespace

// Made by the first catchFromNow() and kept for the whole run: a request that comes while
// the program ends still ends it the usual way.
static int g_readEnd = -1;

struct StopSignals::Watch
{
    QSocketNotifier* notifier = nullptr;
};

void StopSignals::catchFromNow()
{
    if (g_readEnd >= 0)
        return;
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return;
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    g_readEnd = fds[0];
    g_writeEnd = fds[1];

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : kStopSignals)
        ::sigaction(signalNumber, &action, nullptr);
    // A log pipe whose reader went away must be a write error the log reports, not the end
    // of the link.
    ::signal(SIGPIPE, SIG_IGN);
}

StopSignals::StopSignals(QObject* parent) : QObject(parent), m_watch(new Watch)
{
    catchFromNow();
    if (g_readEnd < 0)
        return;
    m_watch->notifier = new QSocketNotifier(g_readEnd, QSocketNotifier::Read, this);
    connect(m_watch->notifier, &QSocketNotifier::activated, this, &StopSignals::takeSignal);
}

StopSignals::~StopSignals()
{
    delete m_watch;
}

void StopSignals::takeSignal()
{
    unsigned char byte = 0;
    while (::read(g_readEnd, &byte, 1) == 1)
        emit stopRequested(byte);
}
