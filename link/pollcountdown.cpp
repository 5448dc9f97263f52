#include "pollcountdown.h"

#include "portchannel.h"
#include "tvacomm.h"

void PollCountdown::tick(PortChannel& channel)
{
    // Expiry comes before the flag: a message acknowledged at 0 still lets the poll go, and
    // the flag is left for the next tick.
    if (channel.countdown() == 0) {
        channel.say(LinkEvent::Kind::CountdownExpired);
        if (channel.traits.pollsOnExpiry && channel.port->Active())
            channel.pollOnExpiry();
        channel.setCountdown(channel.countdownStart() - 1);
        return;
    }
    if (channel.pollReset) {
        channel.pollReset = false;
        channel.setCountdown(channel.countdownStart() - 1);
        return;
    }
    channel.setCountdown(channel.countdown() - 1);
}
