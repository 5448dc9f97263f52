#!/usr/bin/python3
"""The Windows program without its window, started from a console (Wine's cmd): the event
log's lines reach that console behind their date and time, and Ctrl+C (Wine hands the
program's SIGINT to its console handler as one) stops it with status 0.

    wine_console.py FERRIN_EXE
"""
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

LINE = re.compile(rb"^\S+ \d\d:\d\d:\d\d Poll Timer 1 expired, send poll string\r?$")


def program_pid(marker):
    """The Unix process that runs the Windows program given `marker` on its command line."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                command = f.read()
        except OSError:
            continue
        if b"ferrin.exe" in command and marker.encode() in command and b"cmd.exe" not in command:
            return int(pid)
    return None


def main(ferrin):
    work = tempfile.TemporaryDirectory(prefix="ferrin-wine-console.")
    winpath = lambda p: subprocess.check_output(["winepath", "-w", p], text=True).strip()
    # No settings file: both countdowns run, and a poll second brings a line each second.
    ini = winpath(os.path.join(work.name, "none.ini"))
    console = subprocess.Popen(
        ["wine", "cmd", "/c", winpath(ferrin), "--no-window", "--poll-seconds", "1", "--config",
         ini], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        out = b""
        deadline = time.monotonic() + 60
        while not any(LINE.match(l) for l in out.split(b"\n")):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([console.stdout], [], [], left)[0]:
                raise SystemExit("FAIL: no event log line on the console: %r" % out)
            chunk = os.read(console.stdout.fileno(), 4096)
            if not chunk:
                raise SystemExit("FAIL: the console closed: %r" % out)
            out += chunk
        pid = program_pid(ini)
        if pid is None:
            raise SystemExit("FAIL: the program's process is not to be found")
        os.kill(pid, signal.SIGINT)
        status = console.wait(timeout=30)
        if status != 0:
            raise SystemExit("FAIL: Ctrl+C ended the run with status %d" % status)
        print("PASS: the event log reached the console, and Ctrl+C ended the run with 0")
    finally:
        if console.poll() is None:
            console.kill()
            console.wait()
        work.cleanup()


if __name__ == "__main__":
    main(sys.argv[1])
