#include "logfileio.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

int LogFileIo::open(const QString& path, bool append, QString& reason)
{
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : O_TRUNC);
    const int fd = ::open(QFile::encodeName(path).constData(), flags, 0666);
    if (fd < 0) {
        reason = qt_error_string(errno);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

void LogFileIo::close(int handle)
{
    ::close(handle);
}

int LogFileIo::writeLine(int handle, const QByteArray& msg)
{
    // The message and its line end in one call, without copying a long message.
    char newline = '\n';
    iovec parts[2] = {{const_cast<char*>(msg.constData()), size_t(msg.size())}, {&newline, 1}};
    iovec* next = parts;
    int count = 2;
    while (count > 0) {
        const ssize_t n = ::writev(handle, next, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        // A short write (the disk filling up) goes on where it stopped: the next call
        // either finishes or tells why it cannot.
        size_t done = size_t(n);
        while (count > 0 && done >= next->iov_len) {
            done -= next->iov_len;
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + done;
            next->iov_len -= done;
        }
    }
    return 0;
}
