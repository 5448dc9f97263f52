#!/usr/bin/python3
"""A peer that holds the simulator's output with XOFF on Port 1 while Port 2 is probed.

Port 1's peer sends XOFF, then one message, keeps the line held for HOLD seconds, then
sends XON. Meanwhile Port 2's peer sends a message every 50 ms and times each ACK. Prints
one Markdown row: Port 2's probes answered and its longest wait, whether Port 1's ACK came
after the XON, and what the log claimed about it while it was held.

usage: heldack.py PROGRAM HOLD_SECONDS
"""
import os
import pty
import select
import subprocess
import sys
import tempfile
import time
import tty

XON, XOFF, ACK = b"\x11", b"\x13", b"\x06"


def raw_pty():
    master, slave = pty.openpty()
    tty.setraw(slave)
    os.set_blocking(master, False)
    return master, slave, os.ttyname(slave)


def read_for(fd, seconds):
    got = b""
    end = time.monotonic() + seconds
    while (left := end - time.monotonic()) > 0:
        if select.select([fd], [], [], left)[0]:
            try:
                got += os.read(fd, 4096)
            except BlockingIOError:
                pass
    return got


def wait_ack(fd, seconds):
    """Seconds until an ACK arrives on fd, or None."""
    start = time.monotonic()
    while (left := start + seconds - time.monotonic()) > 0:
        if select.select([fd], [], [], left)[0] and ACK in os.read(fd, 4096):
            return time.monotonic() - start
    return None


def main():
    if len(sys.argv) != 3:
        sys.exit(f"usage: {sys.argv[0]} PROGRAM HOLD_SECONDS")
    program, hold = sys.argv[1], float(sys.argv[2])
    m1, s1, path1 = raw_pty()
    m2, s2, path2 = raw_pty()
    with tempfile.TemporaryDirectory() as config:
        log = os.path.join(config, "ferrin.log")
        with open(os.path.join(config, "ferrin.ini"), "w") as ini:
            ini.write(f"[Devices]\nCOM1={path1}\nCOM2={path2}\n"
                      "[Comport Setting]\nport1=1\nport2=2\nBaud rate 1=3\nBaud rate 2=3\n"
                      f"[Event Log]\nFile={log}\n")
        env = dict(os.environ, XDG_CONFIG_HOME=config, QT_QPA_PLATFORM="offscreen")
        proc = subprocess.Popen([program], env=env, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 10
            while b"Port 2, Comm 2 Opened" not in (open(log, "rb").read()
                                                  if os.path.exists(log) else b""):
                if time.monotonic() > deadline:
                    sys.exit("the program did not open its ports")
                time.sleep(0.05)

            os.write(m1, XOFF)
            time.sleep(0.1)
            os.write(m1, b"A\r")
            waits, answered, probes = [], 0, 0
            held_until = time.monotonic() + hold
            while time.monotonic() < held_until:
                probes += 1
                os.write(m2, b"P\r")
                waited = wait_ack(m2, 2.0)
                if waited is not None:
                    answered += 1
                    waits.append(waited)
                time.sleep(0.05)
            during = read_for(m1, 0)
            lines = open(log, "rb").read().split(b"\n")
            claimed = lines.count(b"Port 1, Message acknowledged")
            waiting = any(b"Port 1, Ack waiting" in line for line in lines)
            os.write(m1, XON)
            after = wait_ack(m1, 2.0) if ACK not in during else 0.0
            late = open(log, "rb").read().split(b"\n").count(b"Port 1, Message acknowledged")
        finally:
            proc.terminate()
            proc.wait(10)
    print(f"| {hold:.1f} s | {answered}/{probes} | {max(waits) * 1000:.0f} ms | "
          f"{'before the XON' if ACK in during else 'after the XON' if after is not None else 'never'}"
          f" | {claimed} acknowledged{', 1 waiting' if waiting else ''} | {late} |")


if __name__ == "__main__":
    main()
