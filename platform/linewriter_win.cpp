/*
 * Opens, writes and closes an event stream through C runtime descriptors, whose writes block.
 */
#include "linewriter.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

int LineWriterIo::open(const QString& path, QString& reason)
{
    // A duplicate, so that closing the stream leaves standard output itself open.
    if (path == QLatin1String("-"))
        return ::_dup(1);
    // Binary mode keeps a line feed from becoming CR LF, and child processes do not inherit the
    // handle.
    const int handle =
        ::_wopen(reinterpret_cast<const wchar_t*>(path.utf16()),
                 _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (handle < 0)
        reason = QString::fromLocal8Bit(std::strerror(errno));
    return handle;
}

void LineWriterIo::close(int handle)
{
    ::_close(handle);
}

// Windows has no non-blocking write to a file or a console: the line goes out whole.
qint64 LineWriterIo::writeSome(int handle, const QByteArray& bytes, int& error)
{
    const int n = ::_write(handle, bytes.constData(), unsigned(bytes.size()));
    if (n < 0)
        error = errno;
    return n;
}

bool LineWriterIo::canWaitForRoom(int)
{
    // With blocking writes there is no later moment of room to wait for.
    return false;
}

QString LineWriterIo::reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
