// The link through a serial server: the peer drives a pseudo-terminal, ser2net serves the
// terminal's other end on loopback, and a responder connects to ser2net. The program (its
// port given as rfc2217:// or socket://) is measured against the minimal C responder
// (netresponder.c) through the same ser2net process, in alternating turns, then takes a
// long burst with its memory looked at before and after.
//
// A pseudo-terminal is not slowed to its baud rate, so lock-step round trips measure the
// software on the way: ser2net, the loopback and the responder.
//
// usage: networkbench [--no-window] FERRIN NETRESPONDER [rounds lock-step lock-step-delayed
//        memory]
// With --no-window the program runs without its window, its event log's lines thrown away on
// /dev/null, and its CPU is held to the floor's goal too.
#include "benchresponder.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>

namespace {

using namespace benchpeer;

// One kind of line through ser2net.
struct LineKind
{
    const char* label;
    // ser2net's accepter for it, and what the responders are told.
    bool rfc2217;
    // ser2net's own default: it waits two characters' time (at least 1 ms) after the
    // device's last byte before it sends them on.
    bool chardelay;
};

// One responder on its own pseudo-terminal and its own ser2net connection.
struct Side
{
    const char* name;
    Pty pty;
    int tcpPort = 0;
    Child child;
    std::vector<double> p50, p99, cpuUs, serverCpuUs;
};

// The two responders that take turns on one kind of line.
struct Line
{
    LineKind kind;
    Side ferrin{"ferrin", {}, 0, {}, {}, {}, {}, {}};
    Side minimal{"minimal C", {}, 0, {}, {}, {}, {}, {}};
    // ferrin's second port is open and silent all along, as on a quiet line.
    Pty ferrinPort2;
    long messages = 0;
};

// A port nobody listens on now; ser2net takes it a moment later.
int freeTcpPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        fail("no free TCP port on loopback");
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string url(const Line& line, const Side& side)
{
    return std::string(line.kind.rfc2217 ? "rfc2217" : "socket") +
           "://127.0.0.1:" + std::to_string(side.tcpPort);
}

void writeSer2netConfig(const std::string& path, std::vector<Line>& lines)
{
    std::ofstream yaml(path);
    int n = 0;
    for (Line& line : lines) {
        for (Side* side : {&line.ferrin, &line.minimal}) {
            side->tcpPort = freeTcpPort();
            yaml << "connection: &c" << n++ << "\n"
                 << "  accepter: " << (line.kind.rfc2217 ? "telnet(rfc2217)," : "")
                 << "tcp,127.0.0.1," << side->tcpPort << "\n"
                 << "  connector: serialdev," << side->pty.path << ",9600n81,local\n";
            if (!line.kind.chardelay)
                yaml << "  options:\n    chardelay: false\n";
        }
    }
}

// How far the figures of the rounds spread: "0.98–1.07".
std::string spread(const std::vector<double>& ferrin, const std::vector<double>& minimal)
{
    double low = 1e9, high = 0;
    for (size_t i = 0; i < ferrin.size(); ++i) {
        low = std::min(low, ferrin[i] / minimal[i]);
        high = std::max(high, ferrin[i] / minimal[i]);
    }
    char text[48];
    std::snprintf(text, sizeof text, "%.2f–%.2f", low, high);
    return text;
}

// "ser2net version 4.3.11" says ser2net -v.
std::string ser2netVersion()
{
    std::string text;
    if (FILE* out = ::popen("/usr/sbin/ser2net -v 2>&1", "r")) {
        char line[128] = {};
        if (std::fgets(line, sizeof line, out))
            text = line;
        ::pclose(out);
    }
    const size_t at = text.rfind(' ');
    text = at == std::string::npos ? std::string() : text.substr(at + 1);
    text.erase(text.find_last_not_of(" \n") + 1);
    return text.empty() ? "(version unknown)" : text;
}

// Whether a socket of `pid` listens on 127.0.0.1:port: so that a responder never reaches
// another program that took the port meanwhile, nor itself (a connection to a port nobody
// listens on can be given that port as its own).
bool listensOn(pid_t pid, int port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::string inode;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout;
        fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        if (address == local && state == "0A")
            break;
        inode.clear();
    }
    if (inode.empty())
        return false;
    const std::string socket = "socket:[" + inode + "]";
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
        if (std::filesystem::read_symlink(fd.path(), error) == socket)
            return true;
    }
    return false;
}

