#pragma once

#include <QString>

// The UUCP-style lock files serial programs keep under /var/lock: LCK..ttyUSB0 for
// /dev/ttyUSB0 (LCK..pts_3 for /dev/pts/3), naming the pid of the holder.
namespace LockFile {

// Whether a live process holds the device by its lock file; a dead holder's file is stale.
bool heldByAnother(const QString& devicePath);
// Writes ours, replacing a stale one. Returns its path, or empty when none could be written
// (no lock directory we may write to).
QString take(const QString& devicePath);
void release(const QString& lockFilePath);

} // namespace LockFile
