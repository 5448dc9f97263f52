// What a profile of 100 rules costs a message against the plain ACK path: instances of the
// program side by side, one without a profile, one playing benchprofile.h's 100 rules, whose
// last takes PING with ACK and one reply, and one playing that rule alone, to tell what the
// 99 rules before it cost from what a port with a profile costs by itself. The same peer
// drives them lock-step in alternating turns, on one CPU, with the programs on another: each
// PING waits for the whole answer, the ACK and then the reply, before the next goes.
//
// usage: profilebench FERRIN [rounds messages-per-round]
#include "benchprofile.h"
#include "benchresponder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using namespace benchpeer;

std::string tempDir()
{
    char dir[] = "/tmp/ferrin-profilebench-XXXXXX";
    if (!::mkdtemp(dir))
        fail("mkdtemp failed");
    return dir;
}

// One measure over the rounds, a value a round.
using PerRound = std::vector<double>;

struct Instance
{
    Instance(int rules, std::string answer) : rules(rules), answer(std::move(answer)) {}

    // Of its profile; 0 for none.
    int rules;
    // What each PING gets, all of it.
    std::string answer;
    std::string dir = tempDir();
    std::string profile;
    // What the program made of its profile.
    std::string check;
    Pty pty;
    Pty port2;
    Child child;
    PerRound firstP50, firstP99, wholeP50, wholeP99, cpuUs;
};

// The bytes as the event window shows them, for a message that says what came instead.
std::string shown(const std::string& bytes)
{
    std::string text;
    for (const unsigned char c : bytes) {
        if (c == '\r')
            text += "<CR>";
        else if (c == '\n')
            text += "<LF>";
        else if (c == 0x06)
            text += "<ACK>";
        else if (c < 0x20 || c >= 0x7f)
            text += benchprofile::format("<%02X>", c);
        else
            text += char(c);
    }
    return text;
}

// What the program makes of the profile, by its own lint step: the bench must not measure
// fewer rules than it wrote.
std::string checked(const std::string& ferrin, const std::string& profile, int rules)
{
    const std::string command = "'" + ferrin + "' --check-profile '" + profile + "'";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out)
        fail("cannot run " + command);
    std::string said;
    char buf[512];
    while (std::fgets(buf, sizeof buf, out))
        said += buf;
    if (::pclose(out) != 0)
        fail("the generated profile has mistakes: " + said);
    const std::string count = std::to_string(rules) + (rules == 1 ? " rule," : " rules,");
    if (said.find(": " + count) == std::string::npos)
        fail("the program did not read " + std::to_string(rules) + " rules: " + said);
    while (!said.empty() && said.back() == '\n')
        said.pop_back();
    // Without the temporary file's name.
    return said.substr(std::min(said.size(), profile.size() + 2));
}

void start(Instance& instance, const std::string& ferrin)
{
    if (instance.rules > 0) {
        instance.profile = instance.dir + "/device.toml";
        benchprofile::write(instance.profile, instance.rules);
        instance.check = checked(ferrin, instance.profile, instance.rules);
    }
    std::ofstream(instance.dir + "/bench.ini")
        << "[Comport Setting]\nport1=1\nport2=2\nBaud rate 1=3\nBaud rate 2=3\n"
        << "[Devices]\nCOM1=" << instance.pty.path << "\nCOM2=" << instance.port2.path << "\n";
    std::vector<std::string> argv = {ferrin, "-platform", "offscreen", "--config",
                                     instance.dir + "/bench.ini"};
    if (!instance.profile.empty()) {
        argv.push_back("--profile1");
        argv.push_back(instance.profile);
    }
    instance.child.start(onResponderCpu(argv), {});
}

struct Timings
{
    Latency first;
    Latency whole;
};

// One PING, then wait for the whole of its answer, then the next: from the write that holds
// the CR to the read that brings the answer's first byte, and to the one that brings its last.
Timings lockStep(int fd, long count, const std::string& answer)
{
    Timings result;
    result.first.us.reserve(size_t(count));
    result.whole.us.reserve(size_t(count));
    std::string got;
    for (long i = 0; i < count; ++i) {
        got.clear();
        const auto sent = Clock::now();
        writeAll(fd, benchprofile::Message, sizeof benchprofile::Message - 1);
        Clock::time_point first;
        while (got.size() < answer.size()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0)
                fail("no whole answer within 5 s to message " + std::to_string(i) + ", only \"" +
                     shown(got) + "\"");
            char buf[64];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                continue;
            if (got.empty())
                first = Clock::now();
            got.append(buf, size_t(n));
        }
        const auto whole = Clock::now();
        if (got != answer)
            fail("\"" + shown(got) + "\" came instead of \"" + shown(answer) + "\"");
        using Us = std::chrono::duration<double, std::micro>;
        result.first.us.push_back(Us(first - sent).count());
        result.whole.us.push_back(Us(whole - sent).count());
    }
    return result;
}

std::string spread(const PerRound& values, const char* format)
{
    PerRound sorted = values;
    std::sort(sorted.begin(), sorted.end());
    char text[96];
    const std::string f = std::string(format) + " / " + format + " / " + format;
    std::snprintf(text, sizeof text, f.c_str(), sorted.front(), median(sorted), sorted.back());
    return text;
}

