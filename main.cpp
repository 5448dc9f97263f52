#include "program.h"
#include "standardstreams.h"

int main(int argc, char* argv[])
{
    // Before anything opens a descriptor, so that none lands on a closed standard stream.
    StandardStreams::ensureOpen();
    StandardStreams::takeQtMessages();
    return runProgram(argc, argv);
}
