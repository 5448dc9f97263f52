#!/usr/bin/python3
"""Plays the peer of several running responders at once, each on a cable of its own: the
Linux build, the Windows build under Wine and the Win32 floor responders (floor_win.c), each
Wine program with a Wine server of its own. Measures them in interleaved rounds and prints
min / median / max over the rounds as a Markdown table. Started by winebench.sh, which makes
the cables and starts the programs.

usage: winepeer.py ROUNDS CONTROL_SERVER SIDE...
  CONTROL_SERVER: the process id of a Wine server that serves no program (Wine's own
    services only): what a server does by itself.
  SIDE: NAME=PEER,PIDS[,SERVER][,burst]
    NAME: floor-threads, floor-overlapped, ferrin.exe, linux, ... as printed;
    PEER: the far end of the program's COM1; PIDS: its process ids, joined by '+';
    SERVER: the process id of its Wine server, for a program under Wine;
    burst: measured in the burst only (a variant whose lock-step and idle are another's).

On an X display, WINEPEER_POINTER="NAME=WINDOW ..." names the X window of some sides: each
round then also measures each of them idle with the pointer resting over its window (moved
there with xdotool, and back to the screen's corner afterwards).
"""
import glob
import os
import random
import select
import statistics
import subprocess
import sys
import time
import tty

ACK = b"\x06"
LOCKSTEP = 2000
TURN = 100
IDLE_SECONDS = 5
BURST_BYTES = 1 << 20
# The columns' headings.
LABELS = {
    "floor-threads": "floor, a thread per port, blocking I/O",
    "floor-waited": "floor, a thread per port, overlapped calls waited for",
    "floor-overlapped": "floor, overlapped I/O in one thread",
    "linux": "Linux build",
}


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


def switches(pids):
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


def write_all(fd, data, on_read):
    view = memoryview(data)
    while view:
        readable, writable, _ = select.select([fd], [fd], [], 10)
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


def lock_step(fd, count, first, name):
    """One message, then its ACK, then the next: the time from the write that holds the CR
    to the read that holds the ACK, in microseconds."""
    result = []
    for i in range(first, first + count):
        message = b"MSG %05d\r\n" % i
        sent = time.perf_counter()
        os.write(fd, message)
        while True:
            if not select.select([fd], [], [], 5)[0]:
                sys.exit(f"winepeer: no ACK from {name} within 5 s for message {i}")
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


class Side:
    def __init__(self, given):
        self.name, rest = given.split("=", 1)
        fields = rest.split(",")
        self.burst_only = fields[-1] == "burst"
        if self.burst_only:
            fields.pop()
        self.fd = open_peer(fields[0])
        self.pids = [int(p) for p in fields[1].split("+")]
        self.server = [int(fields[2])] if len(fields) > 2 else []
        self.p50 = []
        self.cpu = []
        self.seconds = []
        self.acks = 0
        self.idle = []
        self.idle_with_server = []
        self.window = None
        self.pointer = []
        self.pointer_with_server = []


def idle(sides, control):
    """Context switches per second of each side over IDLE_SECONDS, alone and with its Wine
    server less what a server does by itself; and that."""
    before = {side: (switches(side.pids), switches(side.server)) for side in sides}
    control_before = switches(control)
    time.sleep(IDLE_SECONDS)
    own = (switches(control) - control_before) / IDLE_SECONDS
    result = {}
    for side in sides:
        program = (switches(side.pids) - before[side][0]) / IDLE_SECONDS
        server = (switches(side.server) - before[side][1]) / IDLE_SECONDS
        result[side] = (program, program + server - own if side.server else program)
    return result, own


def pointer_to(window=None, spot=0):
    """Rests the pointer over the window, or in the screen's bottom right corner. Each spot
    is another place in the window: coming back to where it last was, the pointer would not
    be seen to move, and Wine would not start following it again."""
    if window:
        where = [str(40 + 13 * (spot % 8)), str(40 + 7 * (spot % 8))]
        command = ["xdotool", "mousemove", "--sync", "--window", window] + where
    else:
        size = subprocess.run(["xdotool", "getdisplaygeometry"], check=True,
                              capture_output=True, text=True).stdout.split()
        command = ["xdotool", "mousemove", "--sync", str(int(size[0]) - 1), str(int(size[1]) - 1)]
    subprocess.run(command, check=True)
    # What moving it set off (entering, hovering) is over before anything is counted.
    time.sleep(2)


