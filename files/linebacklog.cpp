#include "linebacklog.h"

#include "files.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

namespace {

// How soon a pipe that had too little room for the next line is looked at again.
constexpr int kRetryMs = 10;

// `first` and then `second`, read as one.
struct Bytes
{
    QByteArrayView first;
    QByteArrayView second;

    qint64 size() const { return first.size() + second.size(); }
    char at(qint64 i) const { return i < first.size() ? first[i] : second[i - first.size()]; }
    Bytes head(qint64 n) const
    {
        return {first.first(std::min(n, first.size())),
                second.first(std::clamp<qint64>(n - first.size(), 0, second.size()))};
    }
    Bytes from(qint64 n) const
    {
        return {first.sliced(std::min(n, first.size())),
                second.sliced(std::clamp<qint64>(n - first.size(), 0, second.size()))};
    }
    // Just past the line end of the line that byte `i` is in; size() when it has none.
    qint64 lineEnd(qint64 i) const
    {
        if (i < first.size()) {
            const qint64 end = first.indexOf('\n', i);
            if (end >= 0)
                return end + 1;
        }
        const qint64 end = second.indexOf('\n', std::max<qint64>(0, i - first.size()));
        return end < 0 ? size() : first.size() + end + 1;
    }
    // The most whole lines that `limit` bytes hold; 0 when not even one.
    qint64 wholeLinesWithin(qint64 limit) const
    {
        if (size() <= limit && (size() == 0 || at(size() - 1) == '\n'))
            return size();
        const Bytes within = head(limit);
        const qint64 inSecond = within.second.lastIndexOf('\n');
        return inSecond >= 0 ? first.size() + inSecond + 1 : within.first.lastIndexOf('\n') + 1;
    }
};

} // namespace

LineBacklog::LineBacklog(QObject* parent) : QObject(parent)
{
    m_retry.setInterval(kRetryMs);
    connect(&m_retry, &QTimer::timeout, this, &LineBacklog::onRoom);
}

void LineBacklog::setHandle(int handle)
{
    if (m_room) {
        // It may be the sender of the call that ends here.
        m_room->setEnabled(false);
        m_room->deleteLater();
        m_room = nullptr;
    }
    m_retry.stop();
    m_bytes.clear();
    m_cutRest = 0;
    m_leftCut = false;
    m_handle = handle;
    m_measured = handle >= 0 && Files::room(handle).now >= 0;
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
    awaitRoom();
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
    awaitRoom();
}

qint64 LineBacklog::sizeToWrite(QByteArrayView first, QByteArrayView second, bool last) const
{
    const Bytes bytes{first, second};
    const Files::Room room = Files::room(m_handle);
    if (room.now < 0)
        return bytes.size();
    const qint64 fits = last ? room.now : room.now - room.keepBack;
    const qint64 line = bytes.lineEnd(0);
    if (line <= fits)
        return bytes.wholeLinesWithin(fits);
    // An empty pipe takes a line as far as it holds it: one longer than that goes in pieces
    // from here, with nothing in their way.
    return room.now == room.most ? line : 0;
}

void LineBacklog::wrote(QByteArrayView first, QByteArrayView second, qint64 count)
{
    if (m_cutRest > 0) {
        m_cutRest -= count;
        return;
    }
    const Bytes bytes{first, second};
    if (count > 0 && bytes.at(count - 1) != '\n')
        m_cutRest = bytes.lineEnd(count) - count;
}

bool LineBacklog::writeNow(QByteArrayView first, QByteArrayView second, int& error,
                           qint64& tornBytes, bool last)
{
    if (!isEmpty()) {
        keepRest(first, second);
        return true;
    }
    if (m_measured) {
        // What the pipe has no room for waits, whole lines or the rest of one too long for it.
        const Bytes bytes{first, second};
        const Bytes now = bytes.head(sizeToWrite(first, second, last));
        const qint64 n = now.size() > 0 ? Files::write(m_handle, now.first, now.second, error) : 0;
        if (n < 0) {
            tornBytes = 0;
            return false;
        }
        wrote(first, second, n);
        const Bytes rest = bytes.from(n);
        if (rest.size() > 0)
            keepRest(rest.first, rest.second);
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
        // The rest of a line cut short goes as far as the pipe takes it, before anything else.
        const qint64 size = !m_measured     ? m_bytes.size()
                            : m_cutRest > 0 ? m_cutRest
                                            : sizeToWrite(m_bytes, {}, false);
        const qint64 n =
            size > 0 ? Files::write(m_handle, QByteArrayView(m_bytes).first(size), {}, error) : 0;
        if (n < 0) {
            if (m_room)
                m_room->setEnabled(false);
            m_retry.stop();
            return false;
        }
        if (n == 0)
            break;
        if (m_measured)
            wrote(m_bytes, {}, n);
        m_bytes.remove(0, n);
    }
    awaitRoom();
    return true;
}

void LineBacklog::awaitRoom()
{
    if (!m_room)
        return;
    // The notifier wakes whenever a pipe has a page free. Waiting for more room than that (a
    // long line, or a line and the page kept back) it would wake at every page the reader
    // frees: a pipe's room is looked for on a timer, unless any room will do.
    const bool anyRoom = !m_measured || m_cutRest > 0;
    m_room->setEnabled(!m_bytes.isEmpty() && anyRoom);
    if (m_bytes.isEmpty() || anyRoom)
        m_retry.stop();
    else if (!m_retry.isActive())
        m_retry.start();
}

void LineBacklog::waitForRoom(const QDeadlineTimer& deadline)
{
    if (m_measured && m_cutRest == 0)
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::min<qint64>(kRetryMs, deadline.remainingTime())));
    else
        Files::waitForRoom(m_handle, int(deadline.remainingTime()));
}

qint64 LineBacklog::takeDropped()
{
    return std::exchange(m_dropped, 0);
}

void LineBacklog::dropAll()
{
    m_dropped += m_bytes.count('\n');
    m_bytes.clear();
    m_leftCut = m_leftCut || m_cutRest > 0;
    m_cutRest = 0;
    awaitRoom();
}

void LineBacklog::onRoom()
{
    int error = 0;
    if (!writeSome(error))
        emit failed(error);
    else if (m_bytes.isEmpty())
        emit drained();
}
