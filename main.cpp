#include "program.h"
#include "standardstreams.h"
#include "stopsignals.h"

int main(int argc, char* argv[])
{
    // Before anything opens a descriptor, so that none lands on a closed standard stream.
    StandardStreams::ensureOpen();
    StandardStreams::takeQtMessages();
    // A stop asked for at any moment from here on ends the run as any stop does, status 0.
    StopSignals::catchFromNow();
    return runProgram(argc, argv);
}