def spread(values, digits):
    if not values:
        return "–"
    low, mid, high = min(values), statistics.median(values), max(values)
    return f"{low:.{digits}f} / {mid:.{digits}f} / {high:.{digits}f}"


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    rounds = int(sys.argv[1])
    control = [int(sys.argv[2])]
    sides = [Side(given) for given in sys.argv[3:]]
    for entry in os.environ.get("WINEPEER_POINTER", "").split():
        name, window = entry.split("=")
        next(side for side in sides if side.name == name).window = window
    if any(side.window for side in sides):
        pointer_to()
    for side in sides:
        wait_until_answering(side.fd, side.name)
    data, messages = mixed_lines(BURST_BYTES)
    server_own = []

    for number in range(rounds):
        print(f"round {number + 1} of {rounds}", file=sys.stderr)
        # Lock-step in turns, so that whatever else the machine does falls on all alike.
        latency = {side: [] for side in sides if not side.burst_only}
        for first in range(0, LOCKSTEP, TURN):
            for side in latency:
                latency[side] += lock_step(side.fd, TURN, first, side.name)
        for side, values in latency.items():
            side.p50.append(statistics.median(values))

        # Each round starts the bursts with another side.
        order = sides[number % len(sides):] + sides[:number % len(sides)]
        for side in order:
            drain(side.fd, 300)
            before = cpu_seconds(side.server)
            acks, seconds, cpu = burst(side.fd, data, messages, side.pids)
            side.cpu.append(cpu + cpu_seconds(side.server) - before)
            side.seconds.append(seconds)
            side.acks += acks
            drain(side.fd, 1000)

        # All sides idle together, both ports open.
        figures, own = idle(sides, control)
        server_own.append(own)
        for side, (program, with_server) in figures.items():
            side.idle.append(program)
            side.idle_with_server.append(with_server)
        for side in sides:
            if side.window:
                pointer_to(side.window, number)
                figures, _ = idle([side], control)
                program, with_server = figures[side]
                side.pointer.append(program)
                side.pointer_with_server.append(with_server)
                pointer_to()
        print("  " + "; ".join(
            f"{side.name}: {side.p50[-1] if side.p50 else 0:.0f} µs, {side.cpu[-1]:.2f} s, "
            f"{side.idle[-1]:.1f}/{side.idle_with_server[-1]:.1f} idle"
            + (f", {side.pointer[-1]:.1f}/{side.pointer_with_server[-1]:.1f} pointer over"
               if side.window else "") for side in sides)
            + f"; a server by itself {own:.1f}", file=sys.stderr)

    shown = [side for side in sides if not side.burst_only]
    print(f"{rounds} rounds, min / median / max over the rounds. Each round: {LOCKSTEP} "
          f"messages lock-step to each (turns of {TURN}); {len(data)} bytes in {messages} "
          f"lines to each at once; {IDLE_SECONDS} s idle, all together.")
    print()
    print("| | " + " | ".join(LABELS.get(side.name, side.name) for side in shown) + " |")
    print("|---|" + "---|" * len(shown))
    print("| CR→ACK p50 (µs) | " + " | ".join(spread(s.p50, 0) for s in shown) + " |")
    print("| CPU for the 1 MB burst of mixed lines (s; under Wine with its server) | "
          + " | ".join(spread(s.cpu, 2) for s in shown) + " |")
    gathered = {side.name: side for side in sides if side.burst_only}
    if gathered:
        print("| the same, the ACKs of one read in one write (s) | " + " | ".join(
            spread(gathered[s.name + "-gathered"].cpu, 3)
            if s.name + "-gathered" in gathered else "–" for s in shown) + " |")
    print("| time for the 1 MB burst (s) | "
          + " | ".join(spread(s.seconds, 2) for s in shown) + " |")
    print("| burst: ACKs / messages, all rounds | " + " | ".join(
        f"{s.acks} / {messages * rounds}" for s in shown) + " |")
    print("| idle context switches/s, program | "
          + " | ".join(spread(s.idle, 1) for s in shown) + " |")
    print("| idle, program + its Wine server less a server's own | "
          + " | ".join(spread(s.idle_with_server, 1) for s in shown) + " |")
    if any(side.window for side in shown):
        print("| idle, the pointer resting over its window, program | "
              + " | ".join(spread(s.pointer, 1) for s in shown) + " |")
        print("| the same, program + its Wine server less a server's own | "
              + " | ".join(spread(s.pointer_with_server, 1) for s in shown) + " |")
    print()
    print(f"A Wine server by itself (its prefix's services, no program): "
          f"{spread(server_own, 1)} context switches/s idle.")
    missing = [s.name for s in sides if s.acks != messages * rounds]
    if missing:
        print(f"**Not every message of the bursts was acknowledged: {', '.join(missing)}.**")
    gone = [s.name for s in sides if not all(os.path.exists(f"/proc/{p}") for p in s.pids)]
    if gone:
        print(f"**Gone before the end: {', '.join(gone)}.**")

    # The targets are ferrin.exe's against the faster floor and the Linux build, on the
    # medians over the rounds.
    by_name = {side.name: side for side in shown}
    program, linux = by_name.get("ferrin.exe"), by_name.get("linux")
    floors = [side for side in shown if side.name.startswith("floor")]
    if not (program and linux and floors):
        return

    def median(values):
        return statistics.median(values)

    fastest = min(floors, key=lambda s: median(s.p50))
    quietest = min(floors, key=lambda s: median(s.idle_with_server))
    leanest = min(gathered.values(), key=lambda s: median(s.cpu), default=None)
    rows = [
        ("CR→ACK p50", f"ferrin.exe / {fastest.name}", median(program.p50) / median(fastest.p50),
         "≤ 1.5×", 1.5),
        ("CR→ACK p50", "ferrin.exe / linux", median(program.p50) / median(linux.p50), "", None),
        ("CPU for the burst", "ferrin.exe / linux", median(program.cpu) / median(linux.cpu),
         "≤ 2×", 2),
    ]
    for floor in floors:
        rows.append(("CPU for the burst", f"ferrin.exe / {floor.name}",
                     median(program.cpu) / median(floor.cpu), "", None))
    if leanest:
        rows.append(("CPU for the burst", f"ferrin.exe / {leanest.name}",
                     median(program.cpu) / median(leanest.cpu), "", None))
    rows.append(("idle, program + server", f"ferrin.exe / {quietest.name}",
                 median(program.idle_with_server) / max(median(quietest.idle_with_server), 0.1),
                 "≤ 2×", 2))
    print()
    print("| Ratio of the medians | | | target |")
    print("|---|---|---:|---|")
    for measure, pair, ratio, target, limit in rows:
        verdict = ""
        if limit is not None:
            verdict = f"{target}: " + ("met" if ratio <= limit else "**missed**")
        print(f"| {measure} | {pair} | {ratio:.1f}× | {verdict} |")


if __name__ == "__main__":
    main()
