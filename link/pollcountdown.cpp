#include "pollcountdown.h"

#include "eventlog.h"
#include "portchannel.h"
#include "tvacomm.h"

int PollCountdown::tick(PortChannel& channel, int count, EventLog& log)
{
    // Expiry comes before the flag: a message acknowledged at 0 still lets the poll go, and
    // the flag is left for the next tick.
    if (count == 0) {
        log.AddLine(channel.traits.expiryLine);
        if (channel.traits.pollsOnExpiry && channel.port->Active())
            channel.port->WriteChar(WireByte::Poll);
        return Restart;
    }
    if (channel.pollReset) {
        channel.pollReset = false;
        return Restart;
    }
    return count - 1;
}
