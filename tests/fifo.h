#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A named pipe for one test. Code that would wait on it for ever fails the test instead of
// hanging it: after a few seconds a watchdog keeps opening the end that is waited for, and
// rescued() tells that it had to.
class Fifo
{
public:
    // The end the code under test may wait for.
    enum class Awaited { Writer, Reader };

    Fifo(const QString& path, Awaited awaited) : m_path(QFile::encodeName(path))
    {
        m_made = ::mkfifo(m_path.constData(), 0600) == 0;
        m_watchdog = std::thread([this, awaited] { watch(awaited); });
    }
    ~Fifo()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_watchdog.join();
        if (m_reader >= 0)
            ::close(m_reader);
    }
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;

    bool isValid() const { return m_made; }
    bool rescued() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_rescued;
    }
    // Whether the path still names a pipe.
    bool isPipe() const
    {
        struct stat status = {};
        return ::lstat(m_path.constData(), &status) == 0 && S_ISFIFO(status.st_mode);
    }

private:
    void watch(Awaited awaited)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_wake.wait_for(lock, std::chrono::seconds(5), [this] { return m_done; }))
            return;
        m_rescued = true;
        do {
            if (awaited == Awaited::Writer) {
                // A writer that comes and goes: a waiting reader sees an empty pipe.
                const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            } else if (m_reader < 0) {
                // A reader that stays, so that a writer is not ended by SIGPIPE.
                m_reader = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK);
            }
        } while (!m_wake.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_done; }));
    }

    QByteArray m_path;
    bool m_made = false;
    int m_reader = -1;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    bool m_rescued = false;
    std::thread m_watchdog;
};
