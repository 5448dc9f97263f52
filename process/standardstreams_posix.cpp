#include "standardstreams.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How standard error is written without waiting. The descriptor itself stays as it is: it
// is shared with whoever started the program (a terminal, a shell), and making it
// non-blocking would change it for them too.
struct ErrorStream
{
    enum class Way { Poll, OwnDescriptor, Socket } way = Way::Poll;
    int fd = STDERR_FILENO;

    ErrorStream()
    {
        struct stat status = {};
        if (::fstat(STDERR_FILENO, &status) != 0)
            return;
        if (S_ISSOCK(status.st_mode)) {
            way = Way::Socket;
        } else if (S_ISFIFO(status.st_mode)) {
            // A pipe opened afresh is a descriptor of our own, which may be non-blocking.
            const int own = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (own >= 0) {
                way = Way::OwnDescriptor;
                fd = own;
            }
        }
    }
};

bool roomNow(int fd)
{
    pollfd wanted = {fd, POLLOUT, 0};
    return ::poll(&wanted, 1, 0) == 1 && (wanted.revents & POLLOUT);
}

} // namespace

void StandardStreams::ensureOpen()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

bool StandardStreams::writeErrorNow(const QByteArray& bytes)
{
    static const ErrorStream stream;
    ssize_t n = -1;
    do {
        switch (stream.way) {
        case ErrorStream::Way::Socket:
            n = ::send(stream.fd, bytes.constData(), size_t(bytes.size()),
                       MSG_DONTWAIT | MSG_NOSIGNAL);
            break;
        case ErrorStream::Way::OwnDescriptor:
            n = ::write(stream.fd, bytes.constData(), size_t(bytes.size()));
            break;
        case ErrorStream::Way::Poll:
            if (!roomNow(stream.fd))
                return false;
            n = ::write(stream.fd, bytes.constData(), size_t(bytes.size()));
            break;
        }
    } while (n < 0 && errno == EINTR);
    // A line up to the pipe's atomic size goes whole or not at all; a longer one may go out
    // in part, and what went is not taken back.
    return n > 0;
}

void StandardStreams::useConsole() {}
