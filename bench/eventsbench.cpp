// What the --events stream costs the ACK path: two instances of the program side by side,
// one writing every event to a file and one without, driven lock-step by the same peer code
// in alternating turns. The peer runs on one CPU and both programs on the other, so every
// round trip crosses CPUs alike.
//
// usage: eventsbench FERRIN [rounds messages-per-round]
#include "benchresponder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sched.h>

namespace {

using namespace benchpeer;

struct Instance
{
    const char* name;
    bool events;
    Pty pty;
    Pty port2;
    Child child;
    std::string dir;
    // One entry per round in each series; the printed figure is the median of these.
    std::vector<double> p50, p99, cpuUs;
};

// Sets up a private directory holding the configuration, then launches the program on its two
// lines. taskset replaces itself with the program, so child.pid is the program's own and serves
// for both the CPU readings and the stop.
void start(Instance& instance, const std::string& ferrin)
{
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char dir[] = "/tmp/ferrin-eventsbench-XXXXXX";
    if (!::mkdtemp(dir))
        fail("mkdtemp failed");
    instance.dir = dir;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // child can read it.
    std::ofstream(instance.dir + "/bench.ini")
        << "[Comport Setting]\nport1=1\nport2=2\nBaud rate 1=3\nBaud rate 2=3\n"
        << "[Devices]\nCOM1=" << instance.pty.path << "\nCOM2=" << instance.port2.path << "\n";
    std::vector<std::string> argv = {ferrin, "-platform", "offscreen", "--config",
                                     instance.dir + "/bench.ini"};
    if (instance.events) {
        argv.push_back("--events");
        argv.push_back(instance.dir + "/events.jsonl");
    }
    instance.child.start(onResponderCpu(argv), {});
}

// A file that can't be opened counts as 0 lines; a last line without a newline still counts.
long linesIn(const std::string& path)
{
    std::ifstream file(path);
    long lines = 0;
    for (std::string line; std::getline(file, line);)
        ++lines;
    return lines;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s FERRIN [rounds messages-per-round]\n", argv[0]);
        return 2;
    }
    const long rounds = argc == 4 ? std::atol(argv[2]) : 5;
    const long count = argc == 4 ? std::atol(argv[3]) : 4000;
    constexpr long turn = 250;
    const int peerCpu = benchpeer::peerCpu();
    const int programCpu = benchpeer::responderCpu();
    pinToCpu(peerCpu);

    Instance without{"without --events", false, {}, {}, {}, {}, {}, {}, {}};
    Instance with{"with --events FILE", true, {}, {}, {}, {}, {}, {}, {}};
    // Pointers, because a copied Instance would copy its Pty and close the same descriptors twice.
    std::vector<Instance*> both = {&without, &with};
    for (Instance* instance : both)
        start(*instance, argv[1]);
    // Both must answer before any timing, so that neither one's start-up work disturbs the other's
    // turns.
    for (Instance* instance : both)
        waitUntilAnswering(instance->pty.master, instance->child);

    for (long round = 0; round < rounds; ++round) {
        std::fprintf(stderr, "round %ld of %ld: %ld messages lock-step each\n", round + 1, rounds,
                     count);
        // Swaps who goes first each round. latency[i] and cpu[i] follow this round's order, so
        // they are made afresh after the swap.
        std::rotate(both.begin(), both.begin() + 1, both.end());
        std::vector<Latency> latency(both.size());
        std::vector<double> cpu(both.size(), 0.0);
        // The last turn takes the remainder: 600 messages run as 250, 250 and 100.
        for (long done = 0; done < count; done += turn) {
            for (size_t i = 0; i < both.size(); ++i) {
                // Read right around the instance's own turn, so what it uses while the other is
                // driven stays out.
                const double before = cpuNs(both[i]->child.pid);
                const Latency part = lockStep(both[i]->pty.master, std::min(turn, count - done));
                cpu[i] += cpuNs(both[i]->child.pid) - before;
                latency[i].us.insert(latency[i].us.end(), part.us.begin(), part.us.end());
            }
        }
        for (size_t i = 0; i < both.size(); ++i) {
            // Each part came back sorted but their concatenation is not, and at() picks by index:
            // with 4000 samples, 0.99 takes element 3960.
            std::sort(latency[i].us.begin(), latency[i].us.end());
            both[i]->p50.push_back(latency[i].at(0.50));
            both[i]->p99.push_back(latency[i].at(0.99));
            both[i]->cpuUs.push_back(cpu[i] / 1000.0 / double(count));
        }
    }
    // stop() waits for the exit, so the stream has its final length when its lines are counted,
    // which must come before the directory goes.
    for (Instance* instance : both)
        instance->child.stop();
    const long events = linesIn(with.dir + "/events.jsonl");
    for (Instance* instance : both)
        std::filesystem::remove_all(instance->dir);

    std::printf("--events: %ld rounds of %ld lock-step messages to each instance (alternating "
                "turns of %ld), medians over the rounds; peer on CPU %d, both programs on CPU "
                "%d. The stream held %ld lines.\n\n",
                rounds, count, turn, peerCpu, programCpu, events);
    std::printf("| Measure | without --events | with --events FILE | with / without |\n");
    std::printf("| --- | ---: | ---: | ---: |\n");
    // The ratio uses the unrounded medians: 104.4 and 114.6 print as 104 and 115, but give 1.10,
    // not 1.11.
    const auto row = [&](const char* label, std::vector<double> Instance::*what,
                         const char* format) {
        const double a = median(without.*what), b = median(with.*what);
        char left[32], right[32];
        std::snprintf(left, sizeof left, format, a);
        std::snprintf(right, sizeof right, format, b);
        std::printf("| %s | %s | %s | %.2f× |\n", label, left, right, b / a);
    };
    row("latency CR→ACK p50 (µs)", &Instance::p50, "%.0f");
    row("latency CR→ACK p99 (µs)", &Instance::p99, "%.0f");
    row("CPU per lock-step message (µs)", &Instance::cpuUs, "%.1f");
    return 0;
}
