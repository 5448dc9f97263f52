#include "lockfile_posix.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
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

} // namespace

bool LockFile::heldByAnother(const QString& devicePath)
{
    QFile file(lockFilePath(devicePath));
    return file.open(QIODevice::ReadOnly) && alive(holder(file.read(128)));
}

QString LockFile::take(const QString& devicePath)
{
    const QString path = lockFilePath(devicePath);
    const QByteArray name = QFile::encodeName(path);
    // A stale file (its holder gone) was let pass: replace it.
    ::unlink(name.constData());
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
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
