#include "deviceline.h"

#include "lockfile_posix.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::optional<LineTypes::Step> s_failingStep;
int s_failingCode = 0;
int s_failingWriteCode = 0;

// A hung-up tty reads as end of file or fails with EIO; an unplugged adapter gives
// ENODEV or ENXIO.
bool gone(int code)
{
    return code == EIO || code == ENODEV || code == ENXIO;
}

LineTypes::Error systemError(int code)
{
    return {code, QString::fromLocal8Bit(std::strerror(code)), gone(code)};
}

speed_t speedFor(int baudrate)
{
    switch (baudrate) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B0;
    }
}

QString groupName(gid_t gid)
{
    const group* g = ::getgrgid(gid);
    return g ? QString::fromLocal8Bit(g->gr_name) : QString::number(gid);
}

// Off and gone once control is back in the event loop: a notifier may be dropped from its
// own activation (a hang-up seen there closes the line).
void drop(std::unique_ptr<QSocketNotifier>& notifier)
{
    if (!notifier)
        return;
    notifier->setEnabled(false);
    notifier.release()->deleteLater();
}

// A command the user is told to run as the administrator: root runs it as it is, and so
// must a system without sudo.
QString asAdministrator(const QString& command)
{
    if (::geteuid() == 0 || QStandardPaths::findExecutable(QStringLiteral("sudo")).isEmpty())
        return command;
    return QStringLiteral("sudo ") + command;
}

QString userName(uid_t uid)
{
    const passwd* p = ::getpwuid(uid);
    return p ? QString::fromLocal8Bit(p->pw_name) : QString::number(uid);
}

} // namespace

struct DeviceLine::Private
{
    explicit Private(DeviceLine* q) : q(q) {}

    LineTypes::Error runStep(Step step, const Settings& settings);
    LineTypes::Error applyLine(const Settings& settings);
    void onWritable();
    void checkHangUp();

    DeviceLine* const q;
    int fd = -1;
    // Our own lock file, removed again on close; empty when none could be written.
    QString lockFile;
    std::unique_ptr<QSocketNotifier> readNotifier;
    std::unique_ptr<QSocketNotifier> writeNotifier;
    bool reading = true;
    // While the line is not read, a hang-up raises no readiness: it is looked for instead.
    QTimer hangUpCheck;
    // What write() kept for the peer, from `outputDone` on.
    QByteArray output;
    qsizetype outputDone = 0;
};

DeviceLine::DeviceLine(QObject* parent) : LineKind(parent), d(std::make_unique<Private>(this))
{
    d->hangUpCheck.setInterval(1000);
    d->hangUpCheck.setTimerType(Qt::VeryCoarseTimer);
    connect(&d->hangUpCheck, &QTimer::timeout, this, [this] { d->checkHangUp(); });
}

void DeviceLine::Private::checkHangUp()
{
    pollfd p{fd, 0, 0};
    if (fd < 0 || ::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return;
    // Raised once: the line says nothing more until it is opened again.
    hangUpCheck.stop();
    readNotifier->setEnabled(false);
    writeNotifier->setEnabled(false);
    emit q->failed(systemError(EIO));
}

DeviceLine::~DeviceLine()
{
    close();
}

bool DeviceLine::isOpen() const
{
    return d->fd >= 0;
}

LineTypes::OpenResult DeviceLine::open(const QString& path)
{
    close();
    // A link and its target are one device: the lock file is named from the target.
    const QString device = QFileInfo(path).canonicalFilePath();
    if (device.isEmpty())
        return {OpenFailure::NotFound, systemError(ENOENT)};

    const LockFile::Check lock = LockFile::check(device);
    if (lock.state == LockFile::State::Held)
        return {OpenFailure::Busy, systemError(EBUSY)};
    if (lock.state == LockFile::State::Untrusted)
        return {OpenFailure::Busy, {EBUSY, lock.why, false, false}};

    const int fd =
        ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        const OpenFailure failure = code == ENOENT                    ? OpenFailure::NotFound
                                    : code == EACCES || code == EPERM ? OpenFailure::NotPermitted
                                    : code == EBUSY                   ? OpenFailure::Busy
                                                                      : OpenFailure::Other;
        return {failure, systemError(code)};
    }
    // A regular file or /dev/null opens, but is no serial device.
    if (!::isatty(fd)) {
        ::close(fd);
        return {OpenFailure::Other, systemError(ENOTTY)};
    }
    // Terminal programs such as picocom and tio hold the device with flock; so do we.
    // Root passes TIOCEXCL, but not another holder's flock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return {OpenFailure::Busy, systemError(EBUSY)};
    }
    ::ioctl(fd, TIOCEXCL);
    d->fd = fd;
    d->lockFile = LockFile::take(device);
    return {};
}

