#include "serialline.h"

#include <QDeadlineTimer>

// What every system's line does alike.

namespace {

qint64 s_heldBytes = 0;
QDeadlineTimer s_heldUntil;

} // namespace

qint64 SerialLine::heldBySystem() const
{
    if (!isOpen())
        return 0;
    if (s_heldBytes > 0 && !s_heldUntil.hasExpired())
        return s_heldBytes;
    return systemOutputQueue();
}

void SerialLine::holdOutputForTesting(qint64 bytes, int forMs)
{
    s_heldBytes = bytes;
    s_heldUntil = QDeadlineTimer(forMs);
}