PerRound ratios(const PerRound& over, const PerRound& under)
{
    PerRound result;
    for (size_t i = 0; i < over.size(); ++i)
        result.push_back(over[i] / under[i]);
    return result;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s FERRIN [rounds messages-per-round]\n", argv[0]);
        return 2;
    }
    const std::string ferrin = argv[1];
    const long rounds = argc == 4 ? std::atol(argv[2]) : 5;
    const long count = argc == 4 ? std::atol(argv[3]) : 4000;
    constexpr long turn = 250;
    const int peerCpu = benchpeer::peerCpu();
    const int programCpu = benchpeer::responderCpu();
    pinToCpu(peerCpu);
    std::signal(SIGPIPE, SIG_IGN);

    Instance plain(0, std::string(1, ACK));
    Instance hundred(100, benchprofile::Answer);
    Instance alone(1, benchprofile::Answer);
    std::vector<Instance*> all = {&plain, &hundred, &alone};
    for (Instance* instance : all)
        start(*instance, ferrin);
    for (Instance* instance : all)
        waitUntilAnswering(instance->pty.master, instance->child);

    for (long round = 0; round < rounds; ++round) {
        std::fprintf(stderr, "round %ld of %ld: %ld PINGs lock-step each\n", round + 1, rounds,
                     count);
        std::rotate(all.begin(), all.begin() + 1, all.end());
        std::vector<Timings> timings(all.size());
        std::vector<double> cpu(all.size(), 0.0);
        for (long done = 0; done < count; done += turn) {
            for (size_t i = 0; i < all.size(); ++i) {
                Instance& instance = *all[i];
                const double before = cpuNs(instance.child.pid);
                const Timings part =
                    lockStep(instance.pty.master, std::min(turn, count - done), instance.answer);
                cpu[i] += cpuNs(instance.child.pid) - before;
                auto& first = timings[i].first.us;
                auto& whole = timings[i].whole.us;
                first.insert(first.end(), part.first.us.begin(), part.first.us.end());
                whole.insert(whole.end(), part.whole.us.begin(), part.whole.us.end());
            }
        }
        for (size_t i = 0; i < all.size(); ++i) {
            Instance& instance = *all[i];
            Latency& first = timings[i].first;
            Latency& whole = timings[i].whole;
            std::sort(first.us.begin(), first.us.end());
            std::sort(whole.us.begin(), whole.us.end());
            instance.firstP50.push_back(first.at(0.50));
            instance.firstP99.push_back(first.at(0.99));
            instance.wholeP50.push_back(whole.at(0.50));
            instance.wholeP99.push_back(whole.at(0.99));
            instance.cpuUs.push_back(cpu[i] / 1000.0 / double(count));
        }
    }
    for (Instance* instance : all)
        instance->child.stop();
    for (Instance* instance : all)
        std::filesystem::remove_all(instance->dir);

    std::printf("Profile: %ld rounds of %ld lock-step PINGs to each instance (alternating turns "
                "of %ld), min / median / max over the rounds; peer on CPU %d, all programs on "
                "CPU %d. The profile of 100 rules: 99 that PING does not match (33 texts, 33 "
                "regular expressions, 33 hex patterns), then `PING`, which answers ACK and "
                "replies `PONG<CR><LF>`; alone, that last rule. `--check-profile` read them as "
                "\"%s\" and \"%s\".\n\n",
                rounds, count, turn, peerCpu, programCpu, hundred.check.c_str(),
                alone.check.c_str());
    std::printf("| Measure | (a) no profile: ACK | (b) 100 rules: ACK, PONG<CR><LF> | (c) the "
                "PING rule alone | (b) / (a), per round | (b) / (c), per round | target |\n");
    std::printf("| --- | ---: | ---: | ---: | ---: | ---: | --- |\n");
    const auto row = [&](const char* label, PerRound Instance::*what, const char* shape,
                         double limit) {
        const PerRound ratio = ratios(hundred.*what, plain.*what);
        char target[64] = "";
        if (limit > 0)
            std::snprintf(target, sizeof target, "(b) / (a) ≤ %g×: %s", limit,
                          median(ratio) <= limit ? "met" : "**missed**");
        std::printf("| %s | %s | %s | %s | %s× | %s× | %s |\n", label,
                    spread(plain.*what, shape).c_str(), spread(hundred.*what, shape).c_str(),
                    spread(alone.*what, shape).c_str(), spread(ratio, "%.2f").c_str(),
                    spread(ratios(hundred.*what, alone.*what), "%.2f").c_str(), target);
    };
    row("CR→first answer byte p50 (µs)", &Instance::firstP50, "%.0f", 1.5);
    row("CR→first answer byte p99 (µs)", &Instance::firstP99, "%.0f", 0);
    row("CR→answer complete p50 (µs)", &Instance::wholeP50, "%.0f", 1.5);
    row("CR→answer complete p99 (µs)", &Instance::wholeP99, "%.0f", 0);
    row("CPU per message (µs)", &Instance::cpuUs, "%.1f", 0);
    return 0;
}
