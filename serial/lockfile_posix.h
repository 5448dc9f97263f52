#pragma once

#include <QString>

// The UUCP-style lock files serial programs keep under /var/lock: LCK..ttyUSB0 for
// /dev/ttyUSB0 (LCK..pts_3 for /dev/pts/3), naming the pid of the holder.
namespace LockFile {

enum class State {
    // No lock file, or a stale one: its holder is gone, it names none, or it is a link (a
    // holder writes a plain file; a link planted there could name any live process).
    Free,
    // A live process holds the device by its lock file.
    Held,
    // Something that is no plain file (a named pipe, a directory): nobody's lock, but not
    // ours to remove either. The device is busy while it is there.
    Untrusted,
};

struct Check
{
    State state = State::Free;
    // What stands at the lock path, for the operator, when it is Untrusted.
    QString why;
};

// Looks at the device's lock file without following a link or waiting for anything.
Check check(const QString& devicePath);
// Writes ours, replacing a stale one. Returns its path, or empty when none could be written
// (no lock directory we may write to).
QString take(const QString& devicePath);
void release(const QString& lockFilePath);

} // namespace LockFile
