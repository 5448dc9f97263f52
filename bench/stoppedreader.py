#!/usr/bin/python3
"""--events on a named pipe whose reader takes the first line and stops; a peer sends
messages lock-step, then SIGTERM ends the run. The reader then reads what the pipe holds.
Prints, for each program given and each message size, a Markdown row: lines that arrived
whole, bytes of a line left without its end, what `dropped` lines said, and whether those
add up to every event of the run. Not a test: figures for the README.

    bench/stoppedreader.py build/ferrin [other/ferrin ...]
"""
import json
import os
import select
import signal
import subprocess
import sys
import tempfile
import time
import tty

# (messages, bytes each, mixed bytes): short lines; lines longer than PIPE_BUF; lines longer
# than the pipe.
CASES = [(3000, 200, False), (300, 5000, True), (300, 40000, True)]


def raw_pty():
    master, slave = os.openpty()
    tty.setraw(slave)
    tty.setraw(master)
    return master, slave, os.ttyname(slave)


def read_ack(fd, timeout=5.0):
    return select.select([fd], [], [], timeout)[0] and os.read(fd, 1) == b"\x06"


def body(size, mixed):
    if not mixed:
        return b"M" * size
    # Every byte value but the line's own: CR ends a message, the rest are control bytes.
    usable = bytes(b for b in range(256) if b not in b"\r\n\x06\x11\x13\x15")
    return (usable * (size // len(usable) + 1))[:size]


def run(ferrin, messages, size, mixed):
    master, slave, path = raw_pty()
    folder = tempfile.TemporaryDirectory()
    with open(os.path.join(folder.name, "bench.ini"), "w") as f:
        f.write("[Devices]\nCOM1=%s\n[Comport Setting]\nport1=1\nport2=0\nBaud rate 1=3\n" % path)
    fifo = os.path.join(folder.name, "events.pipe")
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    program = subprocess.Popen([ferrin, "-platform", "offscreen", "--config",
                                os.path.join(folder.name, "bench.ini"), "--events", fifo],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    got = b""
    try:
        while b"\n" not in got and select.select([reader], [], [], 10)[0]:
            got += os.read(reader, 100)
        message = body(size, mixed) + b"\r"
        for n in range(messages):
            os.write(master, message)
            if not read_ack(master):
                raise SystemExit("no ACK for message %d" % n)
        program.send_signal(signal.SIGTERM)
        status = program.wait(10)
        errors = program.stderr.read().decode(errors="replace")
        while True:
            chunk = os.read(reader, 1 << 20)
            if not chunk:
                break
            got += chunk
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
        os.close(reader)
        os.close(master)
        os.close(slave)
    *lines, unended = got.split(b"\n")
    whole = dropped = 0
    for line in lines:
        event = json.loads(line)
        if event["event"] == "dropped":
            dropped += event["count"]
        else:
            whole += 1
    on_stderr = sum(int(l.split()[1]) for l in errors.splitlines()
                    if "not written to event stream" in l)
    # opened, a message and its answer_sent each, closed; and an error event once lines are
    # dropped past the bound.
    events = 2 * messages + 2
    told = whole + dropped + on_stderr
    print("| %s | %d × %d B%s | %d | %d B | %d | %d | %s |" % (
        os.path.basename(os.path.dirname(os.path.abspath(ferrin))) + "/" + os.path.basename(ferrin),
        messages, size, " mixed" if mixed else "", status, len(unended), whole, dropped + on_stderr,
        "yes" if told >= events else "no (%d of %d)" % (told, events)))


def main():
    print("| program | messages | status | line left unended | lines whole | drops said "
          "(stream + stderr) | every event told |")
    print("| --- | --- | ---: | ---: | ---: | ---: | --- |")
    for ferrin in sys.argv[1:]:
        for case in CASES:
            run(ferrin, *case)


if __name__ == "__main__":
    main()
