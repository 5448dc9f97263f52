#include "lockfile_posix.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString lockFilePath(const QString& devicePath)
{
    QString name = devicePath.startsWith(QLatin1String("/dev/")) ? devicePath.mid(5)
                                                                 : QFileInfo(devicePath).fileName();
    name.replace(u'/', u'_');
    return QStringLiteral("/var/lock/LCK..") + name;
}

// The holder a lock file names: ten ASCII digits and a newline (or a pid on the first line,
// as Qt and others write it), or a binary int from older UUCP programs. 0 when it names none.
pid_t holder(const QByteArray& content)
{
    const bool text = std::all_of(content.begin(), content.end(), [](char c) {
        return std::isprint(uchar(c)) || std::isspace(uchar(c));
    });
    if (content.size() == int(sizeof(qint32)) && !text) {
        qint32 pid = 0;
        std::memcpy(&pid, content.constData(), sizeof pid);
        return pid_t(pid);
    }
    return pid_t(content.split('\n').value(0).trimmed().toInt());
}

// A process that exists, whether or not we may signal it.
bool alive(pid_t pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// What a file that is no lock file is, in the operator's words.
QString kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe");
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    return QStringLiteral("not a plain file");
}

} // namespace

LockFile::Check LockFile::check(const QString& devicePath)
{
    const QString path = lockFilePath(devicePath);
    // Anyone who may write to the lock folder may put anything there: a named pipe would
    // hold an open for reading until a writer came, and a link could name any file.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {State::Untrusted,
                QStringLiteral("%1 is %2, not a lock file").arg(path, kindOf(info.st_mode))};
    }
    char content[128];
    const ssize_t n = ::read(fd, content, sizeof content);
    ::close(fd);
    const bool held = n > 0 && alive(holder(QByteArray(content, int(n))));
    return {held ? State::Held : State::Free, QString()};
}

QString LockFile::take(const QString& devicePath)
{
    const QString path = lockFilePath(devicePath);
    const QByteArray name = QFile::encodeName(path);
    // A stale file (its holder gone) or a link was let pass: replace it, but nothing else
    // that may have been put there since.
    struct stat info
    {
    };
    if (::lstat(name.constData(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)))
        ::unlink(name.constData());
    const int fd =
        ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return QString();
    const QByteArray pid = QByteArray::number(qint64(::getpid())).rightJustified(10, ' ') + '\n';
    const bool written = ::write(fd, pid.constData(), size_t(pid.size())) == pid.size();
    ::close(fd);
    if (written)
        return path;
    ::unlink(name.constData());
    return QString();
}

void LockFile::release(const QString& lockFilePath)
{
    if (!lockFilePath.isEmpty())
        ::unlink(QFile::encodeName(lockFilePath).constData());
}