LineTypes::SetupResult DeviceLine::setUp(const Settings& settings)
{
    for (const Step step : {Step::LineSettings, Step::Buffers, Step::Timeouts, Step::EventMask}) {
        if (s_failingStep == step)
            return {step, systemError(s_failingCode)};
        if (const Error error = d->runStep(step, settings))
            return {step, error};
    }
    return {};
}

LineTypes::Error DeviceLine::Private::runStep(Step step, const Settings& settings)
{
    termios tio{};
    switch (step) {
    case Step::LineSettings:
        return applyLine(settings);
    case Step::Buffers:
        // What an earlier holder left unsent is not ours to send.
        if (::tcflush(fd, TCOFLUSH) != 0)
            return systemError(errno);
        return {};
    case Step::Timeouts:
        // A read returns what is there, at once: the event loop never waits on the line.
        if (::tcgetattr(fd, &tio) != 0)
            return systemError(errno);
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        if (::tcsetattr(fd, TCSANOW, &tio) != 0)
            return systemError(errno);
        return {};
    case Step::EventMask:
        readNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        readNotifier->setEnabled(reading);
        if (!reading)
            hangUpCheck.start();
        QObject::connect(readNotifier.get(), &QSocketNotifier::activated, q,
                         [this] { emit q->readyRead(); });
        // Only while bytes wait for the peer: a writable line would wake us all the time.
        writeNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        writeNotifier->setEnabled(false);
        QObject::connect(writeNotifier.get(), &QSocketNotifier::activated, q,
                         [this] { onWritable(); });
        return {};
    }
    return {};
}

LineTypes::Error DeviceLine::Private::applyLine(const Settings& settings)
{
    const speed_t speed = speedFor(settings.baudrate);
    if (speed == B0)
        return systemError(EINVAL);
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return systemError(errno);
    // Raw 8N1: bytes pass as they are. A break or a byte with a framing or parity error
    // would read as 0x00 inside a message: drop them.
    tio.c_iflag &=
        ~tcflag_t(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | INPCK | IXON | IXOFF | IXANY);
    tio.c_iflag |= IGNBRK | IGNPAR;
    tio.c_oflag &= ~tcflag_t(OPOST);
    tio.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~tcflag_t(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    // With XON/XOFF the line discipline takes the peer's 0x11 and 0x13 itself: those two
    // never reach us. Only the peer's XON resumes our output (no IXANY).
    if (settings.flow == Flow::XonXoff)
        tio.c_iflag |= IXON | IXOFF;
    else if (settings.flow == Flow::RtsCts)
        tio.c_cflag |= CRTSCTS;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        return systemError(errno);
    // Modem lines on while open. A pseudo-terminal has none and refuses; that is normal.
    const int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &lines);
    return {};
}

LineTypes::Error DeviceLine::apply(const Settings& settings)
{
    if (!isOpen())
        return {};
    return d->applyLine(settings);
}

void DeviceLine::close()
{
    if (d->fd < 0)
        return;
    drop(d->readNotifier);
    drop(d->writeNotifier);
    d->hangUpCheck.stop();
    // Output held by the peer would make close() wait for it to drain.
    ::tcflush(d->fd, TCOFLUSH);
    // The exclusive flag stays with the terminal while anyone else has it open.
    ::ioctl(d->fd, TIOCNXCL);
    ::close(d->fd);
    d->fd = -1;
    LockFile::release(d->lockFile);
    d->lockFile.clear();
    d->output.clear();
    d->outputDone = 0;
}

