#include "logfileio.h"

#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace {

// False with errno set when not all of it went out. A short write (the disk filling up)
// goes on where it stopped: the next call either finishes or tells why it cannot.
bool writeAll(int handle, const char* data, qsizetype size)
{
    while (size > 0) {
        const int n = ::_write(handle, data, unsigned(std::min<qsizetype>(size, 1 << 30)));
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

// A C runtime descriptor, as on POSIX: QFile takes it, and the sync to the disk (_commit)
// needs it. Binary, so that lines end in a bare line feed as everywhere else.
int LogFileIo::open(const QString& path, bool append, QString& reason)
{
    const int flags =
        _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT | (append ? _O_APPEND : _O_TRUNC);
    const int fd =
        ::_wopen(reinterpret_cast<const wchar_t*>(path.utf16()), flags, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        reason = qt_error_string(errno);
    return fd;
}

void LogFileIo::close(int handle)
{
    ::_close(handle);
}

int LogFileIo::writeLine(int handle, const QByteArray& msg)
{
    if (!writeAll(handle, msg.constData(), msg.size()) || !writeAll(handle, "\n", 1))
        return errno;
    return 0;
}
