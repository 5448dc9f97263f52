// What the traffic window costs the main window's answers while a line is busy: instances
// of the program side by side (the traffic window closed, open and updating, and a record
// of the traffic), each in turn given 1 MB/s of messages on Port 2 (1000 bytes each unless
// told; answered by none, so Port 2's pause after an ACK never stops the flow) while Port 1
// is driven lock-step and each CR→ACK timed. The peer's threads run on one CPU and the
// programs on the other.
//
// usage: trafficbench FERRIN [rounds probes-per-turn [message-bytes]]
#include "benchresponder.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using namespace benchpeer;

constexpr double kBytesPerSecond = 1e6;
size_t g_line = 1000;

struct Instance
{
    const char* name;
    std::vector<std::string> extra;
    Pty pty;
    Pty flood;
    Child child;
    std::string dir;
    std::vector<double> p50, p99, cpuShare, rate;
};

void start(Instance& instance, const std::string& ferrin)
{
    char dir[] = "/tmp/ferrin-trafficbench-XXXXXX";
    if (!::mkdtemp(dir))
        fail("mkdtemp failed");
    instance.dir = dir;
    std::ofstream(instance.dir + "/bench.ini")
        << "[Comport Setting]\nport1=1\nport2=2\nBaud rate 1=3\nBaud rate 2=3\n"
        << "[Devices]\nCOM1=" << instance.pty.path << "\nCOM2=" << instance.flood.path << "\n"
        << "[Answer]\nDrop every 2=1\n";
    std::vector<std::string> argv = {ferrin, "-platform", "offscreen", "--config",
                                     instance.dir + "/bench.ini"};
    for (std::string arg : instance.extra) {
        if (arg == "RECORD")
            arg = instance.dir + "/traffic.jsonl";
        argv.push_back(arg);
    }
    instance.child.start(onResponderCpu(argv), {});
}

// Sends 1000-byte messages at 1 MB/s until told to stop; counts what went.
struct Flood
{
    explicit Flood(int fd) : thread([this, fd] { run(fd); }) {}
    ~Flood() { stop(); }
    void stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
    }
    void run(int fd)
    {
        std::string line(g_line - 1, 'D');
        line += '\r';
        const auto begin = Clock::now();
        auto next = begin;
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(double(g_line) / kBytesPerSecond));
        while (!stopping) {
            writeAll(fd, line.data(), line.size());
            sent += long(line.size());
            next += period;
            std::this_thread::sleep_until(next);
        }
        seconds = secondsSince(begin);
    }
    std::atomic<bool> stopping{false};
    long sent = 0;
    double seconds = 0;
    std::thread thread;
};

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2 && argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s FERRIN [rounds probes-per-turn [message-bytes]]\n",
                     argv[0]);
        return 2;
    }
    if (argc == 5)
        g_line = size_t(std::max(2L, std::atol(argv[4])));
    const long rounds = argc >= 4 ? std::atol(argv[2]) : 7;
    const long probes = argc >= 4 ? std::atol(argv[3]) : 2000;
    const int peerCpu = benchpeer::peerCpu();
    const int programCpu = benchpeer::responderCpu();
    pinToCpu(peerCpu);

    Instance closed{"traffic window closed", {}, {}, {}, {}, {}, {}, {}, {}, {}};
    Instance open{"traffic window open", {"--traffic"}, {}, {}, {}, {}, {}, {}, {}, {}};
    Instance record{"--record FILE", {"--record", "RECORD"}, {}, {}, {}, {}, {}, {}, {}, {}};
    std::vector<Instance*> all = {&closed, &open, &record};
    for (Instance* instance : all)
        start(*instance, argv[1]);
    for (Instance* instance : all)
        waitUntilAnswering(instance->pty.master, instance->child);

    for (long round = 0; round < rounds; ++round) {
        std::fprintf(stderr, "round %ld of %ld: %ld probes each under 1 MB/s\n", round + 1, rounds,
                     probes);
        std::rotate(all.begin(), all.begin() + 1, all.end());
        for (Instance* instance : all) {
            double cpu = 0, wall = 0;
            Latency latency;
            {
                Flood flood(instance->flood.master);
                // The flow reaches its pace, and the window its row count's growth, first.
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                const double before = cpuNs(instance->child.pid);
                const auto begin = Clock::now();
                latency = lockStep(instance->pty.master, probes);
                wall = secondsSince(begin);
                cpu = cpuNs(instance->child.pid) - before;
                flood.stop();
                instance->rate.push_back(double(flood.sent) / flood.seconds / 1e6);
            }
            drain(instance->flood.master, 300);
            instance->p50.push_back(latency.at(0.50));
            instance->p99.push_back(latency.at(0.99));
            instance->cpuShare.push_back(cpu / 1e9 / wall * 100);
        }
    }
    for (Instance* instance : all)
        instance->child.stop();
    for (Instance* instance : all)
        std::filesystem::remove_all(instance->dir);

    std::printf("The traffic window: %ld rounds; in each, every instance in turn gets 1 MB/s of "
                "%zu-byte messages on Port 2 while %ld lock-step messages on Port 1 are timed "
                "CR→ACK; medians over the rounds (their range in brackets); peer on CPU %d, the "
                "programs on CPU %d.\n\n",
                rounds, g_line, probes, peerCpu, programCpu);
    std::printf("| Measure | window closed | window open | open / closed | --record FILE | "
                "record / closed |\n");
    std::printf("| --- | ---: | ---: | ---: | ---: | ---: |\n");
    // The median over the rounds, and the rounds' range: one busy moment of the machine
    // shows as one round out of line, not as the figure.
    const auto cell = [](const std::vector<double>& values, const char* format) {
        char one[24], low[24], high[24], text[96];
        std::snprintf(one, sizeof one, format, median(values));
        std::snprintf(low, sizeof low, format, *std::min_element(values.begin(), values.end()));
        std::snprintf(high, sizeof high, format, *std::max_element(values.begin(), values.end()));
        std::snprintf(text, sizeof text, "%s (%s–%s)", one, low, high);
        return std::string(text);
    };
    const auto row = [&](const char* label, std::vector<double> Instance::*what,
                         const char* format) {
        const double a = median(closed.*what), b = median(open.*what), c = median(record.*what);
        std::printf("| %s | %s | %s | %.2f× | %s | %.2f× |\n", label,
                    cell(closed.*what, format).c_str(), cell(open.*what, format).c_str(), b / a,
                    cell(record.*what, format).c_str(), c / a);
    };
    row("Port 1 CR→ACK p50 (µs)", &Instance::p50, "%.0f");
    row("Port 1 CR→ACK p99 (µs)", &Instance::p99, "%.0f");
    row("program's CPU while measured (%)", &Instance::cpuShare, "%.0f");
    row("Port 2's flow reached (MB/s)", &Instance::rate, "%.2f");
    return 0;
}
