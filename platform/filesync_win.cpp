#include "filesync.h"

#include <QFile>

#include <io.h>

void syncToDisk(QFile& file)
{
    // The C runtime's descriptor of the file; _commit flushes its Windows handle to disk.
    const int fd = file.handle();
    if (fd >= 0)
        ::_commit(fd);
}
