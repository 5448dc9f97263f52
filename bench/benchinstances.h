#pragma once
// Instances of the program side by side, each on lines of its own with a settings file in a
// folder of its own, driven lock-step by the same peer code in alternating turns: what a
// benchmark of one option's cost compares, round by round.
#include "benchresponder.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace benchpeer {

struct Instance
{
    const char* name;
    // The options this instance runs with, given its folder.
    std::function<std::vector<std::string>(const std::string& dir)> options;
    Pty pty;
    Pty port2;
    Child child;
    std::string dir;
    // One entry a round.
    std::vector<double> p50, p99, cpuUs;
};

// Port 1 on the instance's line, Port 2 on a second one, both at 9600, the window offscreen.
inline void start(Instance& instance, const std::string& ferrin)
{
    char dir[] = "/tmp/ferrin-bench-XXXXXX";
    if (!::mkdtemp(dir))
        fail("mkdtemp failed");
    instance.dir = dir;
    std::ofstream(instance.dir + "/bench.ini")
        << "[Comport Setting]\nport1=1\nport2=2\nBaud rate 1=3\nBaud rate 2=3\n"
        << "[Devices]\nCOM1=" << instance.pty.path << "\nCOM2=" << instance.port2.path << "\n";
    std::vector<std::string> argv = {ferrin, "-platform", "offscreen", "--config",
                                     instance.dir + "/bench.ini"};
    if (instance.options)
        for (std::string& option : instance.options(instance.dir))
            argv.push_back(std::move(option));
    instance.child.start(onResponderCpu(argv), {});
}

// `rounds` rounds of `count` lock-step messages to each instance, in turns of `turn`; each
// round starts with the next instance, so none always follows the same one.
inline void lockStepRounds(std::vector<Instance*> all, long rounds, long count, long turn)
{
    for (long round = 0; round < rounds; ++round) {
        std::fprintf(stderr, "round %ld of %ld: %ld messages lock-step each\n", round + 1, rounds,
                     count);
        std::rotate(all.begin(), all.begin() + 1, all.end());
        std::vector<Latency> latency(all.size());
        std::vector<double> cpu(all.size(), 0.0);
        for (long done = 0; done < count; done += turn) {
            for (size_t i = 0; i < all.size(); ++i) {
                const double before = cpuNs(all[i]->child.pid);
                const Latency part = lockStep(all[i]->pty.master, std::min(turn, count - done));
                cpu[i] += cpuNs(all[i]->child.pid) - before;
                latency[i].us.insert(latency[i].us.end(), part.us.begin(), part.us.end());
            }
        }
        for (size_t i = 0; i < all.size(); ++i) {
            std::sort(latency[i].us.begin(), latency[i].us.end());
            all[i]->p50.push_back(latency[i].at(0.50));
            all[i]->p99.push_back(latency[i].at(0.99));
            all[i]->cpuUs.push_back(cpu[i] / 1000.0 / double(count));
        }
    }
}

inline void stopAll(const std::vector<Instance*>& all)
{
    for (Instance* instance : all)
        instance->child.stop();
}

inline void removeFolders(const std::vector<Instance*>& all)
{
    for (Instance* instance : all)
        std::filesystem::remove_all(instance->dir);
}

} // namespace benchpeer
