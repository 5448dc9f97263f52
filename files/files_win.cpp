#include "files.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace {

// Everything, or -1 with errno set. A short write (the disk filling up) goes on where it
// stopped: the next call either finishes or tells why it cannot.
qint64 writeAll(int handle, QByteArrayView bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const int n = ::_write(handle, bytes.data() + done,
                               unsigned(std::min<qint64>(bytes.size() - done, 1 << 30)));
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return done > 0 ? done : -1;
        }
        done += n;
    }
    return done;
}

} // namespace

bool Files::readRegularFile(const QString& path, QByteArray& bytes, QString& reason)
{
    bytes.clear();
    // A device name (NUL, COM1) or a named pipe is no file here.
    if (!QFileInfo(path).isFile())
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        reason = file.errorString();
        return false;
    }
    bytes = file.readAll();
    return true;
}

// QSaveFile writes beside the file and renames over it, and removes what it wrote when a step
// fails. Windows keeps a file that is open from being removed, so what a killed save left
// is not swept here. Unbuffered, so a full disk fails a write with the system's reason: Qt
// 6.4's buffered flush loses the reason, and its commit() would even drop the error and
// rename the cut-short file into place.
bool Files::replaceWhole(const QString& path, const QByteArray& bytes, QString& reason)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        reason = file.errorString();
        return false;
    }
    // A write that falls short says nothing; the next one tells why.
    qint64 written = 0;
    for (qint64 n = 0; written < bytes.size(); written += n) {
        n = file.write(bytes.constData() + written, bytes.size() - written);
        if (n <= 0)
            break;
    }
    if (written < bytes.size() || !file.commit()) {
        reason = file.errorString();
        return false;
    }
    return true;
}

// Binary, so that lines end in a bare line feed as everywhere else.
int Files::openForLines(const QString& path, bool append, QString& reason)
{
    const int flags =
        _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT | _O_APPEND | (append ? 0 : _O_TRUNC);
    const int fd =
        ::_wopen(reinterpret_cast<const wchar_t*>(path.utf16()), flags, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        reason = Files::reason(errno);
    return fd;
}

// Windows has no write to a file or a console that does not wait: lines go out whole.
int Files::openStream(const QString& path, QString& reason, bool& noReaderYet)
{
    noReaderYet = false;
    if (path == QLatin1String("-"))
        return ::_dup(1);
    const int handle =
        ::_wopen(reinterpret_cast<const wchar_t*>(path.utf16()),
                 _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (handle < 0)
        reason = Files::reason(errno);
    return handle;
}

void Files::close(int handle)
{
    ::_close(handle);
}

qint64 Files::write(int handle, QByteArrayView first, QByteArrayView second, int& error)
{
    const qint64 head = writeAll(handle, first);
    if (head < 0) {
        error = errno;
        return -1;
    }
    if (head < first.size())
        return head;
    // What went out is counted; the next call tells why the rest cannot.
    const qint64 tail = writeAll(handle, second);
    if (tail < 0) {
        if (head > 0)
            return head;
        error = errno;
        return -1;
    }
    return head + tail;
}

// Writes here wait until all went, to a pipe as to a file: none is ever cut short for room.
Files::Room Files::room(int)
{
    return {};
}

// Writes here wait like any file's: there is nothing to wait for in the event loop.
bool Files::canWaitForRoom(int)
{
    return false;
}

bool Files::waitForRoom(int, int)
{
    return false;
}

void Files::dropLastBytes(int handle, qint64 count)
{
    const qint64 size = ::_filelengthi64(handle);
    if (count > 0 && size >= 0)
        ::_chsize_s(handle, std::max<qint64>(0, size - count));
}

void Files::sync(int handle)
{
    ::_commit(handle);
}

// An open file cannot be renamed or deleted here: it is always still at its path.
bool Files::stillAt(int, const QString&)
{
    return true;
}

QString Files::reason(int error)
{
    return qt_error_string(error);
}
