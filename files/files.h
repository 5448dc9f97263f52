#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// What the settings reader, the event log's file and the event stream ask of the system. Handles
// are the C runtime's descriptors on every system.
namespace Files {

// The whole file when it is a regular file; empty for anything else (a pipe, a device, a
// directory) or a missing path. Opening a pipe would wait for a writer, and reading one
// would take what its reader expects. False, with the system's reason, when a file is
// there but cannot be read (no permission).
bool readRegularFile(const QString& path, QByteArray& bytes, QString& reason);

// Replaces the file at `path` with `bytes`, whole or not at all: written beside it and
// renamed over it, so a failure at any step, or the program killed midway, leaves the old
// file whole. What a save killed midway left beside the file is removed at the next one;
// another program's save in progress is left alone. False, with the system's reason, when
// it cannot be done.
bool replaceWhole(const QString& path, const QByteArray& bytes, QString& reason);

// Opens a file for writing lines at its end, after emptying it unless `append`. A pipe
// nobody reads fails at once instead of holding up the program until a reader comes.
// Returns the handle, or -1 with the system's reason.
int openForLines(const QString& path, bool append, QString& reason);
// Opens a stream of lines for a machine reader: "-" is standard output, any other path is
// emptied or made. Writes to it never wait where the system can say so. Returns the
// handle, or -1 with the system's reason; -1 with `noReaderYet` set for a named pipe that
// nobody reads yet (opening it then would wait for its reader).
int openStream(const QString& path, QString& reason, bool& noReaderYet);
void close(int handle);

// Writes `first` and then `second`, as much as goes without waiting, in one call where it
// can. Returns how many bytes went out (0 when the file takes nothing now, as a full pipe),
// or -1 with the system's error code in `error`.
qint64 write(int handle, QByteArrayView first, QByteArrayView second, int& error);

// What a pipe takes whole in one write. A write that does not fit is cut short, and a cut
// line cannot be taken back out of a pipe: what goes to one is measured first. `now` is -1
// for anything else (a regular file, a socket, a terminal) and where the system cannot tell.
struct Room
{
    // Bytes one write surely takes whole at this moment.
    qint64 now = -1;
    // Bytes it takes whole when nothing waits in it. `now` equals this then, and when
    // nobody reads it any more (the next write says so).
    qint64 most = -1;
    // Of `now`, what to keep back for one short last line.
    qint64 keepBack = 0;
};
Room room(int handle);

// A file whose readiness to take more can be waited for in the event loop (a pipe); a
// regular file always takes what it can at once.
bool canWaitForRoom(int handle);
// Waits at most `ms` for a handle that canWaitForRoom() to take more. False when it did not.
bool waitForRoom(int handle, int ms);
// Takes back the last `count` bytes of a regular file; anything else is left alone.
void dropLastBytes(int handle, qint64 count);
// Waits until what was written is on the disk (data, not every time stamp).
void sync(int handle);
// Whether `path` still names the open file: false once it was renamed away or deleted.
bool stillAt(int handle, const QString& path);

// The system's words for an error code.
QString reason(int error);

} // namespace Files
