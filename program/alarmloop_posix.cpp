#include "alarmloop.h"

// Qt's loop here waits for its timers in the same call that waits for everything else.
void AlarmLoop::install() {}
