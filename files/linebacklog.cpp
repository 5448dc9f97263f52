#include "linebacklog.h"

#include "files.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>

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

bool LineBacklog::writeNow(QByteArrayView first, QByteArrayView second, int& error,
                           qint64& tornBytes)
{
    if (!isEmpty()) {
        keepRest(first, second);
        return true;
    }
    const qint64 total = first.size() + second.size();
    // What of the bytes went out up to `done`, from the end of their last whole line.
    const auto torn = [&](qint64 done) {
        const QByteArrayView head = first.first(std::min(done, first.size()));
        const QByteArrayView tail = second.first(std::max<qint64>(0, done - first.size()));
        const qint64 inTail = tail.lastIndexOf('\n');
        const qint64 whole = inTail >= 0 ? first.size() + inTail + 1 : head.lastIndexOf('\n') + 1;
        return done - whole;
    };
    qint64 done = 0;
    while (done < total) {
        const bool inFirst = done < first.size();
        const QByteArrayView head =
            inFirst ? first.sliced(done) : second.sliced(done - first.size());
        const QByteArrayView tail = inFirst ? second : QByteArrayView();
        const qint64 n = Files::write(m_handle, head, tail, error);
        if (n < 0) {
            tornBytes = torn(done);
            return false;
        }
        if (n == 0) {
            // A reader that pauses gets the rest when it reads again; a file that takes
            // nothing and says nothing has failed.
            if (!canWait()) {
                error = EIO;
                tornBytes = torn(done);
                return false;
            }
            keepRest(head, tail);
            return true;
        }
        // A short write (the disk filling up) goes on where it stopped: the next call
        // either finishes or tells why it cannot.
        done += n;
    }
    return true;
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
