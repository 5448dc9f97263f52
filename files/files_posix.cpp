#include "files.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Two looks at the same file: one open, one at a path.
bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

bool Files::readRegularFile(const QString& path, QByteArray& bytes, QString& reason)
{
    bytes.clear();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Nothing there is no settings; anything else is a file the user has and we lack.
        if (errno == ENOENT || errno == ENOTDIR)
            return true;
        reason = Files::reason(errno);
        return false;
    }
    struct stat status = {};
    QFile file;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return true;
    }
    bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        reason = file.errorString();
        return false;
    }
    return true;
}

namespace {

// The rule the kernel applies with fs.protected_symlinks, applied whatever the machine's
// setting: in a folder anyone may write to that has the sticky bit (/tmp, say), a link is
// followed only when we or the folder's owner own it. Anyone else could have put it there
// to make us write where they choose.
bool mayFollow(const QByteArray& link)
{
    struct stat linkStatus = {};
    struct stat folderStatus = {};
    const int slash = link.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? "/" : link.left(slash);
    if (::lstat(link.constData(), &linkStatus) != 0 ||
        ::stat(folder.constData(), &folderStatus) != 0)
        return false;
    const bool shared = (folderStatus.st_mode & S_ISVTX) && (folderStatus.st_mode & S_IWOTH);
    return !shared || linkStatus.st_uid == ::geteuid() || linkStatus.st_uid == folderStatus.st_uid;
}

} // namespace

namespace {

// What a save writes before it renames: "<name>.saving-XXXXXX" beside the file, locked by
// the save for as long as it writes.
QByteArray savingPrefix(const QByteArray& path)
{
    return path + ".saving-";
}

// A save that was killed leaves its file unlocked; one in progress holds its lock.
void removeLeftovers(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    const QByteArray folder = path.left(slash);
    const QByteArray prefix = savingPrefix(path).mid(slash + 1);
    DIR* entries = ::opendir(folder.constData());
    if (!entries)
        return;
    while (const dirent* entry = ::readdir(entries)) {
        const QByteArray name(entry->d_name);
        if (!name.startsWith(prefix) || name.size() != prefix.size() + 6)
            continue;
        const QByteArray leftover = folder + '/' + name;
        const int fd = ::open(leftover.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened = {};
        struct stat there = {};
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(leftover.constData(), &there) == 0 &&
            sameFile(there, opened))
            ::unlink(leftover.constData());
        ::close(fd);
    }
    ::closedir(entries);
}

// Creates the file a save writes and takes its lock. A leftover sweep by another save may
// remove the file between the two: then it is made again.
int createSaving(const QByteArray& path, QByteArray& name)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        name = savingPrefix(path) + "XXXXXX";
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return -1;
        struct stat opened = {};
        struct stat there = {};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &opened) == 0 &&
            ::lstat(name.constData(), &there) == 0 && sameFile(there, opened))
            return fd;
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

} // namespace