// Other programs that have one of our terminals open. Terminal numbers are reused: a stale
// ser2net configuration elsewhere on the machine that names /dev/pts/N would answer our peer
// in place of the responder measured.
std::string strangersOn(const std::vector<std::string>& paths, const std::vector<pid_t>& ours)
{
    std::string found;
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = process.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = std::stoi(name);
        if (std::find(ours.begin(), ours.end(), pid) != ours.end())
            continue;
        std::error_code fdError;
        for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", fdError)) {
            const std::string target = std::filesystem::read_symlink(fd.path(), fdError);
            if (std::find(paths.begin(), paths.end(), target) != paths.end()) {
                std::ifstream comm(process.path() / "comm");
                std::string command;
                std::getline(comm, command);
                found += " " + target + " in " + command + " (" + name + ")";
                break;
            }
        }
    }
    return found;
}

std::string num(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

int main(int argc, char* argv[])
{
    const bool noWindow = argc > 1 && std::string(argv[1]) == "--no-window";
    if (noWindow) {
        --argc;
        ++argv;
    }
    if (argc != 3 && argc != 7) {
        std::fprintf(stderr,
                     "usage: %s [--no-window] FERRIN NETRESPONDER [rounds lock-step "
                     "lock-step-delayed memory]\n",
                     argv[0]);
        return 2;
    }
    const std::string ferrin = argv[1];
    const std::string netResponder = argv[2];
    const long rounds = argc == 7 ? std::atol(argv[3]) : 5;
    const long latencyCount = argc == 7 ? std::atol(argv[4]) : 4000;
    const long delayedCount = argc == 7 ? std::atol(argv[5]) : 1000;
    const long memoryCount = argc == 7 ? std::atol(argv[6]) : 1000000;
    constexpr long turn = 250;
    std::signal(SIGPIPE, SIG_IGN);
    pinToCpu(peerCpu());

    std::vector<Line> lines(3);
    lines[0].kind = {"rfc2217://, chardelay off", true, false};
    lines[1].kind = {"socket://, chardelay off", false, false};
    lines[2].kind = {"rfc2217://, ser2net's defaults", true, true};
    lines[0].messages = lines[1].messages = latencyCount;
    lines[2].messages = delayedCount;

    char dirTemplate[] = "/tmp/ferrin-networkbench-XXXXXX";
    if (!::mkdtemp(dirTemplate))
        fail("mkdtemp failed");
    const std::string dir = dirTemplate;
    writeSer2netConfig(dir + "/ser2net.yaml", lines);
    // ser2net works for the responders: it runs on their CPU, so that every round trip
    // crosses from the peer's CPU to theirs and back once, as on a local line.
    Child server;
    server.start(onResponderCpu({"/bin/sh", "-c",
                                 "exec /usr/sbin/ser2net -n -c '" + dir + "/ser2net.yaml' -P '" +
                                     dir + "/ser2net.pid' >'" + dir + "/ser2net.log' 2>&1"}),
                 {});

    {
        const auto start = Clock::now();
        for (const Line& line : lines) {
            for (const Side* side : {&line.ferrin, &line.minimal}) {
                while (!listensOn(server.pid, side->tcpPort)) {
                    if (!server.running() || secondsSince(start) > 10)
                        fail("ser2net does not listen on port " + std::to_string(side->tcpPort) +
                             "; see " + dir + "/ser2net.log");
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            }
        }
    }

    int n = 0;
    for (Line& line : lines) {
        const std::string ini = dir + "/ferrin" + std::to_string(n++) + ".ini";
        std::ofstream(ini) << "[Comport Setting]\nport1=1\nport2=2\nBaud rate 1=3\nBaud rate 2=3\n"
                           << "[Devices]\nCOM2=" << line.ferrinPort2.path << "\n";
        if (noWindow)
            line.ferrin.child.start(
                onResponderCpu({"/bin/sh", "-c", "exec \"$@\" >/dev/null", "sh", ferrin,
                                "--no-window", "--config", ini, "--port1", url(line, line.ferrin)}),
                {});
        else
            line.ferrin.child.start(onResponderCpu({ferrin, "-platform", "offscreen", "--config",
                                                    ini, "--port1", url(line, line.ferrin)}),
                                    {});
        line.minimal.child.start(
            onResponderCpu({netResponder, line.kind.rfc2217 ? "rfc2217" : "socket", "127.0.0.1",
                            std::to_string(line.minimal.tcpPort)}),
            {});
    }
    for (Line& line : lines) {
        for (Side* side : {&line.ferrin, &line.minimal})
            waitUntilAnswering(side->pty.master, side->child);
    }
    if (!server.running())
        fail("ser2net exited; see " + dir + "/ser2net.log");
    std::vector<std::string> terminals;
    std::vector<pid_t> ours = {::getpid(), server.pid};
    for (const Line& line : lines) {
        terminals.insert(terminals.end(),
                         {line.ferrin.pty.path, line.minimal.pty.path, line.ferrinPort2.path});
        ours.insert(ours.end(), {line.ferrin.child.pid, line.minimal.child.pid});
    }
    const auto checkTerminals = [&] {
        const std::string strangers = strangersOn(terminals, ours);
        if (!strangers.empty())
            fail("another program has our terminals open:" + strangers +
                 "; its answers would be measured, run again");
    };
    checkTerminals();
    const Memory atStart = memoryOf(lines[0].ferrin.child.pid);

    // Each round: on each kind of line the two responders answer lock-step messages in turns
    // of a few hundred, so a busy moment of the machine falls on both alike; who goes first
    // alternates round by round. Only one connection is busy at a time, so ser2net's CPU
    // time over a turn is the cost of that responder's messages.
    for (long round = 0; round < rounds; ++round) {
        for (Line& line : lines) {
            std::fprintf(stderr, "round %ld of %ld, %s: %ld messages lock-step each\n", round + 1,
                         rounds, line.kind.label, line.messages);
            std::vector<Side*> both = {&line.ferrin, &line.minimal};
            if (round % 2)
                std::swap(both[0], both[1]);
            std::vector<Latency> latency(2);
            std::vector<double> cpu(2, 0.0), serverCpu(2, 0.0);
            for (long done = 0; done < line.messages; done += turn) {
                for (size_t i = 0; i < 2; ++i) {
                    const double before = cpuNs(both[i]->child.pid);
                    const double serverBefore = cpuNs(server.pid);
                    const Latency part =
                        lockStep(both[i]->pty.master, std::min(turn, line.messages - done));
                    cpu[i] += cpuNs(both[i]->child.pid) - before;
                    serverCpu[i] += cpuNs(server.pid) - serverBefore;
                    latency[i].us.insert(latency[i].us.end(), part.us.begin(), part.us.end());
                }
            }
            for (size_t i = 0; i < 2; ++i) {
                std::sort(latency[i].us.begin(), latency[i].us.end());
                both[i]->p50.push_back(latency[i].at(0.50));
                both[i]->p99.push_back(latency[i].at(0.99));
                both[i]->cpuUs.push_back(cpu[i] / 1000.0 / double(line.messages));
                both[i]->serverCpuUs.push_back(serverCpu[i] / 1000.0 / double(line.messages));
            }
        }
        checkTerminals();
    }

    Line& memoryLine = lines[0];
    std::fprintf(stderr, "ferrin, %s: burst of %ld for memory\n", memoryLine.kind.label,
                 memoryCount);
    const Burst memoryRun = burst(memoryLine.ferrin.pty.master, memoryCount);
    // The log trims itself 200 ms after it overflows; let it settle before we look.
    drain(memoryLine.ferrin.pty.master, 1000);
    const Memory atEnd = memoryOf(memoryLine.ferrin.child.pid);
    std::fprintf(stderr, "minimal C, %s: burst of %ld\n", memoryLine.kind.label, memoryCount);
    const Burst minimalRun = burst(memoryLine.minimal.pty.master, memoryCount);
    const bool serverLasted = server.running();
    checkTerminals();

    for (Line& line : lines) {
        line.ferrin.child.stop();
        line.minimal.child.stop();
    }
    server.stop();
    if (!serverLasted)
        fail("ser2net exited during the run; see " + dir + "/ser2net.log");
    std::filesystem::remove_all(dir);

    std::printf("Network lines: ser2net %s serving one pseudo-terminal per responder on "
                "loopback, each on its own connection of the same ser2net process; peer on "
                "CPU %d, ser2net and every responder on CPU %d. %ld rounds; each round, on each "
                "line, lock-step messages to both responders in alternating turns of %ld (%ld "
                "each, %ld with ser2net's defaults); medians over the rounds, and the spread of "
                "the rounds' ratios.\n\n",
                ser2netVersion().c_str(), peerCpu(), responderCpu(), rounds, turn, latencyCount,
                delayedCount);
    std::printf("| Line through ser2net | Responder | CR→ACK p50 (µs) | CR→ACK p99 (µs) | CPU per "
                "message (µs) | ser2net's CPU per message (µs) |\n");
    std::printf("| --- | --- | ---: | ---: | ---: | ---: |\n");
    bool p50Met = true, p99Met = true, cpuMet = true;
    for (const Line& line : lines) {
        for (const Side* side : {&line.ferrin, &line.minimal}) {
            std::printf("| %s | %s | %.0f | %.0f | %.1f | %.1f |\n", line.kind.label, side->name,
                        median(side->p50), median(side->p99), median(side->cpuUs),
                        median(side->serverCpuUs));
        }
        const Side& f = line.ferrin;
        const Side& m = line.minimal;
        const double p50 = median(f.p50) / median(m.p50);
        const double p99 = median(f.p99) / median(m.p99);
        p50Met = p50Met && p50 <= 1.2;
        p99Met = p99Met && p99 <= 1.2;
        cpuMet = cpuMet && median(f.cpuUs) <= 1.1 * median(m.cpuUs);
        std::printf("| %s | ferrin / C (rounds) | %.2f× (%s) | %.2f× (%s) | %.2f× (%s) | %.2f× |\n",
                    line.kind.label, p50, spread(f.p50, m.p50).c_str(), p99,
                    spread(f.p99, m.p99).c_str(), median(f.cpuUs) / median(m.cpuUs),
                    spread(f.cpuUs, m.cpuUs).c_str(),
                    median(f.serverCpuUs) / median(m.serverCpuUs));
    }
    std::printf("\nCR→ACK within 1.2× the minimal C responder's on every line: p50 %s, p99 %s.\n",
                p50Met ? "met" : "**missed**", p99Met ? "met" : "**missed**");
    if (noWindow)
        std::printf("CPU per message within 1.1× the minimal C responder's on every line: %s.\n",
                    cpuMet ? "met" : "**missed**");
    std::printf("\n");

    std::printf("A burst of %ld messages back to back through ser2net (%s), to ferrin and then "
                "to the minimal C responder:\n\n",
                memoryCount, memoryLine.kind.label);
    std::printf("| Measure | ferrin | minimal C | goal |\n| --- | ---: | ---: | --- |\n");
    const auto acks = [](long got, long sent) {
        return std::to_string(got) + " / " + std::to_string(sent);
    };
    const bool allAcked = memoryRun.acks == memoryCount;
    std::printf("| ACKs / messages | %s | %s | every one: %s |\n",
                acks(memoryRun.acks, memoryCount).c_str(),
                acks(minimalRun.acks, memoryCount).c_str(), allAcked ? "met" : "**missed**");
    std::printf("| messages/s | %.0f | %.0f | |\n", double(memoryRun.acks) / memoryRun.seconds,
                double(minimalRun.acks) / minimalRun.seconds);
    std::printf("| XOFF / XON bytes seen | %ld / %ld | %ld / %ld | |\n", memoryRun.xoffs,
                memoryRun.xons, minimalRun.xoffs, minimalRun.xons);
    const auto mb = [](long kb) { return num("%.1f", double(kb) / 1024.0); };
    std::printf("| ferrin's RSS after start (MB) | %s | | |\n", mb(atStart.rssKb).c_str());
    std::printf("| ferrin's RSS after the burst (MB) | %s | | |\n", mb(atEnd.rssKb).c_str());
    std::printf("| ferrin's RSS peak, VmHWM (MB) | %s | | |\n", mb(atEnd.peakKb).c_str());
    const long growth = atEnd.rssKb - atStart.rssKb;
    std::printf("| ferrin's RSS growth (MB) | %s | | < 5 MB: %s |\n", mb(growth).c_str(),
                growth < 5 * 1024 ? "met" : "**missed**");
    return 0;
}
