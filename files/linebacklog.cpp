#include "linebacklog.h"

#include "files.h"

#include <QSocketNotifier>

#include <utility>

LineBacklog::LineBacklog(QObject* parent) : QObject(parent) {}

void LineBacklog::setHandle(int handle)
{
    if (m_room) {
        // It may be the sender of the call that ends here.
        m_room->setEnabled(false);
        m_room->deleteLater();
        m_room = nullptr;
    }
    m_bytes.clear();
    m_handle = handle;
    if (handle >= 0 && Files::canWaitForRoom(handle)) {
        m_room = new QSocketNotifier(qintptr(handle), QSocketNotifier::Write, this);
        m_room->setEnabled(false);
        connect(m_room, &QSocketNotifier::activated, this, &LineBacklog::onRoom);
    }
}

void LineBacklog::resumeOn(int handle)
{
    QByteArray waiting = std::exchange(m_bytes, QByteArray());
    setHandle(handle);
    m_bytes = std::move(waiting);
    if (m_room && !m_bytes.isEmpty())
        m_room->setEnabled(true);
}

bool LineBacklog::keep(QByteArrayView first, QByteArrayView second, qint64 lines)
{
    if (m_bytes.size() + first.size() + second.size() > limit) {
        m_dropped += lines;
        return false;
    }
    keepRest(first, second);
    return true;
}

void LineBacklog::keepRest(QByteArrayView first, QByteArrayView second)
{
    m_bytes.append(first).append(second);
    if (m_room)
        m_room->setEnabled(true);
}

bool LineBacklog::writeSome(int& error)
{
    while (!m_bytes.isEmpty()) {
        const qint64 n = Files::write(m_handle, m_bytes, {}, error);
        if (n < 0) {
            if (m_room)
                m_room->setEnabled(false);
            return false;
        }
        if (n == 0)
            break;
        m_bytes.remove(0, n);
    }
    if (m_room)
        m_room->setEnabled(!m_bytes.isEmpty());
    return true;
}

qint64 LineBacklog::takeDropped()
{
    return std::exchange(m_dropped, 0);
}

void LineBacklog::dropAll()
{
    m_dropped += m_bytes.count('\n');
    m_bytes.clear();
    if (m_room)
        m_room->setEnabled(false);
}

void LineBacklog::onRoom()
{
    int error = 0;
    if (!writeSome(error))
        emit failed(error);
    else if (m_bytes.isEmpty())
        emit drained();
}
