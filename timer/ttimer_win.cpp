#include "ttimer.h"

// Windows' precise timers are multimedia timers, served by a thread of their own and
// posted to the window from there; a coarse one is the window's own timer, one message
// when due. Under Wine the difference is several calls into its server a tick.
Qt::TimerType TTimer::systemTimerType()
{
    return Qt::CoarseTimer;
}
