#pragma once

#include "filesizelimit.h"

#include <QString>
#include <QTemporaryDir>

#include <optional>
#include <sys/mount.h>

// A place where a file fills up after 16 KiB. As root that is a tmpfs of that size, a disk
// that really fills; otherwise a file-size limit on this process with SIGXFSZ ignored, so
// the write that crosses it falls short and the next one fails with EFBIG.
class SmallDisk
{
public:
    SmallDisk()
    {
        m_mounted =
            ::mount("tmpfs", m_dir.path().toLocal8Bit().constData(), "tmpfs", 0, "size=16k") == 0;
        if (m_mounted)
            return;
        m_limit.emplace(16 * 1024);
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_dir.path().toLocal8Bit().constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    // What the system says when the file can take no more.
    QString fullReason() const
    {
        return m_mounted ? QStringLiteral("No space left on device")
                         : QStringLiteral("File too large");
    }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    std::optional<FileSizeLimit> m_limit;
};
