#include "linewriter.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int LineWriterIo::open(const QString& path, QString& reason)
{
    // Standard output is opened anew rather than changed: a terminal or pipe shared with
    // the shell must not be left non-blocking for it. A regular file is appended to, as
    // the shell's redirection asked.
    const bool standardOutput = path == QLatin1String("-");
    const QByteArray name =
        standardOutput ? QByteArray("/proc/self/fd/1") : QFile::encodeName(path);
    int flags = O_WRONLY | O_CLOEXEC | O_CREAT;
    flags |= standardOutput ? O_APPEND : O_TRUNC;
    int handle = ::open(name.constData(), flags, 0666);
    if (handle < 0 && standardOutput && errno == ENXIO) {
        // A socket cannot be opened anew: use it as it is.
        handle = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    }
    if (handle < 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    ::fcntl(handle, F_SETFL, ::fcntl(handle, F_GETFL) | O_NONBLOCK);
    return handle;
}

void LineWriterIo::close(int handle)
{
    ::close(handle);
}

qint64 LineWriterIo::writeSome(int handle, const QByteArray& bytes, int& error)
{
    for (;;) {
        const ssize_t n = ::write(handle, bytes.constData(), size_t(bytes.size()));
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        error = errno;
        return -1;
    }
}

bool LineWriterIo::canWaitForRoom(int handle)
{
    struct stat info;
    return ::fstat(handle, &info) == 0 && !S_ISREG(info.st_mode);
}

QString LineWriterIo::reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
