// Plays the peer of a serial link against three responders in turn: the simulator, the
// minimal C responder and a pyserial script, with the same code for all, and prints their
// figures side by side.
//
// usage: linkbench [--no-window] FERRIN RESPONDER PYRESPONDER [rounds lock-step burst memory]
// With --no-window the simulator runs without its window, its event log's lines thrown away
// on /dev/null, and is held to the floor's goals.
#include "benchresponder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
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

using namespace benchpeer;

// Times the process went to sleep or was put off the CPU, all its threads: each sleep
// ends in a wakeup.
long switchesOf(pid_t pid)
{
    long total = 0;
    for (const std::string& task : tasksOf(pid)) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + task + "/status");
        std::string key;
        long value = 0;
        while (status >> key) {
            if ((key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") &&
                status >> value)
                total += value;
        }
    }
    return total;
}

struct Figures
{
    // One entry per round.
    std::vector<double> p50, p99, p999, max, cpuUsPerMessage, burstRate;
    long burstAcks = 0;
    long burstMessages = 0;
    long xoffs = 0;
    long xons = 0;
    Burst memoryRun;
    Memory atStart;
    Memory atEnd;
    double idleWakeupsPerSecond = 0;
};

std::string tempConfigDir(const std::string& com1, const std::string& com2)
{
    char dir[] = "/tmp/ferrin-bench-XXXXXX";
    if (!::mkdtemp(dir))
        fail("mkdtemp failed");
    std::ofstream ini(std::string(dir) + "/ferrin.ini");
    ini << "[Comport Setting]\nport1=1\nport2=2\nBaud rate 1=3\nBaud rate 2=3\n"
        << "[Devices]\nCOM1=" << com1 << "\nCOM2=" << com2 << "\n";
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
    const bool noWindow = argc > 1 && std::strcmp(argv[1], "--no-window") == 0;
    if (noWindow) {
        --argc;
        ++argv;
    }
    if (argc != 4 && argc != 8) {
        std::fprintf(stderr,
                     "usage: %s [--no-window] FERRIN RESPONDER PYRESPONDER [rounds lock-step "
                     "burst memory]\n",
                     argv[0]);
        return 2;
    }
    const long rounds = argc == 8 ? std::atol(argv[4]) : 5;
    const long latencyCount = argc == 8 ? std::atol(argv[5]) : 4000;
    const long burstCount = argc == 8 ? std::atol(argv[6]) : 100000;
    const long memoryCount = argc == 8 ? std::atol(argv[7]) : 1000000;
    constexpr double idleSeconds = 5;
    std::signal(SIGPIPE, SIG_IGN);

    Responder minimalSide{"minimal C", {}, {}, {}};
    Responder pythonSide{"pyserial", {}, {}, {}};
    Responder ferrinSide{noWindow ? "ferrin --no-window" : "ferrin", {}, {}, {}};
    // ferrin's second port is open and silent all along, as on a quiet line.
    Pty ferrinPort2;
    pinToCpu(peerCpu());
    minimalSide.child.start(onResponderCpu({argv[2], minimalSide.pty.path}), {});
    pythonSide.child.start(onResponderCpu({"/usr/bin/python3", argv[3], pythonSide.pty.path}), {});
    const std::string config = tempConfigDir(ferrinSide.pty.path, ferrinPort2.path);
    // The real window, shown offscreen, opens COM1 and COM2 from the settings in FormCreate;
    // without it, the same start-up does.
    if (noWindow)
        ferrinSide.child.start({"/bin/sh", "-c", "exec \"$@\" >/dev/null", "sh", "/usr/bin/taskset",
                                "-c", std::to_string(responderCpu()), argv[1], "--no-window"},
                               {"XDG_CONFIG_HOME=" + config});
    else
        ferrinSide.child.start(onResponderCpu({argv[1]}),
                               {"XDG_CONFIG_HOME=" + config, "QT_QPA_PLATFORM=offscreen"});

    std::vector<Responder*> all = {&minimalSide, &pythonSide, &ferrinSide};
    for (Responder* r : all) {
        waitUntilAnswering(r->pty.master, r->child);
        r->figures.atStart = memoryOf(r->child.pid);
    }

    // Each round: every responder answers lock-step messages in turns of a few hundred, so
    // a busy moment of the machine falls on all alike, then takes a burst. The order of the
    // responders turns round by round.
    constexpr long turn = 250;
    for (long round = 0; round < rounds; ++round) {
        std::fprintf(stderr, "round %ld of %ld: %ld messages lock-step in turns, bursts of %ld\n",
                     round + 1, rounds, latencyCount, burstCount);
        std::rotate(all.begin(), all.begin() + 1, all.end());
        std::vector<Latency> latency(all.size());
        std::vector<double> cpu(all.size(), 0.0);
        for (long done = 0; done < latencyCount; done += turn) {
            for (size_t i = 0; i < all.size(); ++i) {
                Responder* r = all[i];
                const double before = cpuNs(r->child.pid);
                const Latency part = lockStep(r->pty.master, std::min(turn, latencyCount - done));
                cpu[i] += cpuNs(r->child.pid) - before;
                latency[i].us.insert(latency[i].us.end(), part.us.begin(), part.us.end());
            }
        }
        for (size_t i = 0; i < all.size(); ++i) {
            Figures& f = all[i]->figures;
            std::sort(latency[i].us.begin(), latency[i].us.end());
            f.p50.push_back(latency[i].at(0.50));
            f.p99.push_back(latency[i].at(0.99));
            f.p999.push_back(latency[i].at(0.999));
            f.max.push_back(latency[i].at(1.0));
            f.cpuUsPerMessage.push_back(cpu[i] / 1000.0 / double(latencyCount));
            drain(all[i]->pty.master, 100);
        }
        for (Responder* r : all) {
            const Burst b = burst(r->pty.master, burstCount);
            Figures& f = r->figures;
            f.burstRate.push_back(double(b.acks) / b.seconds);
            f.burstAcks += b.acks;
            f.burstMessages += burstCount;
            f.xoffs += b.xoffs;
            f.xons += b.xons;
            drain(r->pty.master, 300);
        }
    }

    std::fprintf(stderr, "ferrin: burst of %ld for memory\n", memoryCount);
    ferrinSide.figures.memoryRun = burst(ferrinSide.pty.master, memoryCount);
    // The log trims itself 200 ms after it overflows; let it settle before we look.
    drain(ferrinSide.pty.master, 1000);
    for (Responder* r : all)
        r->figures.atEnd = memoryOf(r->child.pid);

    std::fprintf(stderr, "all idle for %.0f s\n", idleSeconds);
    std::vector<long> switchesBefore;
    for (Responder* r : all)
        switchesBefore.push_back(switchesOf(r->child.pid));
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    for (size_t i = 0; i < all.size(); ++i)
        all[i]->figures.idleWakeupsPerSecond =
            double(switchesOf(all[i]->child.pid) - switchesBefore[i]) / idleSeconds;

    for (Responder* r : all)
        r->child.stop();
    if (std::system(("rm -rf '" + config + "'").c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", config.c_str());

    const Figures& minimal = minimalSide.figures;
    const Figures& python = pythonSide.figures;
    const Figures& ferrin = ferrinSide.figures;
    const auto verdict = [](bool ok) { return ok ? "met" : "**missed**"; };
    const auto row = [](const std::string& label, const std::string& f, const std::string& m,
                        const std::string& p, const std::string& ratio, const std::string& goal) {
        std::printf("| %s | %s | %s | %s | %s | %s |\n", label.c_str(), f.c_str(), m.c_str(),
                    p.c_str(), ratio.c_str(), goal.c_str());
    };
    const auto num = [](const char* format, double value) {
        char text[64];
        std::snprintf(text, sizeof text, format, value);
        return std::string(text);
    };

    std::printf("Link: %ld rounds; each round %ld messages lock-step per responder (alternating "
                "turns of %ld), then a burst of %ld each; medians over the rounds. Then a burst "
                "of %ld to ferrin for memory, then %.0f s idle with ferrin's two ports open.\n\n",
                rounds, latencyCount, turn, burstCount, memoryCount, idleSeconds);
    row("Measure", ferrinSide.name, "minimal C", "pyserial", "ferrin / minimal C", "goal");
    row("---", "---:", "---:", "---:", "---:", "---");
    const auto latencyRow = [&](const char* label, std::vector<double> Figures::*what,
                                double limit) {
        const double f = median(ferrin.*what), m = median(minimal.*what), p = median(python.*what);
        const std::string goal =
            limit > 0 ? num("≤ %g× minimal: ", limit) + verdict(f <= limit * m) : std::string();
        row(label, num("%.0f", f), num("%.0f", m), num("%.0f", p), num("%.2f×", f / m), goal);
    };
    latencyRow("latency CR→ACK p50 (µs)", &Figures::p50, noWindow ? 0 : 2);
    latencyRow("latency CR→ACK p99 (µs)", &Figures::p99, noWindow ? 1.2 : 3);
    latencyRow("latency CR→ACK p99.9 (µs)", &Figures::p999, 0);
    latencyRow("latency CR→ACK max (µs)", &Figures::max, 0);
    {
        const double f = median(ferrin.cpuUsPerMessage), m = median(minimal.cpuUsPerMessage),
                     p = median(python.cpuUsPerMessage);
        const double limit = noWindow ? 1.1 : 3;
        row("CPU per lock-step message (µs)", num("%.1f", f), num("%.1f", m), num("%.1f", p),
            num("%.2f×", f / m), num("≤ %g× minimal: ", limit) + verdict(f <= limit * m));
    }
    const auto acks = [](long got, long sent) {
        return std::to_string(got) + " / " + std::to_string(sent);
    };
    const bool allAcked =
        ferrin.burstAcks == ferrin.burstMessages && ferrin.memoryRun.acks == memoryCount;
    row("burst: ACKs / messages, all rounds", acks(ferrin.burstAcks, ferrin.burstMessages),
        acks(minimal.burstAcks, minimal.burstMessages),
        acks(python.burstAcks, python.burstMessages), "",
        std::string("every one: ") + verdict(allAcked));
    {
        const double f = median(ferrin.burstRate), m = median(minimal.burstRate),
                     p = median(python.burstRate);
        row("burst: messages/s", num("%.0f", f), num("%.0f", m), num("%.0f", p),
            num("1/%.1f", m / f), std::string("≥ pyserial: ") + verdict(f >= p));
    }
    row("burst: XOFF / XON bytes seen",
        std::to_string(ferrin.xoffs) + " / " + std::to_string(ferrin.xons),
        std::to_string(minimal.xoffs) + " / " + std::to_string(minimal.xons),
        std::to_string(python.xoffs) + " / " + std::to_string(python.xons), "", "");
    row("idle wakeups per second", num("%.1f", ferrin.idleWakeupsPerSecond),
        num("%.1f", minimal.idleWakeupsPerSecond), num("%.1f", python.idleWakeupsPerSecond), "",
        std::string("≤ 3: ") + verdict(ferrin.idleWakeupsPerSecond <= 3));
    row("memory run: ACKs / messages", acks(ferrin.memoryRun.acks, memoryCount), "", "", "", "");
    row("memory run: messages/s",
        num("%.0f", double(ferrin.memoryRun.acks) / ferrin.memoryRun.seconds), "", "", "", "");
    const auto mbOf = [&](long kb) { return num("%.1f", mb(kb)); };
    row("RSS after start (MB)", mbOf(ferrin.atStart.rssKb), mbOf(minimal.atStart.rssKb),
        mbOf(python.atStart.rssKb), "", "");
    row("RSS at the end (MB)", mbOf(ferrin.atEnd.rssKb), mbOf(minimal.atEnd.rssKb),
        mbOf(python.atEnd.rssKb), "", "");
    row("RSS peak, VmHWM (MB)", mbOf(ferrin.atEnd.peakKb), mbOf(minimal.atEnd.peakKb),
        mbOf(python.atEnd.peakKb), "", "");
    const long growth = ferrin.atEnd.rssKb - ferrin.atStart.rssKb;
    row("RSS growth, start to end (MB)", mbOf(growth),
        mbOf(minimal.atEnd.rssKb - minimal.atStart.rssKb),
        mbOf(python.atEnd.rssKb - python.atStart.rssKb), "",
        std::string("< 5 MB: ") + verdict(growth < 5 * 1024));
    return 0;
}
