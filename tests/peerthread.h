#pragma once

#include <atomic>
#include <thread>
#include <utility>

// The peer's own thread in a test, joined however the test ends: a check that fails returns
// early, and a std::thread still joinable then would end the whole test program, leaving
// the cases after it unreported. On the way out the thread is told to stop; it must look at
// `stopping` wherever it may wait long.
class PeerThread
{
public:
    template <typename Fn>
    explicit PeerThread(Fn fn) : m_thread([this, fn = std::move(fn)] { fn(m_stopping); })
    {}
    ~PeerThread()
    {
        stop();
        join();
    }
    PeerThread(const PeerThread&) = delete;
    PeerThread& operator=(const PeerThread&) = delete;

    void stop() { m_stopping = true; }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};
