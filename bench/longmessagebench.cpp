// Sends very long messages to the simulator on Port 2 while pinging Port 1 lock-step, and
// prints what each cost: the ACK's delay, the longest wait of the other port, and memory.
// Then measures how long Port 2's pause holds up Port 1. With --events the program also
// writes its event stream to a file, where each message is one long line.
//
// usage: longmessagebench [--events] FERRIN [megabytes...]   (default: 10 50)
#include "benchpeer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using benchpeer::drain;
using benchpeer::fail;
using benchpeer::Pty;
using benchpeer::writeAll;

constexpr char ACK = 0x06;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Waits for an ACK; false after timeoutMs.
bool waitForAck(int fd, int timeoutMs)
{
    const auto start = Clock::now();
    while (msSince(start) < timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0 && std::memchr(buf, ACK, size_t(n)))
            return true;
    }
    return false;
}

long statusKb(pid_t pid, const char* field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == field && status >> value)
            return value;
    }
    return -1;
}

// The text of a long message: printable ASCII with spaces and 8-bit bytes mixed in (the
// hardest case for laying out text), and none of the bytes the link acts on.
std::string pattern()
{
    std::string text(64 * 1024, ' ');
    unsigned seed = 12345;
    for (char& c : text) {
        seed = seed * 1103515245u + 12345u;
        const unsigned r = (seed >> 16) % 190;
        const unsigned byte = r < 95 ? 0x20 + r : 0xA0 + (r - 95);
        c = byte == 'S' ? 'T' : char(byte);
    }
    return text;
}

struct Run
{
    double megabytes = 0;
    double ackMs = 0;
    double longestPort1WaitMs = 0;
    long pings = 0;
    long baseKb = 0;
    long peakKb = 0;
    long afterKb = 0;
};

// Port 1 is pinged lock-step from its own thread until told to stop; the longest wait for
// an ACK is kept.
struct Pinger
{
    explicit Pinger(int fd) : fd(fd)
    {
        thread = std::thread([this] {
            while (!stop) {
                const auto sent = Clock::now();
                writeAll(this->fd, "PING\r\n", 6);
                if (!waitForAck(this->fd, 60000))
                    fail("no ACK on Port 1 within 60 s");
                longest = std::max(longest.load(), msSince(sent));
                ++count;
            }
        });
    }
    ~Pinger()
    {
        stop = true;
        thread.join();
    }
    int fd;
    std::atomic<bool> stop{false};
    std::atomic<double> longest{0};
    std::atomic<long> count{0};
    std::thread thread;
};

Run longMessage(pid_t pid, const Pty& port1, const Pty& port2, double megabytes)
{
    Run run;
    run.megabytes = megabytes;
    const std::string chunk = pattern();
    const size_t total = size_t(megabytes * 1024 * 1024);
    drain(port1.master, 300);
    drain(port2.master, 300);
    run.baseKb = statusKb(pid, "VmRSS:");
    // Resets the peak to the present size, where the kernel allows it.
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
    {
        Pinger pinger(port1.master);
        for (size_t sent = 0; sent < total; sent += chunk.size())
            writeAll(port2.master, chunk.data(), std::min(chunk.size(), total - sent));
        const auto cr = Clock::now();
        writeAll(port2.master, "\r", 1);
        if (!waitForAck(port2.master, 120000))
            fail("no ACK for the long message within 120 s");
        run.ackMs = msSince(cr);
        // The window shows the line after the event; give it time to do so.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        run.longestPort1WaitMs = pinger.longest;
        run.pings = pinger.count;
    }
    run.peakKb = statusKb(pid, "VmHWM:");
    run.afterKb = statusKb(pid, "VmRSS:");
    return run;
}

