#include "stopsignals.h"

// Windows asks a program with a window to stop through that window, which closes the way
// it always does; and a write to a pipe without a reader fails there without ending the
// program. Nothing to watch.
struct StopSignals::Watch
{
};

StopSignals::StopSignals(QObject* parent) : QObject(parent) {}

StopSignals::~StopSignals() = default;

void StopSignals::takeSignal() {}
