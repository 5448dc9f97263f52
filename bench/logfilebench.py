#!/usr/bin/python3
"""The event log's file under logrotate and under a reader that stops reading, measured on
the real program. Usage: bench/logfilebench.py [path/to/ferrin]

- rotation: the log is renamed and a new file put at its path (logrotate's `create`); one
  message every 100 ms for 3 s: how many lines reach the new file, how soon the first does.
- paused reader: the log is a FIFO whose reader takes the start-up lines and then stops;
  Port 1 gets 2000 messages, then Port 2 20 probes: ACKs on each, and the longest wait.
"""
import os
import select
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
if len(sys.argv) > 1:
    os.environ["FERRIN"] = sys.argv[1]
import program_test as pt  # noqa: E402


def ack_within(fd, timeout):
    start = time.monotonic()
    got = pt.read_for(fd, 1, timeout)
    return got == b"\x06", time.monotonic() - start


def rotation():
    master, slave, path = pt.raw_pty()
    program = pt.Program(pt.settings(path))
    try:
        program.wait_for_log("Port 1, Comm 1 Opened")
        os.rename(program.log, program.log + ".1")
        open(program.log, "w").close()
        rotated = time.monotonic()
        first_new = None
        for n in range(30):
            os.write(master, b"M%d\r" % n)
            ack_within(master, 2)
            if first_new is None and os.path.getsize(program.log) > 0:
                first_new = time.monotonic() - rotated
            time.sleep(0.1)
        program.stop()
        with open(program.log) as f:
            new_lines = len(f.read().splitlines())
        with open(program.log + ".1") as f:
            old_lines = len(f.read().splitlines()) - 1
        print("rotation: %d of 60 lines after the rename in the new file, %d in the renamed "
              "one; first line in the new file after %s" %
              (new_lines, old_lines, "%.2f s" % first_new if first_new is not None else "never"))
    finally:
        program.close()
        os.close(master)
        os.close(slave)


def paused_reader():
    ptys = [pt.raw_pty(), pt.raw_pty()]
    folder = tempfile.TemporaryDirectory()
    pipe = os.path.join(folder.name, "log.pipe")
    os.mkfifo(pipe)
    reader = os.open(pipe, os.O_RDONLY | os.O_NONBLOCK)
    ini = pt.settings(ptys[0][2], ptys[1][2], port2=2).replace("File=events.log", "File=" + pipe)
    program = pt.Program(ini)
    try:
        seen = b""
        deadline = time.monotonic() + 10
        while b"Port 2, Comm 2 Opened" not in seen and time.monotonic() < deadline:
            if select.select([reader], [], [], 0.1)[0]:
                seen += os.read(reader, 4096)
        port1, port2 = ptys[0][0], ptys[1][0]
        acked1 = 0
        sent1 = 0
        for n in range(2000):
            os.write(port1, b"%s\r" % (b"M" * 200))
            sent1 += 1
            ok, _ = ack_within(port1, 0.5)
            acked1 += ok
            # A program that stopped answering is not waited for 2000 times.
            if not ok and acked1 < sent1 - 10:
                break
        acked2 = 0
        longest = 0.0
        for n in range(20):
            os.write(port2, b"PROBE%d\r" % n)
            ok, waited = ack_within(port2, 2)
            acked2 += ok
            longest = max(longest, waited)
        rss = 0
        with open("/proc/%d/status" % program.process.pid) as f:
            for line in f:
                if line.startswith("VmRSS"):
                    rss = int(line.split()[1]) // 1024
        print("paused reader: Port 1 %d ACKs of %d messages, Port 2 %d of 20 probes answered, "
              "longest wait %.3f s, resident %d MB" % (acked1, sent1, acked2, longest, rss))
    finally:
        program.close()
        os.close(reader)
        folder.cleanup()
        for master, slave, _ in ptys:
            os.close(master)
            os.close(slave)


if __name__ == "__main__":
    rotation()
    paused_reader()
