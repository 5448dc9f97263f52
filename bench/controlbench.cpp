// What the control channel costs the ACK path: three instances side by side, one without
// --control, one with it and no client, one with a client subscribed to every event, driven
// lock-step by the same peer code in alternating turns. The peer and the subscriber run on
// one CPU and the programs on the other, so every round trip crosses CPUs alike.
//
// usage: controlbench FERRIN [rounds messages-per-round]
#include "benchinstances.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

namespace {

using namespace benchpeer;

// A client that subscribes and reads every line until the program goes; counts the bytes.
void subscribe(const std::string& path, std::atomic<long>& bytes)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        fail("cannot connect to the control socket");
    const char request[] = "{\"op\":\"subscribe\"}\n";
    if (::write(fd, request, sizeof request - 1) != ssize_t(sizeof request - 1))
        fail("cannot subscribe");
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes += long(n);
    ::close(fd);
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

    const auto control = [](const std::string& dir) {
        return std::vector<std::string>{"--control", dir + "/control"};
    };
    Instance plain{"without --control", {}, {}, {}, {}, {}, {}, {}, {}};
    Instance idle{"--control, no client", control, {}, {}, {}, {}, {}, {}, {}};
    Instance heard{"--control, a subscriber", control, {}, {}, {}, {}, {}, {}, {}};
    std::vector<Instance*> all = {&plain, &idle, &heard};
    for (Instance* instance : all)
        start(*instance, argv[1]);
    for (Instance* instance : all)
        waitUntilAnswering(instance->pty.master, instance->child);
    std::atomic<long> subscribed{0};
    std::thread subscriber(subscribe, heard.dir + "/control", std::ref(subscribed));

    lockStepRounds(all, rounds, count, turn);
    stopAll(all);
    subscriber.join();
    removeFolders(all);

    std::printf("--control: %ld rounds of %ld lock-step messages to each instance (alternating "
                "turns of %ld), medians over the rounds; peer and subscriber on CPU %d, the "
                "programs on CPU %d. The subscriber read %ld bytes of events.\n\n",
                rounds, count, turn, peerCpu, programCpu, subscribed.load());
    std::printf("| Measure | %s | %s | %s | no client / without | subscriber / without |\n",
                plain.name, idle.name, heard.name);
    std::printf("| --- | ---: | ---: | ---: | ---: | ---: |\n");
    const auto row = [&](const char* label, std::vector<double> Instance::*what,
                         const char* format) {
        const double a = median(plain.*what), b = median(idle.*what), c = median(heard.*what);
        char cells[3][32];
        std::snprintf(cells[0], sizeof cells[0], format, a);
        std::snprintf(cells[1], sizeof cells[1], format, b);
        std::snprintf(cells[2], sizeof cells[2], format, c);
        std::printf("| %s | %s | %s | %s | %.2f× | %.2f× |\n", label, cells[0], cells[1], cells[2],
                    b / a, c / a);
    };
    row("latency CR→ACK p50 (µs)", &Instance::p50, "%.0f");
    row("latency CR→ACK p99 (µs)", &Instance::p99, "%.0f");
    row("CPU per lock-step message (µs)", &Instance::cpuUs, "%.1f");
    return 0;
}
