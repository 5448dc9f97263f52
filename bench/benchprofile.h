#pragma once
// The profiles that profilebench plays: rules that PING does not match, then the one that
// takes it. The others are exact texts, regular expressions and hexadecimal patterns in
// turn, so every message pays for each kind all along the list; some are turned away by
// their length or a literal at once, others run their matcher to the message's last byte.
#include <cstdio>
#include <fstream>
#include <string>

namespace benchprofile {

constexpr char Message[] = "PING\r";
// What the last rule gives PING: its ACK, then its one reply.
inline const std::string Answer = "\x06PONG\r\n";

inline std::string format(const char* pattern, int k, int l = 0)
{
    char text[128];
    std::snprintf(text, sizeof text, pattern, k, l);
    return text;
}

// "PINx" of PING's length, differing in its last byte; or longer texts, some starting PING.
inline std::string text(int k)
{
    switch (k % 4) {
    case 0:
        return std::string("PIN") + char('H' + k % 18);
    case 1:
        return format("*CMD%d?", k);
    case 2:
        return format("PING %d", k);
    default:
        return format("VOLT%d?", k);
    }
}

inline std::string regex(int k)
{
    switch (k % 6) {
    case 0:
        return format("PING:(?<n>[0-9]+)/%d", k);
    case 1:
        return format("(?i)p[io]ng-%d[a-z]*", k);
    case 2:
        return format("CMD%d:(?<arg>[0-9]+(\\.[0-9]+)?)", k);
    // These three find nothing to turn PING away by before they run: PIN fits, G does not.
    case 3:
        return format("[A-Z]{3}[0-9]{1,%d}", k + 1);
    case 4:
        return format("(?<word>[A-Z]{1,%d})[0-9]+", k + 1);
    default:
        return format("(?i)(?<cmd>[a-z]{1,3})(?<arg>[0-9]{0,%d})", k);
    }
}

// Bytes 0x80 and up are never G, the last byte of PING.
inline std::string hex(int k)
{
    switch (k % 4) {
    case 0:
        return format("50 49 4E %02X", 0x80 + k);
    case 1:
        return format("01 03 00 %02X 00 02 ?? ??", k);
    case 2:
        return format("?? ?? ?? %02X", 0x80 + k);
    default:
        return format("50 49 ?? ?? %02X", k);
    }
}

// `rules` in all, the last the one that takes PING.
inline void write(const std::string& path, int rules)
{
    std::ofstream toml(path);
    toml << "name = \"a device of " << rules << " rules\"\n";
    for (int i = 0; i < rules - 1; ++i) {
        const int k = i / 3;
        toml << "\n[[rule]]\n";
        if (i % 3 == 0)
            toml << "text = \"" << text(k) << "\"\n";
        else if (i % 3 == 1)
            toml << "regex = '" << regex(k) << "'\n";
        else
            toml << "hex = \"" << hex(k) << "\"\n";
        toml << "reply = 'R" << i << "\\r\\n'\n";
    }
    toml << "\n[[rule]]\nname = \"ping\"\ntext = \"PING\"\nreply = 'PONG\\r\\n'\n";
}

} // namespace benchprofile
