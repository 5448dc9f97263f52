#!/usr/bin/python3
"""A peer that holds the program's output with XOFF and floods Port 1 with messages, while
Port 2 is probed with one message every half second. Prints, for each program given, its
memory, Port 2's answers and longest wait, how many of Port 1's ACKs arrive once the peer
sends XON, and how long a stop request takes while the peer holds and floods it again. Not a test: figures for the README.

    bench/heldflood.py build/ferrin [other/ferrin ...]   (FLOOD_SECONDS, default 15)
"""
import os
import select
import signal
import subprocess
import sys
import tempfile
import time
import tty

SECONDS = float(os.environ.get("FLOOD_SECONDS", "15"))


def raw_pty():
    master, slave = os.openpty()
    tty.setraw(slave)
    tty.setraw(master)
    os.set_blocking(master, False)
    return master, slave, os.ttyname(slave)


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def drain(fd):
    got = b""
    while True:
        try:
            chunk = os.read(fd, 65536)
        except BlockingIOError:
            return got
        if not chunk:
            return got
        got += chunk


def run(program):
    (m1, s1, p1), (m2, s2, p2) = raw_pty(), raw_pty()
    config = tempfile.TemporaryDirectory()
    with open(os.path.join(config.name, "ferrin.ini"), "w") as f:
        f.write("[Devices]\nCOM1=%s\nCOM2=%s\n[Comport Setting]\nport1=1\nport2=2\n"
                "Baud rate 1=3\nBaud rate 2=3\n" % (p1, p2))
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=config.name)
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    time.sleep(1.0)
    start_rss = rss_kb(proc.pid)
    os.write(m1, b"\x13")
    message = b"FLOOD\r" * 1000
    flooded = 0
    probes = answers = 0
    longest = 0.0
    most_rss = start_rss
    pending = None
    next_probe = time.monotonic()
    end = time.monotonic() + SECONDS
    while time.monotonic() < end:
        try:
            flooded += os.write(m1, message)
        except BlockingIOError:
            pass
        now = time.monotonic()
        if pending is None and now >= next_probe:
            os.write(m2, b"PROBE\r")
            pending, probes = now, probes + 1
        if pending is not None:
            if b"\x06" in drain(m2):
                answers += 1
                longest = max(longest, time.monotonic() - pending)
                pending, next_probe = None, time.monotonic() + 0.5
            elif now - pending > longest:
                longest = now - pending
        most_rss = max(most_rss, rss_kb(proc.pid))
        select.select([], [], [], 0.01)
    # XON, then take every ACK Port 1 still sends while the peer keeps quiet (for a program
    # that answers slowly, until two seconds pass without one).
    os.write(m1, b"\x11")
    acks = 0
    quiet_since = time.monotonic()
    while time.monotonic() - quiet_since < 2.0:
        got = drain(m1)
        if got:
            acks += got.count(b"\x06")
            quiet_since = time.monotonic()
        select.select([], [], [], 0.01)
    # Held and flooded again, it is asked to stop while the flood goes on.
    os.write(m1, b"\x13")
    hold_until = time.monotonic() + 3.0
    while time.monotonic() < hold_until:
        try:
            os.write(m1, message)
        except BlockingIOError:
            pass
        select.select([], [], [], 0.01)
    asked = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    stop = "not within 15 s"
    while time.monotonic() - asked < 15:
        try:
            os.write(m1, message)
        except (BlockingIOError, OSError):
            pass
        if proc.poll() is not None:
            stop = "%.2f s" % (time.monotonic() - asked)
            break
        select.select([], [], [], 0.01)
    if proc.poll() is None:
        proc.kill()
        proc.wait()
    for fd in (m1, s1, m2, s2):
        os.close(fd)
    config.cleanup()
    return {
        "rss": "%d → %d MB" % (start_rss // 1024, most_rss // 1024),
        "flooded": "%d messages" % (flooded // len(b"FLOOD\r")),
        "port2": "%d of %d, longest wait %.2f s" % (answers, probes, longest),
        "acks": "%d" % acks,
        "stop": stop,
    }


def main():
    rows = [("program", "memory (RSS)", "peer got in", "Port 2 answered", "Port 1 ACKs after XON",
             "SIGTERM obeyed in (held)")]
    for program in sys.argv[1:]:
        r = run(program)
        rows.append((program, r["rss"], r["flooded"], r["port2"], r["acks"], r["stop"]))
    print("Port 1's output held by XOFF for %g s while its peer floods it with messages:" % SECONDS)
    print()
    for i, row in enumerate(rows):
        print("| " + " | ".join(row) + " |")
        if i == 0:
            print("|" + "---|" * len(row))


if __name__ == "__main__":
    main()
