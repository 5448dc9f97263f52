#pragma once

#include <QByteArray>
#include <QString>

// What the event log asks of the system for its file: open it, write whole lines.
namespace LogFileIo {

// Opens the file for writing, appending or from empty. A pipe nobody reads fails at once
// instead of holding up the program until a reader comes; a pipe with a reader opens, and
// its writes then wait like those to any file. Returns the handle for QFile::open(int), or
// -1 with the system's reason in `reason`.
int open(const QString& path, bool append, QString& reason);

// For a handle that QFile would not take.
void close(int handle);

// Writes msg and a line end, all of it, in one call when it can. Returns 0, or the system's
// error code when the file took no more.
int writeLine(int handle, const QByteArray& msg);

} // namespace LogFileIo
