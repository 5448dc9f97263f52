// Plays the peer of a serial link against two responders in turn, the simulator and the
// minimal C responder, with the same code for both, and prints their figures side by side.
//
// usage: linkbench FERRIN RESPONDER [latency-messages burst-messages memory-messages]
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

constexpr char ACK = 0x06;
constexpr char XON = 0x11;
constexpr char XOFF = 0x13;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "linkbench: %s\n", what.c_str());
    std::exit(1);
}

// A raw pseudo-terminal pair. The responder opens the slave by its path; we keep our own
// slave descriptor so the line never hangs up while the responder starts or stops.
struct Pty
{
    Pty()
    {
        char name[128] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            fail("openpty failed");
        termios tio{};
        ::tcgetattr(slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        // The responder opens the line itself and must not inherit our ends of it.
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        path = name;
    }
    ~Pty()
    {
        ::close(master);
        ::close(slave);
    }
    int master = -1;
    int slave = -1;
    std::string path;
};

struct Child
{
    pid_t pid = -1;

    void start(const std::vector<std::string>& argv, const std::vector<std::string>& env)
    {
        pid = ::fork();
        if (pid < 0)
            fail("fork failed");
        if (pid == 0) {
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

struct Memory
{
    long rssKb = 0;
    long peakKb = 0;
};

Memory memoryOf(pid_t pid)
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

// Writes every byte, waiting for room as the line discipline throttles us.
void writeAll(int fd, const char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
        } else {
            fail(std::string("write to the line failed: ") + std::strerror(errno));
        }
    }
}

// "MSG nnnnn\r\n": what a device on the line would send, ending in CR LF.
std::string message(long n)
{
    char text[32];
    std::snprintf(text, sizeof text, "MSG %05ld\r\n", n % 100000);
    return text;
}

void drain(int fd, int quietMs)
{
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, quietMs) <= 0)
            return;
        if (::read(fd, buf, sizeof buf) <= 0)
            return;
    }
}

