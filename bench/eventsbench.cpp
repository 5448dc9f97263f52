// What the --events stream costs the ACK path: two instances of the program side by side,
// one writing every event to a file and one without, driven lock-step by the same peer code
// in alternating turns. The peer runs on one CPU and both programs on the other, so every
// round trip crosses CPUs alike.
//
// usage: eventsbench FERRIN [rounds messages-per-round]
#include "benchinstances.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sched.h>

namespace {

using namespace benchpeer;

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

    Instance without{"without --events", {}, {}, {}, {}, {}, {}, {}, {}};
    Instance with{"with --events FILE",
                  [](const std::string& dir) {
                      return std::vector<std::string>{"--events", dir + "/events.jsonl"};
                  },
                  {},
                  {},
                  {},
                  {},
                  {},
                  {},
                  {}};
    std::vector<Instance*> both = {&without, &with};
    for (Instance* instance : both)
        start(*instance, argv[1]);
    for (Instance* instance : both)
        waitUntilAnswering(instance->pty.master, instance->child);

    lockStepRounds(both, rounds, count, turn);
    stopAll(both);
    const long events = linesIn(with.dir + "/events.jsonl");
    removeFolders(both);

    std::printf("--events: %ld rounds of %ld lock-step messages to each instance (alternating "
                "turns of %ld), medians over the rounds; peer on CPU %d, both programs on CPU "
                "%d. The stream held %ld lines.\n\n",
                rounds, count, turn, peerCpu, programCpu, events);
    std::printf("| Measure | without --events | with --events FILE | with / without |\n");
    std::printf("| --- | ---: | ---: | ---: |\n");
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
