#pragma once

#include <QByteArray>
#include <QString>

// The whole file when it is a regular file; empty for anything else (a pipe, a device, a
// directory) or when it cannot be read. Opening a pipe would wait for a writer, and reading
// one would take what its reader expects.
QByteArray readRegularFile(const QString& path);