// Sends a greeting until the first ACK shows that the responder has opened the line.
void waitUntilAnswering(int fd, const Child& child)
{
    const auto start = Clock::now();
    while (secondsSince(start) < 20) {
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
    fail("no ACK from the responder within 20 s");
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
Latency lockStep(int fd, long count)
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
Burst burst(int fd, long count)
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
            std::fprintf(stderr, "linkbench: no ACK for 10 s after %ld of %ld\n", result.acks,
                         count);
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

struct Figures
{
    Latency latency;
    Burst rate;
    Burst memoryRun;
    Memory atStart;
    Memory afterLockStep;
    Memory atEnd;
};

std::string tempConfigDir(const std::string& devicePath)
{
    char dir[] = "/tmp/ferrin-bench-XXXXXX";
    if (!::mkdtemp(dir))
        fail("mkdtemp failed");
    std::ofstream ini(std::string(dir) + "/ferrin.ini");
    ini << "[Comport Setting]\nport1=1\nport2=0\nBaud rate 1=3\nBaud rate 2=3\n"
        << "[Devices]\nCOM1=" << devicePath << "\n";
    return dir;
}

// One responder on its own line.
struct Responder
{
    const char* name;
    Pty pty;
    Child child;
    Figures figures;
};

double mb(long kb)
{
    return double(kb) / 1024.0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 3 && argc != 6) {
        std::fprintf(stderr, "usage: %s FERRIN RESPONDER [latency burst memory]\n", argv[0]);
        return 2;
    }
    const long latencyCount = argc == 6 ? std::atol(argv[3]) : 10000;
    const long burstCount = argc == 6 ? std::atol(argv[4]) : 100000;
    const long memoryCount = argc == 6 ? std::atol(argv[5]) : 1000000;
    std::signal(SIGPIPE, SIG_IGN);

    Responder minimalSide{"minimal responder", {}, {}, {}};
    Responder ferrinSide{"ferrin", {}, {}, {}};
    minimalSide.child.start({argv[2], minimalSide.pty.path}, {});
    const std::string config = tempConfigDir(ferrinSide.pty.path);
    // The real window, shown offscreen, opens COM1 from the settings in FormCreate.
    ferrinSide.child.start({argv[1]}, {"XDG_CONFIG_HOME=" + config, "QT_QPA_PLATFORM=offscreen"});

    Responder* both[] = {&minimalSide, &ferrinSide};
    for (Responder* r : both) {
        waitUntilAnswering(r->pty.master, r->child);
        r->figures.atStart = memoryOf(r->child.pid);
    }

    // Both answer in turns of a few hundred messages, so a busy moment of the machine
    // falls on both alike.
    std::fprintf(stderr, "%ld messages lock-step, in turns\n", latencyCount);
    constexpr long turn = 250;
    for (long done = 0; done < latencyCount; done += turn) {
        for (Responder* r : both) {
            const Latency part = lockStep(r->pty.master, std::min(turn, latencyCount - done));
            r->figures.latency.us.insert(r->figures.latency.us.end(), part.us.begin(),
                                         part.us.end());
        }
    }
    for (Responder* r : both) {
        std::sort(r->figures.latency.us.begin(), r->figures.latency.us.end());
        drain(r->pty.master, 300);
        r->figures.afterLockStep = memoryOf(r->child.pid);
    }

    for (Responder* r : both) {
        std::fprintf(stderr, "%s: burst of %ld\n", r->name, burstCount);
        r->figures.rate = burst(r->pty.master, burstCount);
        drain(r->pty.master, 300);
    }
    for (Responder* r : both) {
        std::fprintf(stderr, "%s: burst of %ld for memory\n", r->name, memoryCount);
        r->figures.memoryRun = burst(r->pty.master, memoryCount);
        // The log trims itself every 200 ms; let it catch up before we look.
        drain(r->pty.master, 1000);
        r->figures.atEnd = memoryOf(r->child.pid);
    }
    for (Responder* r : both)
        r->child.stop();
    std::system(("rm -rf '" + config + "'").c_str());

    const Figures& minimal = minimalSide.figures;
    const Figures& ferrin = ferrinSide.figures;
    const auto lat = [](const Figures& f, double q) { return f.latency.at(q); };
    const auto rate = [](const Burst& b) { return double(b.acks) / b.seconds; };
    const auto verdict = [](bool ok) { return ok ? "met" : "**missed**"; };
    const auto row = [](const char* label, const std::string& f, const std::string& m,
                        const std::string& ratio, const std::string& goal) {
        std::printf("| %s | %s | %s | %s | %s |\n", label, f.c_str(), m.c_str(), ratio.c_str(),
                    goal.c_str());
    };
    const auto num = [](const char* format, double value) {
        char text[64];
        std::snprintf(text, sizeof text, format, value);
        return std::string(text);
    };

    std::printf("Link: %ld messages lock-step (alternating turns of %ld), then bursts of %ld and "
                "%ld, each responder on its own raw pty.\n\n",
                latencyCount, turn, burstCount, memoryCount);
    row("Measure", "ferrin", "minimal C", "ferrin / minimal", "goal");
    row("---", "---:", "---:", "---:", "---");
    for (const auto& [label, q] :
         {std::pair{"latency CR→ACK p50 (µs)", 0.50}, std::pair{"latency CR→ACK p99 (µs)", 0.99},
          std::pair{"latency CR→ACK p99.9 (µs)", 0.999},
          std::pair{"latency CR→ACK max (µs)", 1.0}}) {
        const double f = lat(ferrin, q), m = lat(minimal, q);
        const std::string goal = q == 0.50 ? std::string("≤ 2× minimal: ") + verdict(f <= 2 * m)
                                 : q == 0.99 ? std::string("< 1000 µs: ") + verdict(f < 1000)
                                             : std::string();
        row(label, num("%.0f", f), num("%.0f", m), num("%.2f×", f / m), goal);
    }
    const auto acks = [](const Burst& b, long count) {
        return std::to_string(b.acks) + " / " + std::to_string(count);
    };
    const bool allAcked = ferrin.rate.acks == burstCount && minimal.rate.acks == burstCount &&
                          ferrin.memoryRun.acks == memoryCount &&
                          minimal.memoryRun.acks == memoryCount;
    row("burst: ACKs / messages", acks(ferrin.rate, burstCount), acks(minimal.rate, burstCount), "",
        std::string("every one: ") + verdict(allAcked));
    row("burst: messages/s", num("%.0f", rate(ferrin.rate)), num("%.0f", rate(minimal.rate)),
        num("1/%.1f", rate(minimal.rate) / rate(ferrin.rate)),
        std::string("≥ 1/50 minimal: ") + verdict(rate(ferrin.rate) * 50 >= rate(minimal.rate)));
    row("burst: XOFF / XON bytes seen",
        std::to_string(ferrin.rate.xoffs) + " / " + std::to_string(ferrin.rate.xons),
        std::to_string(minimal.rate.xoffs) + " / " + std::to_string(minimal.rate.xons), "", "");
    row("memory run: ACKs / messages", acks(ferrin.memoryRun, memoryCount),
        acks(minimal.memoryRun, memoryCount), "", "");
    row("memory run: messages/s", num("%.0f", rate(ferrin.memoryRun)),
        num("%.0f", rate(minimal.memoryRun)),
        num("1/%.1f", rate(minimal.memoryRun) / rate(ferrin.memoryRun)), "");
    const auto mbOf = [&](long kb) { return num("%.1f", mb(kb)); };
    row("RSS after start (MB)", mbOf(ferrin.atStart.rssKb), mbOf(minimal.atStart.rssKb), "", "");
    row("RSS after lock-step run (MB)", mbOf(ferrin.afterLockStep.rssKb),
        mbOf(minimal.afterLockStep.rssKb), "", "");
    row("RSS after memory run (MB)", mbOf(ferrin.atEnd.rssKb), mbOf(minimal.atEnd.rssKb), "", "");
    row("RSS peak, VmHWM (MB)", mbOf(ferrin.atEnd.peakKb), mbOf(minimal.atEnd.peakKb), "", "");
    const long growth = ferrin.atEnd.rssKb - ferrin.atStart.rssKb;
    row("RSS growth, start to end (MB)", mbOf(growth),
        mbOf(minimal.atEnd.rssKb - minimal.atStart.rssKb), "",
        std::string("< 5 MB: ") + verdict(growth < 5 * 1024));
    return 0;
}
