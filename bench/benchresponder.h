#pragma once
// What the benchmarks that drive the real program share on top of benchpeer.h: starting and
// stopping a responder, lock-step messages timed from CR to ACK, bursts, and the CPU time and
// memory a process has used.
#include "benchpeer.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace benchpeer {

constexpr char ACK = 0x06;
constexpr char XON = 0x11;
constexpr char XOFF = 0x13;

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Child
{
    pid_t pid = -1;

    void start(const std::vector<std::string>& argv, const std::vector<std::string>& env)
    {
        pid = ::fork();
        if (pid < 0)
            fail("fork failed");
        if (pid == 0) {
            // A bench that fails and exits takes its responders with it.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            for (const std::string& pair : env)
                ::putenv(::strdup(pair.c_str()));
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            std::perror(args[0]);
            ::_exit(127);
        }
    }
    void stop()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }
    bool running() const
    {
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0;
    }
};

// "MSG nnnnn\r\n": what a device on the line would send, ending in CR LF.
inline std::string message(long n)
{
    char text[32];
    std::snprintf(text, sizeof text, "MSG %05ld\r\n", n % 100000);
    return text;
}

// Sends a greeting until the first ACK shows that the responder has opened the line.
inline void waitUntilAnswering(int fd, const Child& child)
{
    const auto start = Clock::now();
    while (secondsSince(start) < 120) {
        if (!child.running())
            fail("the responder exited during start-up");
        writeAll(fd, "HELLO\r\n", 7);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 250) > 0) {
            char buf[256];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0 && std::memchr(buf, ACK, size_t(n))) {
                // Answers to greetings still queued, and start-up work, settle first.
                drain(fd, 500);
                return;
            }
        }
    }
    fail("no ACK from the responder within 120 s");
}

struct Latency
{
    std::vector<double> us;
    double at(double fraction) const
    {
        const size_t i = std::min(us.size() - 1, size_t(fraction * double(us.size())));
        return us[i];
    }
};

// One message, then wait for its ACK, then the next: the time from the write that holds
// the CR to the read that holds the ACK.
inline Latency lockStep(int fd, long count)
{
    Latency result;
    result.us.reserve(size_t(count));
    for (long i = 0; i < count; ++i) {
        const std::string msg = message(i);
        const auto sent = Clock::now();
        writeAll(fd, msg.data(), msg.size());
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0)
                fail("no ACK within 5 s for message " + std::to_string(i));
            char buf[64];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0 && std::memchr(buf, ACK, size_t(n)))
                break;
        }
        result.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    std::sort(result.us.begin(), result.us.end());
    return result;
}

inline std::vector<std::string> tasksOf(pid_t pid)
{
    std::vector<std::string> tasks;
    DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!dir)
        return tasks;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            tasks.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return tasks;
}

// CPU time the process has used so far, all its threads, in nanoseconds: the scheduler's
// own account, exact where the clock ticks of /proc/PID/stat are 10 ms coarse.
inline double cpuNs(pid_t pid)
{
    double total = 0;
    for (const std::string& task : tasksOf(pid)) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + task + "/schedstat");
        double ns = 0;
        if (stat >> ns)
            total += ns;
    }
    return total;
}

// The peer on one CPU and the responders on the other: on a machine of two, a round trip
// then costs every responder the same cross-CPU wakeup, instead of measuring the scheduler.
inline void pinToCpu(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    ::sched_setaffinity(0, sizeof set, &set);
}

inline int peerCpu()
{
    return 0;
}

inline int responderCpu()
{
    return ::sysconf(_SC_NPROCESSORS_ONLN) > 1 ? 1 : 0;
}

// `command` started on the responders' CPU.
inline std::vector<std::string> onResponderCpu(std::vector<std::string> command)
{
    command.insert(command.begin(), {"/usr/bin/taskset", "-c", std::to_string(responderCpu())});
    return command;
}

// What a process holds in memory now, and at most so far.
struct Memory
{
    long rssKb = 0;
    long peakKb = 0;
};

inline Memory memoryOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    Memory m;
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:" && status >> value)
            m.rssKb = value;
        else if (key == "VmHWM:" && status >> value)
            m.peakKb = value;
    }
    return m;
}

struct Burst
{
    long acks = 0;
    long xoffs = 0;
    long xons = 0;
    double seconds = 0;
};

// A writer thread sends every message back to back while this thread counts the ACKs.
// With XON/XOFF on the responder's side the line discipline sends XOFF and XON to us as
// its input fills and drains; those are counted apart and never taken for ACKs. The kernel
// holds our writes back meanwhile, so nothing is lost.
inline Burst burst(int fd, long count)
{
    std::string all;
    all.reserve(size_t(count) * 11);
    for (long i = 0; i < count; ++i)
        all += message(i);

    Burst result;
    const auto start = Clock::now();
    std::thread writer([&] { writeAll(fd, all.data(), all.size()); });
    auto lastProgress = Clock::now();
    while (result.acks < count) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) > 0) {
            char buf[65536];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i) {
                result.acks += buf[i] == ACK;
                result.xoffs += buf[i] == XOFF;
                result.xons += buf[i] == XON;
            }
            if (n > 0)
                lastProgress = Clock::now();
        }
        if (secondsSince(lastProgress) > 10) {
            std::fprintf(stderr, "%s: no ACK for 10 s after %ld of %ld\n",
                         program_invocation_short_name, result.acks, count);
            break;
        }
    }
    result.seconds = secondsSince(start);
    writer.join();
    // Anything beyond the count would be an ACK for a message never sent.
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 200) > 0) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        result.acks += std::count(buf, buf + n, ACK);
    }
    return result;
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace benchpeer
