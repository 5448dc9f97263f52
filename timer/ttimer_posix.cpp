#include "ttimer.h"

// A precise timer never comes early, and costs nothing more than a coarse one here.
Qt::TimerType TTimer::systemTimerType()
{
    return Qt::PreciseTimer;
}
