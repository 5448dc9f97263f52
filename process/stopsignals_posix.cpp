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

struct StopSignals::Watch
{
    int fds[2] = {-1, -1};
    QSocketNotifier* notifier = nullptr;
};

StopSignals::StopSignals(QObject* parent) : QObject(parent), m_watch(new Watch)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_watch->fds) != 0)
        return;
    ::fcntl(m_watch->fds[0], F_SETFL, O_NONBLOCK);
    ::fcntl(m_watch->fds[1], F_SETFL, O_NONBLOCK);
    g_writeEnd = m_watch->fds[1];
    m_watch->notifier = new QSocketNotifier(m_watch->fds[0], QSocketNotifier::Read, this);
    connect(m_watch->notifier, &QSocketNotifier::activated, this, &StopSignals::takeSignal);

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

StopSignals::~StopSignals()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kStopSignals)
        ::sigaction(signalNumber, &action, nullptr);
    g_writeEnd = -1;
    for (int fd : m_watch->fds) {
        if (fd >= 0)
            ::close(fd);
    }
    delete m_watch;
}

void StopSignals::takeSignal()
{
    unsigned char byte = 0;
    while (::read(m_watch->fds[0], &byte, 1) == 1)
        emit stopRequested(byte);
}
