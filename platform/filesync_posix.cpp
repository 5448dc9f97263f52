/*
 * Syncs by descriptor with fdatasync, so QFile's own buffer must be flushed beforehand.
 */
#include "filesync.h"

#include <QFile>

#include <unistd.h>

void syncToDisk(QFile& file)
{
    ::fdatasync(file.handle());
}
