#include "serialline.h"

#include "deviceline.h"
#include "linekind.h"
#include "networkaddress.h"
#include "networkline.h"

#include <QDeadlineTimer>

// What every kind of line does alike, and the choice of kind.

namespace {

qint64 s_heldBytes = 0;
QDeadlineTimer s_heldUntil;

} // namespace

SerialLine::SerialLine(QObject* parent) : QObject(parent) {}

SerialLine::~SerialLine()
{
    close();
}

bool SerialLine::isOpen() const
{
    return m_kind && m_kind->isOpen();
}

bool SerialLine::opening() const
{
    return m_kind && m_kind->opening();
}

SerialLine::OpenResult SerialLine::open(const QString& path)
{
    close();
    const bool network = NetworkAddress::named(path);
    if (!m_kind || network != bool(qobject_cast<NetworkLine*>(m_kind.get()))) {
        if (network)
            m_kind = std::make_unique<NetworkLine>();
        else
            m_kind = std::make_unique<DeviceLine>();
        connect(m_kind.get(), &LineKind::readyRead, this, &SerialLine::readyRead);
        connect(m_kind.get(), &LineKind::bytesWritten, this, &SerialLine::bytesWritten);
        connect(m_kind.get(), &LineKind::failed, this, &SerialLine::failed);
        connect(m_kind.get(), &LineKind::connected, this, &SerialLine::connected);
        connect(m_kind.get(), &LineKind::said, this, &SerialLine::said);
        m_kind->setReading(m_reading);
    }
    return m_kind->open(path);
}

SerialLine::SetupResult SerialLine::setUp(const Settings& settings)
{
    return m_kind ? m_kind->setUp(settings) : SetupResult();
}

SerialLine::Error SerialLine::apply(const Settings& settings)
{
    return isOpen() ? m_kind->apply(settings) : Error();
}

void SerialLine::close()
{
    if (m_kind)
        m_kind->close();
}

SerialLine::Error SerialLine::read(QByteArray& into, qsizetype max)
{
    return isOpen() ? m_kind->read(into, max) : Error();
}

qint64 SerialLine::write(const QByteArray& bytes, Error& error)
{
    error = {};
    return isOpen() ? m_kind->write(bytes, error) : 0;
}

qint64 SerialLine::bytesToWrite() const
{
    return m_kind ? m_kind->bytesToWrite() : 0;
}

void SerialLine::setReading(bool on)
{
    // Remembered by a closed line too: it holds for the next opening.
    m_reading = on;
    if (m_kind)
        m_kind->setReading(on);
}

bool SerialLine::present(const QString& path)
{
    // A server is only known to be there by connecting to it.
    return NetworkAddress::named(path) || DeviceLine::present(path);
}

QString SerialLine::notPermittedHint(const QString& path)
{
    return NetworkAddress::named(path) ? QString() : DeviceLine::notPermittedHint(path);
}

void SerialLine::failSetUpStepForTesting(std::optional<Step> step, int code)
{
    DeviceLine::failSetUpStepForTesting(step, code);
}

void SerialLine::failWritesForTesting(int code)
{
    DeviceLine::failWritesForTesting(code);
}

qint64 SerialLine::heldBySystem() const
{
    if (!isOpen())
        return 0;
    if (s_heldBytes > 0 && !s_heldUntil.hasExpired())
        return s_heldBytes;
    return m_kind->systemOutputQueue();
}

void SerialLine::holdOutputForTesting(qint64 bytes, int forMs)
{
    s_heldBytes = bytes;
    s_heldUntil = QDeadlineTimer(forMs);
}
