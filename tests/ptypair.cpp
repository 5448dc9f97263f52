#include "ptypair.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair()
{
    char name[128] = {};
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        // With both at -1, isValid() is false and the destructor closes nothing.
        m_master = m_slave = -1;
        return;
    }
    // A fresh slave is cooked: it would echo what the peer sends before the program opens
    // it and turn CR into LF.
    termios tio{};
    ::tcgetattr(m_slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(m_slave, TCSANOW, &tio);
    m_slavePath = QString::fromLocal8Bit(name);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

PtyPair::~PtyPair()
{
    closeMaster();
    if (m_slave >= 0)
        ::close(m_slave);
}

void PtyPair::write(const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, bytes.size() - done);
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EAGAIN) {
            // The line is full: wait up to 100 ms for room, then go on from `done`.
            pollfd p{m_master, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return;
        }
    }
}

int PtyPair::waitingAtSlave() const
{
    int waiting = 0;
    return m_slave >= 0 && ::ioctl(m_slave, FIONREAD, &waiting) == 0 ? waiting : -1;
}

QByteArray PtyPair::read(int count, int timeoutMs)
{
    return collect(count, timeoutMs);
}

QByteArray PtyPair::readFor(int windowMs)
{
    // No read reaches this count, so only the deadline ends the loop.
    return collect(std::numeric_limits<qsizetype>::max(), windowMs);
}

QByteArray PtyPair::collect(qsizetype count, int timeoutMs)
{
    QByteArray got;
    QDeadlineTimer deadline(timeoutMs);
    while (got.size() < count && !deadline.hasExpired()) {
        char buf[4096];
        // Asks only for what is missing: with 7 of 10 bytes got, at most 3, and later bytes stay
        // queued for the next call.
        const ssize_t n =
            ::read(m_master, buf, std::min<qsizetype>(sizeof buf, count - got.size()));
        if (n > 0) {
            got.append(buf, n);
            continue;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        pollfd p{m_master, POLLIN, 0};
        ::poll(&p, 1, 1);
    }
    return got;
}

void PtyPair::closeMaster()
{
    if (m_master >= 0)
        ::close(m_master);
    // Keeps a second call, or the destructor, from closing a descriptor number that may have been
    // reused.
    m_master = -1;
}