LineTypes::Error DeviceLine::read(QByteArray& into, qsizetype max)
{
    if (!isOpen() || max <= 0)
        return {};
    const qsizetype before = into.size();
    into.resize(before + max);
    const ssize_t n = ::read(d->fd, into.data() + before, size_t(max));
    into.resize(before + std::max<qsizetype>(n, 0));
    if (n > 0)
        return {};
    if (n < 0)
        return errno == EAGAIN || errno == EINTR ? Error() : systemError(errno);
    // A raw tty reads nothing both when it is idle and when it has hung up.
    pollfd p{d->fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return systemError(EIO);
    return {};
}

qint64 DeviceLine::write(const QByteArray& bytes, Error& error)
{
    error = {};
    if (!isOpen())
        return 0;
    if (s_failingWriteCode != 0) {
        error = systemError(s_failingWriteCode);
        return -1;
    }
    qint64 sent = 0;
    // Bytes go out in order: nothing passes what already waits.
    if (d->outputDone == d->output.size()) {
        const ssize_t n = ::write(d->fd, bytes.constData(), size_t(bytes.size()));
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            error = systemError(errno);
            return -1;
        }
        sent = std::max<ssize_t>(n, 0);
        d->output.clear();
        d->outputDone = 0;
    }
    if (sent < bytes.size()) {
        d->output.append(bytes.constData() + sent, bytes.size() - sent);
        if (d->writeNotifier)
            d->writeNotifier->setEnabled(true);
    }
    return sent;
}

void DeviceLine::Private::onWritable()
{
    const ssize_t n =
        ::write(fd, output.constData() + outputDone, size_t(output.size() - outputDone));
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR)
            return;
        Error error = systemError(errno);
        error.writing = true;
        // Raised once: the line says nothing more until it is opened again.
        readNotifier->setEnabled(false);
        writeNotifier->setEnabled(false);
        emit q->failed(error);
        return;
    }
    outputDone += n;
    if (outputDone == output.size()) {
        output.clear();
        outputDone = 0;
        writeNotifier->setEnabled(false);
    } else if (outputDone > 65536) {
        // Keep what was sent from piling up at the front.
        output.remove(0, outputDone);
        outputDone = 0;
    }
    if (n > 0)
        emit q->bytesWritten(n);
}

qint64 DeviceLine::bytesToWrite() const
{
    return d->output.size() - d->outputDone;
}

qint64 DeviceLine::systemOutputQueue() const
{
    // Everything in it was taken by a write() that counted it gone out.
    int queued = 0;
    if (::ioctl(d->fd, TIOCOUTQ, &queued) != 0)
        return 0;
    return std::max(queued, 0);
}

void DeviceLine::setReading(bool on)
{
    d->reading = on;
    if (!d->readNotifier)
        return;
    d->readNotifier->setEnabled(on);
    if (on)
        d->hangUpCheck.stop();
    else if (!d->hangUpCheck.isActive())
        d->hangUpCheck.start();
}

bool DeviceLine::present(const QString& path)
{
    // Follows links: a socat or by-id link left pointing at nothing is not there.
    return QFileInfo::exists(path);
}

QString DeviceLine::notPermittedHint(const QString& path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QString();
    // Serial adapters belong to dialout on Debian and its kin; a pseudo-terminal or a device
    // of another group would not open for a member of it either.
    const group* dialout = ::getgrnam("dialout");
    if (dialout && st.st_gid == dialout->gr_gid)
        return QStringLiteral("Serial ports belong to the dialout group: add your user to it "
                              "(%1), then log in again.")
            .arg(asAdministrator(QStringLiteral("usermod -aG dialout $USER")));
    return QStringLiteral("Your user may not read and write %1 (owner %2, group %3, mode %4).")
        .arg(path, userName(st.st_uid), groupName(st.st_gid),
             QString::number(st.st_mode & 07777, 8).rightJustified(4, u'0'));
}

void DeviceLine::failSetUpStepForTesting(std::optional<Step> step, int code)
{
    s_failingStep = step;
    s_failingCode = code;
}

void DeviceLine::failWritesForTesting(int code)
{
    s_failingWriteCode = code;
}
