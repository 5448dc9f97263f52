#!/usr/bin/python3
"""Plays the peer of two running programs at once, the Linux build and the Windows build
under Wine, each on a cable of its own, and prints their figures side by side as a Markdown
table. Started by winebench.sh, which makes the cables and starts the programs.

usage: winepeer.py LINUX_PEER LINUX_PIDS WINDOWS_PEER WINDOWS_PIDS WINESERVER_PID
  *_PEER: the far end of each program's COM1; *_PIDS: comma-separated process ids whose CPU
  and wakeups are the program's.
"""
import glob
import os
import random
import select
import statistics
import sys
import time
import tty

ACK = b"\x06"
LOCKSTEP = 2000
TURN = 100
IDLE_SECONDS = 5
BURST_BYTES = 1 << 20


def open_peer(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    tty.setraw(fd)
    return fd


def tasks(pids):
    for pid in pids:
        yield from glob.glob(f"/proc/{pid}/task/*")


def cpu_seconds(pids):
    """The scheduler's own account of the CPU the processes used, all threads."""
    total = 0
    for task in tasks(pids):
        try:
            with open(task + "/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e9


def wakeups(pids):
    """Times the processes' threads went to sleep or were put off the CPU."""
    total = 0
    for task in tasks(pids):
        try:
            with open(task + "/status") as f:
                for line in f:
                    if "ctxt_switches" in line:
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def drain(fd, quiet_ms):
    got = b""
    while select.select([fd], [], [], quiet_ms / 1000)[0]:
        try:
            got += os.read(fd, 65536)
        except BlockingIOError:
            pass
    return got


def write_all(fd, data, on_read=None):
    view = memoryview(data)
    while view:
        readable, writable, _ = select.select([fd] if on_read else [], [fd], [], 10)
        if not readable and not writable:
            sys.exit("winepeer: the line took nothing for 10 s")
        if readable:
            on_read(os.read(fd, 65536))
        if writable:
            try:
                view = view[os.write(fd, view):]
            except BlockingIOError:
                pass


def wait_until_answering(fd, name):
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        os.write(fd, b"HELLO\r\n")
        if select.select([fd], [], [], 0.5)[0] and ACK in os.read(fd, 256):
            drain(fd, 1000)
            return
    sys.exit(f"winepeer: no ACK from {name} within 120 s")


def lock_step(fd, count, first):
    """One message, then its ACK, then the next: the time from the write that holds the CR
    to the read that holds the ACK, in microseconds."""
    result = []
    for i in range(first, first + count):
        message = b"MSG %05d\r\n" % i
        sent = time.perf_counter()
        os.write(fd, message)
        while True:
            if not select.select([fd], [], [], 5)[0]:
                sys.exit(f"winepeer: no ACK within 5 s for message {i}")
            if ACK in os.read(fd, 64):
                break
        result.append((time.perf_counter() - sent) * 1e6)
    return result


def mixed_lines(size):
    """Lines of 1 to 220 printable bytes, each ending in CR LF, about `size` bytes in all;
    the same every run."""
    rng = random.Random(7)
    lines = []
    total = 0
    while total < size:
        text = bytes(rng.randrange(0x20, 0x7F) for _ in range(rng.randrange(1, 221)))
        lines.append(text + b"\r\n")
        total += len(lines[-1])
    return b"".join(lines), len(lines)


def burst(fd, data, messages, pids):
    acks = 0

    def count(chunk):
        nonlocal acks
        acks += chunk.count(ACK)

    before = cpu_seconds(pids)
    start = time.monotonic()
    write_all(fd, data, count)
    last = time.monotonic()
    while acks < messages and time.monotonic() - last < 20:
        if select.select([fd], [], [], 1)[0]:
            count(os.read(fd, 65536))
            last = time.monotonic()
    return acks, time.monotonic() - start, cpu_seconds(pids) - before


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    sides = {
        "Linux": (open_peer(sys.argv[1]), [int(p) for p in sys.argv[2].split(",")]),
        "Wine": (open_peer(sys.argv[3]), [int(p) for p in sys.argv[4].split(",")]),
    }
    wineserver = [int(sys.argv[5])]
    for name, (fd, _) in sides.items():
        wait_until_answering(fd, name)

    print(f"lock-step: {LOCKSTEP} messages each, in alternating turns of {TURN}", file=sys.stderr)
    latency = {name: [] for name in sides}
    for first in range(0, LOCKSTEP, TURN):
        for name, (fd, _) in sides.items():
            latency[name] += lock_step(fd, TURN, first)
    median = {name: statistics.median(values) for name, values in latency.items()}

    data, messages = mixed_lines(BURST_BYTES)
    print(f"burst: {len(data)} bytes in {messages} lines to each", file=sys.stderr)
    bursts = {}
    for name, (fd, pids) in sides.items():
        drain(fd, 300)
        server_before = cpu_seconds(wineserver)
        acks, seconds, cpu = burst(fd, data, messages, pids)
        if name == "Wine":
            cpu += cpu_seconds(wineserver) - server_before
        bursts[name] = (acks, seconds, cpu)
        drain(fd, 1000)

    print(f"idle: {IDLE_SECONDS} s, both ports open", file=sys.stderr)
    idle_before = {name: wakeups(pids) for name, (_, pids) in sides.items()}
    server_idle_before = wakeups(wineserver)
    time.sleep(IDLE_SECONDS)
    idle = {name: (wakeups(pids) - idle_before[name]) / IDLE_SECONDS
            for name, (_, pids) in sides.items()}
    server_idle = (wakeups(wineserver) - server_idle_before) / IDLE_SECONDS

    def verdict(ok):
        return "met" if ok else "**missed**"

    lin, win = bursts["Linux"], bursts["Wine"]
    print("| Measure | Linux build | Windows build under Wine | Wine / Linux | target |")
    print("|---|---:|---:|---:|---|")
    ratio = median["Wine"] / median["Linux"]
    print(f"| CR→ACK median, lock-step (µs) | {median['Linux']:.0f} | {median['Wine']:.0f} "
          f"| {ratio:.1f}× | ≤ 3×: {verdict(ratio <= 3)} |")
    ratio = win[2] / lin[2]
    print(f"| CPU for 1 MB of mixed lines (s; Wine: program + wineserver) | {lin[2]:.2f} "
          f"| {win[2]:.2f} | {ratio:.1f}× | ≤ 10×: {verdict(ratio <= 10)} |")
    print(f"| 1 MB of mixed lines: time (s) | {lin[1]:.1f} | {win[1]:.1f} | "
          f"{win[1] / lin[1]:.1f}× | |")
    print(f"| 1 MB of mixed lines: ACKs / messages | {lin[0]} / {messages} | "
          f"{win[0]} / {messages} | | every one: {verdict(lin[0] == win[0] == messages)} |")
    print(f"| idle wakeups per second, both ports open (program) | {idle['Linux']:.1f} "
          f"| {idle['Wine']:.1f} | | ≤ 10: {verdict(idle['Wine'] <= 10)} |")
    print(f"| idle wakeups per second of wineserver | | {server_idle:.1f} | | |")


if __name__ == "__main__":
    main()
