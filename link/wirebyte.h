#pragma once

// The bytes of the link that mean something on their own.
namespace WireByte {
constexpr char ACK = 0x06;
constexpr char LF = 0x0A;
constexpr char CR = 0x0D;
constexpr char NAK = 0x15;
constexpr char Poll = 0x53;
} // namespace WireByte