bool Files::replaceWhole(const QString& path, const QByteArray& bytes, QString& reason)
{
    // A link is saved through: the file it names is replaced, and the link stays.
    QFileInfo file(path);
    for (int depth = 0; depth < 40 && file.isSymLink(); ++depth)
        file.setFile(file.symLinkTarget());
    const QByteArray target = QFile::encodeName(file.absoluteFilePath());
    removeLeftovers(target);
    QByteArray saving;
    const int fd = createSaving(target, saving);
    if (fd < 0) {
        reason = Files::reason(errno);
        return false;
    }
    const auto failed = [&](int error) {
        ::unlink(saving.constData());
        ::close(fd);
        reason = Files::reason(error);
        return false;
    };
    // The file keeps the permissions it had; a new one gets what the umask allows.
    struct stat old = {};
    mode_t mode = 0;
    if (::stat(target.constData(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0)
        return failed(errno);
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failed(n < 0 ? errno : EIO);
        done += n;
    }
    if (::fsync(fd) != 0 || ::rename(saving.constData(), target.constData()) != 0)
        return failed(errno);
    ::close(fd);
    return true;
}

namespace {

// The pages of a pipe that this program's writes filled and its reader has not emptied yet,
// oldest first, each with the bytes written into it. Linux frees a page once all of it is
// read; a write fills whole pages, and puts the part of it past them into the room left in
// the last page when it fits there (a pipe in packet mode never does).
struct PipePages
{
    std::deque<qint64> filled;
    qint64 total = 0;
    bool merges = true;
};

std::map<int, PipePages>& pipes()
{
    static std::map<int, PipePages> handles;
    return handles;
}

qint64 pageSize()
{
    static const qint64 size = ::sysconf(_SC_PAGESIZE);
    return size;
}

// A pipe's writes are counted from its opening on.
int measured(int handle)
{
    struct stat status = {};
    if (handle >= 0 && ::fstat(handle, &status) == 0 && S_ISFIFO(status.st_mode))
        pipes()[handle].merges = !(::fcntl(handle, F_GETFL) & O_DIRECT);
    return handle;
}

void counted(int handle, qint64 bytes)
{
    const auto pipe = pipes().find(handle);
    if (pipe == pipes().end() || bytes <= 0)
        return;
    PipePages& pages = pipe->second;
    const qint64 page = pageSize();
    const qint64 part = bytes % page;
    qint64 rest = bytes;
    if (pages.merges && part > 0 && !pages.filled.empty() && pages.filled.back() + part <= page) {
        pages.filled.back() += part;
        rest -= part;
    }
    for (; rest > 0; rest -= page)
        pages.filled.push_back(std::min(rest, page));
    pages.total += bytes;
}

} // namespace

// Non-blocking for good: a pipe whose reader pauses must never hold up the link. A regular
// file ignores the flag. O_APPEND also after emptying, so a torn line is cut off the end.
int Files::openForLines(const QString& path, bool append, QString& reason)
{
    const QByteArray name = QFile::encodeName(path);
    const int flags =
        O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_APPEND | (append ? 0 : O_TRUNC);
    // A link is followed where the rule above allows it, as a path the user set up that way;
    // one that appears after this look is not followed at all.
    struct stat status = {};
    const bool link = ::lstat(name.constData(), &status) == 0 && S_ISLNK(status.st_mode);
    if (link && !mayFollow(name)) {
        reason = QStringLiteral("a link in a folder anyone may write to, owned by neither this "
                                "user nor the folder's owner: not followed");
        return -1;
    }
    const int fd = ::open(name.constData(), flags | (link ? 0 : O_NOFOLLOW), 0666);
    if (fd < 0)
        reason = Files::reason(errno);
    return measured(fd);
}

namespace {

// Handles that share their open file with another process: standard output, where it could
// not be opened anew (a socket; a pipe of another user's). Its blocking mode is the other's
// too and stays as it is; a write to it waits for nothing all the same.
enum class Shared { Socket, Pipe, Other };

std::map<int, Shared>& sharedHandles()
{
    static std::map<int, Shared> handles;
    return handles;
}

Shared kindOf(int handle)
{
    struct stat status = {};
    if (::fstat(handle, &status) != 0)
        return Shared::Other;
    return S_ISSOCK(status.st_mode)                              ? Shared::Socket
           : S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode) ? Shared::Pipe
                                                                 : Shared::Other;
}

// A socket is told per call not to wait. A pipe or a terminal gets at most what the system
// takes at once once it says there is room: on a pipe that is PIPE_BUF bytes, or what it
// surely has room for.
ssize_t writeShared(int handle, Shared kind, iovec* parts, int count)
{
    if (kind == Shared::Socket) {
        msghdr message = {};
        message.msg_iov = parts;
        message.msg_iovlen = size_t(count);
        return ::sendmsg(handle, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    if (kind == Shared::Pipe) {
        pollfd room = {handle, POLLOUT, 0};
        if (::poll(&room, 1, 0) <= 0 || !(room.revents & (POLLOUT | POLLERR | POLLHUP))) {
            errno = EAGAIN;
            return -1;
        }
        // What the pipe surely takes whole goes at once too: a line longer than PIPE_BUF.
        size_t left = size_t(std::max<qint64>(PIPE_BUF, Files::room(handle).now));
        for (int i = 0; i < count; ++i) {
            parts[i].iov_len = std::min(parts[i].iov_len, left);
            left -= parts[i].iov_len;
        }
    }
    return ::writev(handle, parts, count);
}

} // namespace

int Files::openStream(const QString& path, QString& reason, bool& noReaderYet)
{
    noReaderYet = false;
    // Standard output is opened anew rather than changed: a terminal or pipe shared with
    // the shell must not be left non-blocking for it. A regular file is appended to, as
    // the shell's redirection asked.
    const bool standardOutput = path == QLatin1String("-");
    const QByteArray name =
        standardOutput ? QByteArray("/proc/self/fd/1") : QFile::encodeName(path);
    int flags = O_WRONLY | O_CLOEXEC | O_CREAT;
    flags |= standardOutput ? O_APPEND : O_TRUNC;
    // A named pipe is opened without waiting: with no reader yet, it is tried again later.
    struct stat status = {};
    const bool pipe =
        !standardOutput && ::stat(name.constData(), &status) == 0 && S_ISFIFO(status.st_mode);
    if (pipe)
        flags = O_WRONLY | O_CLOEXEC | O_NONBLOCK;
    int handle = ::open(name.constData(), flags, 0666);
    if (handle < 0 && pipe && errno == ENXIO) {
        noReaderYet = true;
        return -1;
    }
    if (handle < 0 && standardOutput) {
        // A socket cannot be opened anew, nor a pipe of another user's: use it as it is.
        handle = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
        if (handle >= 0) {
            sharedHandles()[handle] = kindOf(handle);
            return measured(handle);
        }
    }
    if (handle < 0) {
        reason = Files::reason(errno);
        return -1;
    }
    ::fcntl(handle, F_SETFL, ::fcntl(handle, F_GETFL) | O_NONBLOCK);
    return measured(handle);
}

void Files::close(int handle)
{
    sharedHandles().erase(handle);
    pipes().erase(handle);
    ::close(handle);
}

qint64 Files::write(int handle, QByteArrayView first, QByteArrayView second, int& error)
{
    // Both parts in one call, without copying a long message.
    iovec parts[2] = {{const_cast<char*>(first.data()), size_t(first.size())},
                      {const_cast<char*>(second.data()), size_t(second.size())}};
    const auto shared = sharedHandles().find(handle);
    for (;;) {
        const int count = second.isEmpty() ? 1 : 2;
        const ssize_t n = shared == sharedHandles().end()
                              ? ::writev(handle, parts, count)
                              : writeShared(handle, shared->second, parts, count);
        if (n >= 0) {
            counted(handle, n);
            return n;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        error = errno;
        return -1;
    }
}

// The kernel's count of unread bytes alone tells nothing of the pages they are spread over:
// 100-byte lines fill a 64 kB pipe at 64,000 bytes, and a page its reader has half read stays
// taken (there, 9,536 bytes "free" took a 9,000-byte write only in part). The pages in use
// are counted from the writes that filled them.
Files::Room Files::room(int handle)
{
    const auto pipe = pipes().find(handle);
    if (pipe == pipes().end())
        return {};
    const int capacity = ::fcntl(handle, F_GETPIPE_SZ);
    int unread = 0;
    if (capacity <= 0 || ::ioctl(handle, FIONREAD, &unread) != 0)
        return {};
    const qint64 page = pageSize();
    PipePages& pages = pipe->second;
    if (unread == 0) {
        pages.filled.clear();
        pages.total = 0;
        return {capacity, capacity, page};
    }
    // Another writer's bytes are in it too: only an empty pipe is known.
    if (unread > pages.total)
        return {0, capacity, page};
    // What is unread went out last: the pages before it are free.
    while (pages.total - pages.filled.front() >= unread) {
        pages.total -= pages.filled.front();
        pages.filled.pop_front();
    }
    // Nobody reads it any more: the next write says so.
    pollfd state = {handle, POLLOUT, 0};
    if (::poll(&state, 1, 0) > 0 && (state.revents & POLLERR))
        return {capacity, capacity, page};
    const qint64 freePages = std::max<qint64>(0, capacity / page - qint64(pages.filled.size()));
    const qint64 lastPage = pages.merges ? page - pages.filled.back() : 0;
    return {freePages * page + lastPage, capacity, page};
}

bool Files::canWaitForRoom(int handle)
{
    struct stat status = {};
    return ::fstat(handle, &status) == 0 && !S_ISREG(status.st_mode);
}

bool Files::waitForRoom(int handle, int ms)
{
    pollfd room = {handle, POLLOUT, 0};
    return ::poll(&room, 1, std::max(0, ms)) > 0;
}

void Files::dropLastBytes(int handle, qint64 count)
{
    struct stat status = {};
    if (count > 0 && ::fstat(handle, &status) == 0 && S_ISREG(status.st_mode)) [[maybe_unused]]
        const int cut = ::ftruncate(handle, std::max<off_t>(0, status.st_size - count));
}

void Files::sync(int handle)
{
    ::fdatasync(handle);
}

bool Files::stillAt(int handle, const QString& path)
{
    struct stat open = {};
    struct stat there = {};
    if (::fstat(handle, &open) != 0)
        return true;
    return ::stat(QFile::encodeName(path).constData(), &there) == 0 && sameFile(there, open);
}

QString Files::reason(int error)
{
    return qt_error_string(error);
}
