#include "regularfile.h"

#include <QFile>
#include <QFileInfo>

QByteArray readRegularFile(const QString& path)
{
    // A device name (NUL, COM1) or a named pipe is no file here.
    if (!QFileInfo(path).isFile())
        return QByteArray();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QByteArray();
    return file.readAll();
}
