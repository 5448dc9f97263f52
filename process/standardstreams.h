#pragma once

#include <QByteArray>

// Standard input, output and error as the program finds them: possibly closed (some
// service managers start programs so), possibly a pipe nobody reads.
namespace StandardStreams {

// Opens /dev/null on any of descriptors 0 to 2 that is closed, so that nothing the program
// opens later lands there and takes what is written to "standard error". Call it first,
// before anything opens a descriptor.
void ensureOpen();

// A run without a window writes to the console it was started from. A window program on
// Windows is given none: those of its standard streams that lead nowhere are joined to its
// parent's console, when it has one. Elsewhere the streams are the terminal's already.
void useConsole();

// Qt's own warnings go the way of writeErrorLine.
void takeQtMessages();

// One line (with its line end) to standard error if it can go at once; the link never
// waits for it. A line that cannot is dropped and counted, and the count is said before
// the next line that can be written, or at exit.
void writeErrorLine(const QByteArray& line);

// What writeErrorLine asks of the system: all of `bytes` written without waiting, or false.
bool writeErrorNow(const QByteArray& bytes);

} // namespace StandardStreams