// Five messages queued on Port 2 at once, then one on Port 1: how long Port 1's ACK waits.
double port2PauseHoldsPort1(const Pty& port1, const Pty& port2)
{
    drain(port1.master, 300);
    drain(port2.master, 300);
    const std::string five = "M1\rM2\rM3\rM4\rM5\r";
    writeAll(port2.master, five.data(), five.size());
    // The first of them is being handled once its ACK is out.
    if (!waitForAck(port2.master, 5000))
        fail("no ACK on Port 2");
    const auto sent = Clock::now();
    writeAll(port1.master, "P1\r", 3);
    if (!waitForAck(port1.master, 10000))
        fail("no ACK on Port 1");
    const double ms = msSince(sent);
    drain(port2.master, 500);
    return ms;
}

} // namespace

int main(int argc, char* argv[])
{
    const bool withEvents = argc > 1 && std::strcmp(argv[1], "--events") == 0;
    if (withEvents) {
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s [--events] FERRIN [megabytes...]\n", argv[0]);
        return 2;
    }
    std::vector<double> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::atof(argv[i]));
    if (sizes.empty())
        sizes = {10, 50};
    std::signal(SIGPIPE, SIG_IGN);

    Pty port1, port2;
    char dir[] = "/tmp/ferrin-bench-XXXXXX";
    if (!::mkdtemp(dir))
        fail("mkdtemp failed");
    std::ofstream(std::string(dir) + "/ferrin.ini")
        << "[Comport Setting]\nport1=1\nport2=2\nBaud rate 1=3\nBaud rate 2=3\n"
        << "[Devices]\nCOM1=" << port1.path << "\nCOM2=" << port2.path << "\n"
        << "[Event Log]\nFile=events.log\n";

    const pid_t pid = ::fork();
    if (pid < 0)
        fail("fork failed");
    if (pid == 0) {
        ::setenv("XDG_CONFIG_HOME", dir, 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const std::string events = std::string(dir) + "/events.jsonl";
        if (withEvents)
            ::execl(argv[1], argv[1], "--events", events.c_str(), static_cast<char*>(nullptr));
        else
            ::execl(argv[1], argv[1], static_cast<char*>(nullptr));
        std::perror(argv[1]);
        ::_exit(127);
    }
    for (const Pty* port : {&port1, &port2}) {
        bool answered = false;
        for (int i = 0; i < 80 && !answered; ++i) {
            writeAll(port->master, "HELLO\r", 6);
            answered = waitForAck(port->master, 250);
        }
        if (!answered)
            fail("the simulator does not answer");
    }

    std::printf("Long messages on Port 2 while Port 1 is pinged lock-step; the event log file%s "
                "on %s.\n\n",
                withEvents ? " and the --events stream" : "", dir);
    std::printf("| Message | CR→ACK (ms) | Longest Port 1 wait (ms) | Port 1 pings | RSS before "
                "(MB) | Peak RSS growth (MB) | Growth / message | RSS after (MB) |\n");
    std::printf("| ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |\n");
    for (double megabytes : sizes) {
        std::fprintf(stderr, "%.0f MB message\n", megabytes);
        const Run r = longMessage(pid, port1, port2, megabytes);
        const double growthMb = (r.peakKb - r.baseKb) / 1024.0;
        std::printf("| %.0f MB | %.0f | %.0f | %ld | %.1f | %.1f | %.2f× | %.1f |\n", r.megabytes,
                    r.ackMs, r.longestPort1WaitMs, r.pings, r.baseKb / 1024.0, growthMb,
                    growthMb / r.megabytes, r.afterKb / 1024.0);
    }
    std::printf("\nPort 1's longest wait includes the 200 ms pause after Port 2's ACK.\n\n");

    double worst = 0;
    double sum = 0;
    constexpr int tries = 5;
    for (int i = 0; i < tries; ++i) {
        const double ms = port2PauseHoldsPort1(port1, port2);
        worst = std::max(worst, ms);
        sum += ms;
    }
    std::printf("Five messages queued on Port 2, then one on Port 1: Port 1's ACK came after "
                "%.0f ms on average (longest %.0f ms, %d tries).\n",
                sum / tries, worst, tries);

    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    if (std::system(("rm -rf '" + std::string(dir) + "'").c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", dir);
    return 0;
}
