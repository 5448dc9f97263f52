#!/usr/bin/python3
"""The real program, run as a user or a test job runs it: offscreen, on pseudo-terminals,
with its settings in a temporary XDG_CONFIG_HOME. FERRIN names the program to run.

    FERRIN=build/ferrin tests/program_test.py [TestCase ...]
"""
import glob
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import time
import tty
import unittest

import hostile_rfc2217

FERRIN = os.environ.get("FERRIN", "build/ferrin")
NOBODY = 65534


_copies = {}


def reachable_copy(program):
    """A copy of the program that another user can run: the build may lie in a folder only
    its owner can enter (a home folder of mode 0700, a mktemp -d folder)."""
    if program not in _copies:
        folder = tempfile.TemporaryDirectory(prefix="ferrin-copy.")
        os.chmod(folder.name, 0o755)
        copy = os.path.join(folder.name, os.path.basename(program))
        with open(program, "rb") as source, open(copy, "wb") as target:
            target.write(source.read())
        os.chmod(copy, 0o755)
        _copies[program] = (folder, copy)
    return _copies[program][1]


def raw_pty():
    """A pseudo-terminal pair; the program opens the slave path, the test is the master."""
    master, slave = os.openpty()
    tty.setraw(slave)
    tty.setraw(master)
    path = os.ttyname(slave)
    return master, slave, path


def read_for(fd, count, timeout=5.0):
    got = b""
    deadline = time.monotonic() + timeout
    while len(got) < count:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        got += os.read(fd, count - len(got))
    return got


def lock_files(path):
    """Qt's lock file for a device: under /var/lock, named after the device."""
    return glob.glob("/var/lock/LCK.." + os.path.relpath(path, "/dev").replace("/", "_"))


class Program:
    """One run of the program with its own settings directory."""

    def __init__(self, ini, env=None, user=None, args=(), settings_file=None,
                 stderr=subprocess.PIPE, closed_streams=False, ini_mode=None, prefix=()):
        """settings_file: a path under the settings directory to give with --config instead
        of the usual ferrin.ini; prefix: a command that runs the program (it execs it)."""
        self.config = tempfile.TemporaryDirectory()
        os.chmod(self.config.name, 0o755)
        self.ini = os.path.join(self.config.name, settings_file or "ferrin.ini")
        os.makedirs(os.path.dirname(self.ini), exist_ok=True)
        with open(self.ini, "w") as f:
            f.write(ini)
        if ini_mode is not None:
            os.chmod(self.ini, ini_mode)
        self.log = os.path.join(os.path.dirname(self.ini), "events.log")
        environment = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=self.config.name)
        environment.update(env or {})
        # None in env takes a variable away.
        environment = {k: v for k, v in environment.items() if v is not None}
        command = [FERRIN if user is None else reachable_copy(FERRIN)] + list(args)
        if settings_file:
            command += ["--config", self.ini]
        command = list(prefix) + command
        if user is not None:
            os.chown(self.config.name, user, user)
            runtime = os.path.join(self.config.name, "runtime")
            os.mkdir(runtime, 0o700)
            os.chown(runtime, user, user)
            environment.update(HOME=self.config.name, XDG_RUNTIME_DIR=runtime)
            command = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + command
        if closed_streams:
            # As some service managers start programs: no standard streams at all.
            command = ["sh", "-c", 'exec "$@" <&- >&- 2>&-', "sh"] + command
            self.process = subprocess.Popen(command, env=environment, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        else:
            self.process = subprocess.Popen(command, env=environment, stdout=subprocess.PIPE,
                                            stderr=stderr)
        self.stderr = b""

    def error_lines(self, count, timeout=10.0):
        """Waits for `count` lines of the program's own ("ferrin: ...") on standard error."""
        deadline = time.monotonic() + timeout
        while True:
            lines = [l for l in self.stderr.decode().splitlines() if l.startswith("ferrin: ")]
            left = deadline - time.monotonic()
            if len(lines) >= count or left <= 0:
                return lines
            if select.select([self.process.stderr], [], [], left)[0]:
                chunk = os.read(self.process.stderr.fileno(), 4096)
                if not chunk:
                    return lines
                self.stderr += chunk

    def log_text(self):
        try:
            with open(self.log, "rb") as f:
                return f.read().decode("latin-1")
        except FileNotFoundError:
            return ""

    def wait_for_log(self, text, timeout=10.0):
        deadline = time.monotonic() + timeout
        while text not in self.log_text():
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise AssertionError("log never showed %r: %r" % (text, self.log_text()))
            time.sleep(0.02)

    def stop(self, signum=signal.SIGTERM, timeout=10.0):
        self.process.send_signal(signum)
        try:
            status = self.process.wait(timeout)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
        self.process_stdout = b""
        for stream in (self.process.stdout, self.process.stderr):
            if stream is not None:
                if stream is self.process.stderr:
                    self.stderr += stream.read()
                else:
                    self.process_stdout = stream.read()
                stream.close()
        return status

    def close(self):
        if self.process.poll() is None:
            self.stop(signal.SIGKILL)
        self.config.cleanup()


def settings(com1, com2=None, port2=0):
    """Port 1 on COM1 and, when port2 is 2, Port 2 on COM2, at 9600 baud, logging to a file."""
    ini = "[Devices]\nCOM1=%s\n" % com1
    if com2:
        ini += "COM2=%s\n" % com2
    ini += "[Comport Setting]\nport1=1\nport2=%d\nBaud rate 1=3\nBaud rate 2=3\n" % port2
    return ini + "[Event Log]\nFile=events.log\n"


class TwoPtys(unittest.TestCase):
    """Two pseudo-terminals for the program's two ports, opened for each test."""

    def setUp(self):
        self.ptys = [raw_pty(), raw_pty()]

    def tearDown(self):
        for master, slave, _ in self.ptys:
            os.close(master)
            os.close(slave)


class OpenFailures(unittest.TestCase):
    """Port 2's device fails to open. The failure is one line on standard error naming the
    device and the reason, and Port 1 works all the same: no box waits for a click offscreen."""

    def setUp(self):
        self.master, self.slave, self.path = raw_pty()

    def tearDown(self):
        os.close(self.master)
        os.close(self.slave)

    def expect(self, program, line):
        try:
            self.assertEqual(program.error_lines(1), [line])
            # Port 1 opened and answers while the error stands.
            program.wait_for_log("Port 1, Comm 1 Opened")
            os.write(self.master, b"HELLO\r")
            self.assertEqual(read_for(self.master, 1), b"\x06")
            self.assertEqual(program.stop(), 0)
            self.assertEqual(program.error_lines(1), [line], "reported once")
        finally:
            program.close()

    def test_missing_device(self):
        program = Program(settings(self.path, "/dev/no-such-tty", port2=2))
        self.expect(program,
                    "ferrin: Invalid port number (COM2) (/dev/no-such-tty: No such file or directory)")

    def test_device_without_permission(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run the program as another user")
        device, slave_fd, device_path = raw_pty()
        try:
            os.chmod(device_path, 0)
            # Port 1's device is the user's own.
            os.chown(self.path, NOBODY, NOBODY)
            program = Program(settings(self.path, device_path, port2=2), user=NOBODY)
            self.expect(program, "ferrin: Can't open device COM2. (%s: Permission denied)" % device_path)
        finally:
            os.close(device)
            os.close(slave_fd)

    def test_busy_device(self):
        other_master, other_slave, other_path = raw_pty()
        holder = Program(settings(other_path))
        try:
            holder.wait_for_log("Port 1, Comm 1 Opened")
            program = Program(settings(self.path, other_path, port2=2))
            self.expect(program,
                        "ferrin: Can't open device COM2. (%s: Device or resource busy)" % other_path)
            self.assertEqual(holder.stop(), 0)
        finally:
            holder.close()
            os.close(other_master)
            os.close(other_slave)


class CommandLine(unittest.TestCase):
    """Options work without a display; no options means the window as always."""

    def run_ferrin(self, *args):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        return subprocess.run([FERRIN, *args], env=env, capture_output=True, text=True, timeout=30)

    def test_help(self):
        for option in ("--help", "-h"):
            done = self.run_ferrin(option)
            self.assertEqual(done.returncode, 0)
            self.assertTrue(done.stdout.startswith("Usage: ferrin [options]\n"), done.stdout)
            self.assertIn("--version", done.stdout)
            self.assertEqual(done.stderr, "")

    def test_version(self):
        done = self.run_ferrin("--version")
        self.assertEqual(done.returncode, 0)
        self.assertRegex(done.stdout, r"^ferrin \d+\.\d+\n$")
        self.assertEqual(done.stderr, "")

    def test_answer_not_written(self):
        with open("/dev/full", "w") as full:
            for option in ("--version", "--help"):
                done = subprocess.run([FERRIN, option], stdout=full, stderr=subprocess.PIPE,
                                      text=True, timeout=30)
                self.assertNotEqual(done.returncode, 0, option)
                self.assertIn("No space left on device", done.stderr)
    def test_help_names_the_options(self):
        done = self.run_ferrin("--help")
        for option in ("-c, --config <file>", "--events <file>", "-platform offscreen",
                       "--no-window", "--poll-seconds <n>"):
            self.assertIn(option, done.stdout)

    def test_qt_options_reach_qt(self):
        for args in (["-platform", "offscreen", "--version"], ["--platform", "offscreen", "-v"],
                     ["-style=fusion", "-reverse", "--version"]):
            done = self.run_ferrin(*args)
            self.assertEqual((done.returncode, done.stderr), (0, ""), args)
            self.assertRegex(done.stdout, r"^ferrin \d+\.\d+\n$")
        # Without any display: -platform offscreen is all the program needs, and the window
        # takes -style and -geometry.
        master, slave, path = raw_pty()
        no_display = {"DISPLAY": None, "WAYLAND_DISPLAY": None, "QT_QPA_PLATFORM": None}
        program = Program(settings(path), env=no_display,
                          args=["-platform", "offscreen", "-style", "fusion",
                                "-geometry", "338x453+20+30", "-qwindowtitle", "bench"])
        try:
            program.wait_for_log("Port 1, Comm 1 Opened")
            os.write(master, b"HELLO\r")
            self.assertEqual(read_for(master, 1), b"\x06")
            self.assertEqual(program.stop(), 0, program.stderr.decode())
            self.assertEqual(program.error_lines(1, timeout=0), [])
        finally:
            program.close()
            os.close(master)
            os.close(slave)

    def test_ports_from_the_command_line(self):
        # No settings file at all: the ports and rates come from the command line, and no
        # file is written for them.
        ptys = [raw_pty(), raw_pty()]
        (m1, _, p1), (m2, _, p2) = ptys
        folder = tempfile.TemporaryDirectory()
        config = os.path.join(folder.name, "none.ini")
        stream = EventFile(os.path.join(folder.name, "events.jsonl"))
        process = subprocess.Popen(
            [FERRIN, "-platform", "offscreen", "--config", config, "--port1", p1, "--rate1",
             "9600", "--port2", p2, "--rate2", "2400", "--events", stream.path],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            events = stream.wait_for(event="opened", port=2)
            self.assertIn({"port": 1, "com": 1}, [{"port": e["port"], "com": e["com"]}
                                                  for e in events if e["event"] == "opened"])
            self.assertEqual(termios.tcgetattr(m1)[5], termios.B9600)
            self.assertEqual(termios.tcgetattr(m2)[5], termios.B2400)
            for master in (m1, m2):
                os.write(master, b"HELLO\r")
                self.assertEqual(read_for(master, 1), b"\x06")
            process.terminate()
            self.assertEqual(process.wait(timeout=10), 0, process.stderr.read())
            self.assertFalse(os.path.exists(config))
        finally:
            if process.poll() is None:
                process.kill()
            process.wait()
            process.stderr.close()
            for master, slave, _ in ptys:
                os.close(master)
                os.close(slave)

    def test_unknown_option(self):
        # One line that names the mistake and where to look.
        for args, problem in ((["--bogus"], "unknown option 'bogus'"),
                              (["--help", "extra"], "unexpected argument 'extra'"),
                              (["-platform"], "missing value after '-platform'"),
                              (["-p", "offscreen"], "unknown option 'p'"),
                              (["--config"], "missing value after '--config'"),
                              (["--rate2", "300"],
                               "--rate2 300 is not one of 1200, 2400, 4800, 9600")):
            done = self.run_ferrin(*args)
            self.assertEqual(done.returncode, 2, args)
            self.assertEqual(done.stdout, "")
            self.assertEqual(done.stderr, "ferrin: %s (see 'ferrin --help')\n" % problem)

    def test_bad_values_are_refused(self):
        # Each value is checked before anything starts, as the rate is: one line, status 2,
        # and --strict or not, no run on a port that could never open.
        for args, problem in (
                (["--port1", "rfc2217://nohostport"],
                 "--port1: no HOST:PORT in rfc2217://nohostport"),
                (["--port2", "socket://host:99999"],
                 "--port2: no HOST:PORT in socket://host:99999"),
                (["--strict", "--port1", "rfc2217://:7000"],
                 "--port1: no HOST:PORT in rfc2217://:7000"),
                (["--port1", ""], "empty value for '--port1'"),
                (["--rate1", ""], "empty value for '--rate1'"),
                (["--config="], "empty value for '--config'"),
                (["--events", ""], "empty value for '--events'"),
                (["--port1", "/dev/ttyS0", "--port1", "/dev/ttyS1"], "--port1 given more than once"),
                (["--rate2", "9600", "--rate2", "9600"], "--rate2 given more than once"),
                (["--events", "a.jsonl", "--events", "b.jsonl"], "--events given more than once"),
                (["-c", "a.ini", "--config", "b.ini"], "--config given more than once")):
            done = self.run_ferrin(*args)
            self.assertEqual(done.returncode, 2, args)
            self.assertEqual(done.stdout, "")
            self.assertEqual(done.stderr, "ferrin: %s (see 'ferrin --help')\n" % problem)

    def test_every_error_is_one_line(self):
        # A newline in a device path stays in the line, escaped; the stream keeps the text as
        # it is, which JSON escapes itself.
        folder = tempfile.TemporaryDirectory()
        stream = EventFile(os.path.join(folder.name, "events.jsonl"))
        program = Program("", args=["--port1", "/dev/no-such\ntty", "--events", stream.path],
                          settings_file="unit.ini")
        try:
            events = stream.wait_for(event="error")
            self.assertEqual(program.stop(), 0)
            self.assertEqual(program.stderr.decode().splitlines(), [
                "ferrin: Invalid port number (COM1) (/dev/no-such\\ntty: No such file or "
                "directory)"])
            self.assertEqual([e["cause"] for e in events if e["event"] == "error"],
                             ["/dev/no-such\ntty: No such file or directory"])
        finally:
            program.close()
            folder.cleanup()

    def test_platform_qt_does_not_have(self):
        for args, env in ((["-platform", "nosuch"], {}), ([], {"QT_QPA_PLATFORM": "nosuch"})):
            done = subprocess.run([FERRIN, *args], env=dict(os.environ, **env),
                                  capture_output=True, text=True, timeout=30)
            self.assertEqual(done.returncode, 2, args)
            lines = done.stderr.splitlines()
            self.assertEqual(len(lines), 1, done.stderr)
            self.assertTrue(lines[0].startswith("ferrin: no Qt platform plugin 'nosuch' (there "
                                                "are: "), lines[0])
            self.assertIn("offscreen", lines[0])

    def test_help_fits_80_columns(self):
        done = self.run_ferrin("--help")
        for line in done.stdout.splitlines():
            self.assertLessEqual(len(line), 80, line)


class Config(unittest.TestCase):
    """--config: each run its own settings file, side by side; a relative log file lands in
    that file's folder, and the usual file is neither read nor written."""

    def test_two_instances_side_by_side(self):
        ptys = [raw_pty(), raw_pty()]
        programs = []
        try:
            for n, (_, _, path) in enumerate(ptys, 1):
                program = Program(settings(path), settings_file="bench%d/ferrin-%d.ini" % (n, n))
                # The usual file points COM1 at nothing: read, it would fail to open.
                with open(os.path.join(program.config.name, "ferrin.ini"), "w") as f:
                    f.write("[Devices]\nCOM1=/dev/no-such-tty\n")
                programs.append(program)
            for program in programs:
                program.wait_for_log("Port 1, Comm 1 Opened")
            for n, (master, _, _) in enumerate(ptys, 1):
                os.write(master, b"UNIT%d\r" % n)
                self.assertEqual(read_for(master, 1), b"\x06")
            for n, program in enumerate(programs, 1):
                program.wait_for_log("Port 1, Message acknowledged")
                self.assertEqual(program.stop(), 0)
                self.assertEqual(program.error_lines(1, timeout=0), [])
                self.assertEqual(program.log_text().splitlines(), [
                    "Port 1, Comm 1 Opened", "UNIT%d" % n, "Port 1, Message acknowledged",
                    "Port 1, Com1 Closed"])
                # Nothing landed beside the usual file, and it was left alone.
                self.assertEqual(sorted(os.listdir(program.config.name)),
                                 ["bench%d" % n, "ferrin.ini"])
        finally:
            for program in programs:
                program.close()
            for master, slave, _ in ptys:
                os.close(master)
                os.close(slave)


class EventFile:
    """The --events stream read back as it grows: one JSON object per line."""

    def __init__(self, path):
        self.path = path

    def events(self):
        try:
            with open(self.path, "rb") as f:
                text = f.read().decode("utf-8")
        except FileNotFoundError:
            return []
        # Only whole lines count: the last may still be on its way.
        return [json.loads(line) for line in text.split("\n")[:-1]]

    def wait_for(self, count=1, timeout=10.0, **fields):
        """The events so far, once `count` of them have all the given fields."""
        deadline = time.monotonic() + timeout
        while True:
            events = self.events()
            if len([e for e in events if all(e.get(k) == v for k, v in fields.items())]) >= count:
                return events
            if time.monotonic() > deadline:
                raise AssertionError("no %r in %r" % (fields, events))
            time.sleep(0.02)


class Events(unittest.TestCase):
    """--events: every event of both ports as a line of JSON, read back field by field."""

    TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+00:00$")

    def strip(self, events):
        """The events without their time, each time checked and never going back."""
        times = [e.pop("time") for e in events]
        for t in times:
            self.assertRegex(t, self.TIME)
        self.assertEqual(times, sorted(times))
        return events

    def test_both_ports_field_by_field(self):
        ptys = [raw_pty(), raw_pty()]
        (m1, _, p1), (m2, _, p2) = ptys
        ini = settings(p1, p2, port2=2).replace("File=events.log", "File=/nonexistent/x.log")
        ini += "[Answer]\nNAK every 1=2\n"
        program = None
        folder = tempfile.TemporaryDirectory()
        try:
            stream = EventFile(os.path.join(folder.name, "events.jsonl"))
            program = Program(ini, args=["--events", stream.path])
            stream.wait_for(event="opened", port=2)
            os.write(m1, b"HELLO\r\n")
            self.assertEqual(read_for(m1, 1), b"\x06")
            os.write(m1, b"AGAIN\r")
            self.assertEqual(read_for(m1, 1), b"\x15")
            os.write(m1, b"\x06\x15")
            stream.wait_for(event="nak_received")
            os.write(m2, "Grüße\r".encode() + b"caf\xe9\x1b\r" + b"S")
            self.assertEqual(read_for(m2, 2), b"\x06\x06")
            stream.wait_for(event="poll_received")
            self.assertEqual(program.stop(), 0)
            events = self.strip(stream.events())
            log_error = events.pop(0)
            self.assertEqual(log_error["event"], "error")
            self.assertIsNone(log_error["port"])
            self.assertEqual(log_error["error"], "Cannot open event log file /nonexistent/x.log: "
                                                 "No such file or directory.")
            self.assertEqual(events, [
                {"event": "opened", "port": 1, "com": 1,
                 "rules": {"nak_every": 2, "drop_every": 0, "delay_ms": 0}},
                {"event": "opened", "port": 2, "com": 2},
                {"event": "message", "port": 1, "text": "HELLO"},
                {"event": "answer_sent", "port": 1, "answer": "ACK"},
                {"event": "message", "port": 1, "text": "AGAIN"},
                {"event": "answer_sent", "port": 1, "answer": "NAK"},
                {"event": "ack_received", "port": 1},
                {"event": "nak_received", "port": 1},
                {"event": "message", "port": 2, "text": "Grüße"},
                {"event": "answer_sent", "port": 2, "answer": "ACK"},
                {"event": "message", "port": 2, "text": "caf\u00e9\u001b", "hex": "636166e91b"},
                {"event": "answer_sent", "port": 2, "answer": "ACK"},
                {"event": "poll_received", "port": 2},
                # The stop closes both ports, as Shutdown does.
                {"event": "closed", "port": 1, "com": 1},
                {"event": "closed", "port": 2, "com": 2},
            ])
        finally:
            if program:
                program.close()
            folder.cleanup()
            for master, slave, _ in ptys:
                os.close(master)
                os.close(slave)

    def test_named_pipe_holds_up_nothing(self):
        # The ports open and answer before anyone reads the stream; the reader then gets
        # every line from the start.
        master, slave, path = raw_pty()
        folder = tempfile.TemporaryDirectory()
        fifo = os.path.join(folder.name, "events.pipe")
        os.mkfifo(fifo)
        program = Program(settings(path), args=["--events", fifo])
        reader = None
        try:
            program.wait_for_log("Port 1, Comm 1 Opened")
            os.write(master, b"EARLY\r")
            self.assertEqual(read_for(master, 1), b"\x06")
            reader = os.open(fifo, os.O_RDONLY)
            text = b""
            while text.count(b"\n") < 3:
                if not select.select([reader], [], [], 5)[0]:
                    break
                text += os.read(reader, 65536)
            names = [json.loads(line)["event"] for line in text.decode().splitlines()]
            self.assertEqual(names[:3], ["opened", "message", "answer_sent"], text)
            self.assertEqual(program.stop(), 0)
        finally:
            if reader is not None:
                os.close(reader)
            program.close()
            os.close(master)
            os.close(slave)

    def test_stop_while_the_reader_pauses(self):
        # The reader takes the first line and pauses; a stop ends the run a second later.
        # When it reads again, the pipe holds whole lines only and, last, the count of those
        # it missed: together every event of the run.
        master, slave, path = raw_pty()
        folder = tempfile.TemporaryDirectory()
        fifo = os.path.join(folder.name, "events.pipe")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        program = Program(settings(path), args=["--events", fifo])
        try:
            program.wait_for_log("Port 1, Comm 1 Opened")
            text = b""
            while b"\n" not in text and select.select([reader], [], [], 5)[0]:
                text += os.read(reader, 100)
            messages = 600  # more than the pipe holds
            for n in range(messages):
                os.write(master, b"M%d" % n + b"." * 200 + b"\r")
                self.assertEqual(read_for(master, 1), b"\x06")
            self.assertEqual(program.stop(), 0)
            while True:
                chunk = os.read(reader, 65536)
                if not chunk:
                    break
                text += chunk
            self.assertTrue(text.endswith(b"\n"), text[-100:])
            events = [json.loads(line) for line in text.decode().splitlines()]
            self.assertEqual(events[-1]["event"], "dropped", events[-1])
            # opened, a message and its answer_sent each, closed
            self.assertEqual(len(events) - 1 + events[-1]["count"], 2 * messages + 2)
        finally:
            os.close(reader)
            program.close()
            folder.cleanup()
            os.close(master)
            os.close(slave)

    def test_lost_and_back(self):
        folder = tempfile.TemporaryDirectory()
        com, peer = os.path.join(folder.name, "com"), os.path.join(folder.name, "peer")

        def cable():
            process = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + com,
                                        "pty,raw,echo=0,link=" + peer])
            deadline = time.monotonic() + 10
            while not os.path.exists(peer) and time.monotonic() < deadline:
                time.sleep(0.02)
            return process

        socat = cable()
        stream = EventFile(os.path.join(folder.name, "events.jsonl"))
        program = Program(settings(com), args=["--events", stream.path])
        try:
            stream.wait_for(event="opened")
            socat.terminate()
            socat.wait()
            stream.wait_for(event="lost")
            socat = cable()
            stream.wait_for(event="back")
            self.assertEqual(program.stop(), 0)
            everything = self.strip(stream.events())
            events = [e for e in everything if e["event"] != "error"]
            for e in events:
                self.assertEqual((e["port"], e["com"]), (1, 1), e)
            # The hang-up's error names the port it happened on.
            errors = [e for e in everything if e["event"] == "error"]
            self.assertTrue(errors)
            for e in errors:
                self.assertEqual(e["port"], 1, e)
            names = [e["event"] for e in events]
            self.assertEqual(names[0], "opened")
            self.assertLess(names.index("lost"), names.index("back"))
        finally:
            program.close()
            socat.terminate()
            socat.wait()
            folder.cleanup()

    def test_standard_output(self):
        master, slave, path = raw_pty()
        program = Program(settings(path), args=["--events", "-"])
        try:
            program.wait_for_log("Port 1, Comm 1 Opened")
            os.write(master, b"HELLO\r")
            self.assertEqual(read_for(master, 1), b"\x06")
            program.wait_for_log("Port 1, Message acknowledged")
            self.assertEqual(program.stop(), 0)
            events = [json.loads(l) for l in program.process_stdout.decode().splitlines()]
            self.assertEqual([e["event"] for e in events],
                             ["opened", "message", "answer_sent", "closed"])
        finally:
            program.close()
            os.close(master)
            os.close(slave)

    def test_standard_output_shared(self):
        # Standard output that cannot be opened anew, used as it is and left as it was: a
        # socket the parent keeps using, and a pipe of another user's.
        master, slave, path = raw_pty()
        ours, theirs = socket.socketpair()
        folder = tempfile.TemporaryDirectory()
        try:
            ini = os.path.join(folder.name, "f.ini")
            with open(ini, "w") as f:
                f.write(settings(path))
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
            process = subprocess.Popen([FERRIN, "--config", ini, "--events", "-"], env=env,
                                       stdout=theirs.fileno(), stderr=subprocess.DEVNULL)
            ours.settimeout(10)
            got = b""
            while b'"opened"' not in got:
                got += ours.recv(65536)
            os.write(master, b"HELLO\r")
            self.assertEqual(read_for(master, 1), b"\x06")
            process.terminate()
            self.assertEqual(process.wait(timeout=10), 0)
            self.assertTrue(theirs.getblocking() and os.get_blocking(theirs.fileno()),
                            "the parent's socket was left non-blocking")
            theirs.close()
            while True:
                chunk = ours.recv(65536)
                if not chunk:
                    break
                got += chunk
            names = [json.loads(l)["event"] for l in got.decode().splitlines()]
            self.assertEqual(names, ["opened", "message", "answer_sent", "closed"])
        finally:
            ours.close()
            if theirs.fileno() >= 0:
                theirs.close()
            os.close(master)
            os.close(slave)
        if os.geteuid() != 0:
            return
        master, slave, path = raw_pty()
        os.chown(path, NOBODY, NOBODY)
        program = Program(settings(path), user=NOBODY, args=["--events", "-"])
        try:
            program.wait_for_log("Port 1, Comm 1 Opened")
            self.assertEqual(program.stop(), 0, program.stderr.decode())
            names = [json.loads(l)["event"] for l in program.process_stdout.decode().splitlines()]
            self.assertEqual(names, ["opened", "closed"])
        finally:
            program.close()
            os.close(master)
            os.close(slave)

    def test_unwritable_stream_ends_the_run(self):
        done = subprocess.run([FERRIN, "-platform", "offscreen", "--events", "/nonexistent/e.jsonl"],
                              capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 2)
        self.assertEqual(done.stderr.splitlines()[-1],
                         "ferrin: Cannot open event stream /nonexistent/e.jsonl: "
                         "No such file or directory")


class Record(TwoPtys):
    """--record and [Record] File=: every chunk of both ports as a line of JSON, read back
    against the bytes the peers sent and got."""

    def record_lines(self, path):
        with open(path, "rb") as f:
            text = f.read().decode("utf-8")
        self.assertTrue(text.endswith("\n"))
        return [json.loads(line) for line in text.splitlines()]

    def wire(self, lines):
        """Each port's bytes in and out, as the record's chunks give them."""
        got = {}
        for line in lines:
            if "hex" in line:
                key = (line["port"], line["dir"])
                got[key] = got.get(key, b"") + bytes.fromhex(line["hex"])
        return got

    def test_both_ports_byte_for_byte(self):
        # The same with the window and without.
        for extra, env in (([], {}), (["--no-window"], NoWindow.NO_DISPLAY)):
            with self.subTest(args=extra):
                self.both_ports_byte_for_byte(extra, env)

    def both_ports_byte_for_byte(self, extra, env):
        (m1, _, p1), (m2, _, p2) = self.ptys
        folder = tempfile.TemporaryDirectory()
        path = os.path.join(folder.name, "traffic.jsonl")
        program = Program(settings(p1, p2, port2=2), args=["--record", path, *extra], env=env)
        try:
            program.wait_for_log("Port 2, Comm 2 Opened")
            os.write(m1, b"HELLO\r\nAGAIN\r")
            self.assertEqual(read_for(m1, 2), b"\x06\x06")
            os.write(m2, "Grüße\r".encode() + b"\x00\xff\x1b\rS")
            self.assertEqual(read_for(m2, 2), b"\x06\x06")
            program.wait_for_log("Port 2 received \"Poll\"")
            self.assertEqual(program.stop(), 0)
            lines = self.record_lines(path)
            header = lines[0]
            version = subprocess.run([FERRIN, "--version"], capture_output=True, text=True)
            self.assertEqual("ferrin %s\n" % header["version"], version.stdout)
            self.assertRegex(header["start"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z$")
            self.assertEqual(header["ports"], [
                {"port": 1, "com": "COM1", "device": p1, "rate": 9600},
                {"port": 2, "com": "COM2", "device": p2, "rate": 9600}])
            times = [line["t"] for line in lines[1:]]
            self.assertEqual(times, sorted(times))
            self.assertEqual([(l["port"], l["opened"]) for l in lines if "opened" in l],
                             [(1, "COM1"), (2, "COM2")])
            self.assertEqual(self.wire(lines), {
                (1, "in"): b"HELLO\r\nAGAIN\r", (1, "out"): b"\x06\x06",
                (2, "in"): "Grüße\r".encode() + b"\x00\xff\x1b\rS", (2, "out"): b"\x06\x06"})
            self.assertEqual({l["what"] for l in lines if l.get("dir") == "out"}, {"answer"})
            self.assertEqual({l["what"] for l in lines if l.get("dir") == "in"}, {"received"})
        finally:
            program.close()
            folder.cleanup()

    def test_where_the_file_lands(self):
        # As the event log's file: beside a file given with --config, in the configuration
        # folder beside the usual file; an absolute path as it is.
        master, _, path = self.ptys[0]
        absolute = tempfile.TemporaryDirectory()
        cases = [("sub/ferrin.ini", "traffic.jsonl", "sub/traffic.jsonl"),
                 (None, "traffic.jsonl", "traffic.jsonl"),
                 (None, os.path.join(absolute.name, "t.jsonl"), None)]
        try:
            for settings_file, named, lands in cases:
                with self.subTest(settings_file=settings_file, named=named):
                    ini = settings(path) + "[Record]\nFile=%s\n" % named
                    program = Program(ini, settings_file=settings_file)
                    try:
                        program.wait_for_log("Port 1, Comm 1 Opened")
                        os.write(master, b"M\r")
                        self.assertEqual(read_for(master, 1), b"\x06")
                        program.wait_for_log("Port 1, Message acknowledged")
                        self.assertEqual(program.stop(), 0)
                        where = os.path.join(program.config.name, lands) if lands else named
                        self.assertEqual(self.wire(self.record_lines(where)),
                                         {(1, "in"): b"M\r", (1, "out"): b"\x06"})
                    finally:
                        program.close()
        finally:
            absolute.cleanup()

    def test_held_bytes_said_when_they_went_out(self):
        master, _, path = self.ptys[0]
        folder = tempfile.TemporaryDirectory()
        record = os.path.join(folder.name, "traffic.jsonl")
        program = Program(settings(path), args=["--record", record])
        try:
            program.wait_for_log("Port 1, Comm 1 Opened")
            os.write(master, b"\x13HELD\r")
            program.wait_for_log("Port 1, Ack waiting for the peer's XON")
            os.write(master, b"\x11")
            self.assertEqual(read_for(master, 1), b"\x06")
            program.wait_for_log("XON\nPort 1, Message acknowledged")
            self.assertEqual(program.stop(), 0)
            lines = self.record_lines(record)
            written = [l for l in lines if l.get("held")]
            went = [l for l in lines if "went_out" in l]
            self.assertEqual(len(written), 1)
            self.assertEqual(went, [{"t": went[0]["t"], "port": 1, "dir": "out", "went_out": 1,
                                     "written": written[0]["t"]}])
            self.assertGreaterEqual(went[0]["t"], written[0]["t"])
        finally:
            program.close()
            folder.cleanup()

    def test_refused_at_start_up(self):
        cases = [(["-platform", "offscreen", "--record", "/nonexistent/r.jsonl"],
                  "ferrin: Cannot open record /nonexistent/r.jsonl: No such file or directory"),
                 (["--no-window", "--record", "/nonexistent/r.jsonl"],
                  "ferrin: Cannot open record /nonexistent/r.jsonl: No such file or directory"),
                 (["--no-window", "--traffic"],
                  "ferrin: --traffic is a window, and --no-window has none (see 'ferrin --help')"),
                 (["--no-window", "--record", "-"],
                  "ferrin: --record - with --no-window: standard output carries the event log; "
                  "give a file (see 'ferrin --help')")]
        environment = dict(os.environ, **{k: "" for k in ("DISPLAY", "WAYLAND_DISPLAY")})
        for args, line in cases:
            with self.subTest(args=args):
                done = subprocess.run([FERRIN] + args, capture_output=True, text=True, timeout=30,
                                      env=environment)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stderr.splitlines(), [line])

    def test_traffic_window_at_start_up(self):
        master, _, path = self.ptys[0]
        program = Program(settings(path), args=["--traffic"])
        try:
            program.wait_for_log("Port 1, Comm 1 Opened")
            os.write(master, b"M\r")
            self.assertEqual(read_for(master, 1), b"\x06")
            program.wait_for_log("Port 1, Message acknowledged")
            self.assertEqual(program.stop(), 0)
            # Nothing said on the way: the window opened offscreen as the main one did.
            self.assertEqual(program.stderr, b"")
        finally:
            program.close()


class StopSignals(unittest.TestCase):
    """A stop request closes both ports (their lock files go), leaves the log file complete
    and ends with status 0."""

    def test_each_stop_signal(self):
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=signum.name):
                ptys = [raw_pty(), raw_pty()]
                program = Program(settings(ptys[0][2], ptys[1][2], port2=2))
                try:
                    program.wait_for_log("Port 2, Comm 2 Opened")
                    for n, (master, _, path) in enumerate(ptys, 1):
                        self.assertTrue(lock_files(path), "no lock file for " + path)
                        os.write(master, b"PORT%d\r" % n)
                        self.assertEqual(read_for(master, 1), b"\x06")
                    program.wait_for_log("Port 2, Message acknowledged")
                    self.assertEqual(program.stop(signum), 0, program.stderr.decode())
                    for master, _, path in ptys:
                        self.assertEqual(lock_files(path), [])
                    log = program.log_text()
                    self.assertTrue(log.endswith("\n"), log)
                    # As Shutdown does: each port's close is said.
                    self.assertEqual(log.splitlines(), [
                        "Port 1, Comm 1 Opened", "Port 2, Comm 2 Opened",
                        "PORT1", "Port 1, Message acknowledged",
                        "PORT2", "Port 2, Message acknowledged",
                        "Port 1, Com1 Closed", "Port 2, Comm 2 Closed"])
                    self.assertEqual(program.error_lines(1, timeout=0), [])
                finally:
                    program.close()
                    for master, slave, _ in ptys:
                        os.close(master)
                        os.close(slave)


    def test_held_answers_are_said_not_sent(self):
        # ACKs held by the peer's XOFF and answers held by the Delay rule: a stop says what
        # did not go out, in the log and the stream, as Shutdown does.
        ptys = [raw_pty(), raw_pty()]
        (m1, _, p1), (m2, _, p2) = ptys
        folder = tempfile.TemporaryDirectory()
        stream = EventFile(os.path.join(folder.name, "events.jsonl"))
        program = Program(settings(p1, p2, port2=2) + "[Answer]\nDelay 2=600000\n",
                          args=["--events", stream.path])
        try:
            program.wait_for_log("Port 2, Comm 2 Opened")
            os.write(m1, b"\x13HELD\r")
            program.wait_for_log("Port 1, Ack waiting for the peer's XON")
            os.write(m2, b"LATE\r")
            program.wait_for_log("LATE")
            self.assertEqual(program.stop(), 0, program.stderr.decode())
            log = program.log_text().splitlines()
            for line in ("Port 1, Ack not sent", "Port 2, Ack not sent", "Port 1, Com1 Closed",
                         "Port 2, Comm 2 Closed"):
                self.assertIn(line, log)
            self.assertLess(log.index("Port 1, Ack not sent"), log.index("Port 1, Com1 Closed"))
            events = [(e["event"], e["port"]) for e in stream.events()]
            for event in (("answer_not_sent", 1), ("answer_not_sent", 2), ("closed", 1),
                          ("closed", 2)):
                self.assertIn(event, events)
        finally:
            program.close()
            for master, slave, _ in ptys:
                os.close(master)
                os.close(slave)

    def test_stop_at_any_moment(self):
        # From the program's first instruction on, a stop ends the run with status 0: during
        # start-up, while the ports open, before and after the event loop runs. (Before that
        # the system is still loading the program's libraries, about 12 ms here.)
        master, slave, path = raw_pty()
        try:
            for delay in (0.03, 0.05, 0.08, 0.12, 0.2):
                program = Program(settings(path))
                try:
                    time.sleep(delay)
                    self.assertEqual(program.stop(), 0, "after %.2f s" % delay)
                finally:
                    program.close()
        finally:
            os.close(master)
            os.close(slave)


class LogPipe(unittest.TestCase):
    """The event log goes to a pipe whose reader goes away: that is the log's own trouble,
    reported once, and the link goes on answering."""

    def test_reader_goes_away(self):
        master, slave, path = raw_pty()
        folder = tempfile.TemporaryDirectory()
        pipe = os.path.join(folder.name, "log.pipe")
        os.mkfifo(pipe)
        reader = os.open(pipe, os.O_RDONLY | os.O_NONBLOCK)
        ini = settings(path).replace("File=events.log", "File=" + pipe)
        program = Program(ini)
        try:
            deadline = time.monotonic() + 10
            seen = b""
            while b"Port 1, Comm 1 Opened" not in seen and time.monotonic() < deadline:
                if select.select([reader], [], [], 0.1)[0]:
                    seen += os.read(reader, 4096)
            self.assertIn(b"Port 1, Comm 1 Opened", seen)
            os.close(reader)
            reader = None
            for message in (b"ONE\r", b"TWO\r"):
                os.write(master, message)
                self.assertEqual(read_for(master, 1), b"\x06", message)
            lines = program.error_lines(1)
            self.assertEqual(len(lines), 1, lines)
            self.assertIn("Broken pipe", lines[0])
            self.assertIsNone(program.process.poll(), "the program ended")
            self.assertEqual(program.stop(), 0)
            self.assertEqual(len(program.error_lines(2, timeout=0)), 1, "reported once")
        finally:
            if reader is not None:
                os.close(reader)
            program.close()
            folder.cleanup()
            os.close(master)
            os.close(slave)


class StandardStreams(TwoPtys):
    """Standard streams that are closed or that nobody reads never stop the link."""

    def test_a_run_without_errors_writes_nothing(self):
        # As a service or a CI job runs it: no session runtime folder, no display.
        env = {k: v for k, v in os.environ.items()
               if k not in ("XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY")}
        folder = tempfile.TemporaryDirectory()
        # An empty file: a missing one given with --config is a mistake, and said.
        config = os.path.join(folder.name, "empty.ini")
        open(config, "w").close()
        process = subprocess.Popen([FERRIN, "-platform", "offscreen", "--config", config],
                                   env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(0.5)
        process.terminate()
        out, err = process.communicate(timeout=10)
        self.assertEqual((process.returncode, out, err), (0, b"", b""))


    def both_ports_answer(self, program):
        for n, (master, _, _) in enumerate(self.ptys, 1):
            os.write(master, b"PORT%d\r" % n)
            self.assertEqual(read_for(master, 1), b"\x06", "Port %d" % n)

    def test_all_closed(self):
        # The missing COM2 is one error line, written to what was descriptor 2.
        ini = settings(self.ptys[0][2], "/dev/no-such-tty", port2=2)
        program = Program(ini, closed_streams=True)
        try:
            program.wait_for_log("Port 1, Comm 1 Opened")
            time.sleep(1.5)
            self.assertIsNone(program.process.poll(), "the error line ended the program")
            os.write(self.ptys[0][0], b"HELLO\r")
            self.assertEqual(read_for(self.ptys[0][0], 1), b"\x06")
            self.assertEqual(program.stop(), 0)
        finally:
            program.close()

    def test_error_pipe_nobody_reads(self):
        read_end, write_end = os.pipe()
        os.set_blocking(write_end, False)
        # Full before the program writes a line of its own.
        try:
            while True:
                os.write(write_end, b"x" * 4096)
        except BlockingIOError:
            pass
        os.set_blocking(write_end, True)
        # A log file that takes nothing: an error line at the first line logged.
        ini = settings(self.ptys[0][2], self.ptys[1][2], port2=2).replace(
            "File=events.log", "File=/dev/full")
        program = Program(ini, stderr=write_end)
        os.close(write_end)
        try:
            self.both_ports_answer(program)
            # The reader comes back: the count is said.
            os.set_blocking(read_end, False)
            try:
                while os.read(read_end, 65536):
                    pass
            except BlockingIOError:
                pass
            self.assertEqual(program.stop(), 0)
            os.set_blocking(read_end, True)
            rest = os.read(read_end, 65536).decode()
            self.assertRegex(rest, r"ferrin: \d+ error lines? (was|were) dropped: standard error "
                                   r"was not taking them\n")
        finally:
            program.close()
            os.close(read_end)


class LogFile(TwoPtys):
    """The event log's file as services' logs are handled: rotated, or read slowly."""


    def test_rotated(self):
        program = Program(settings(self.ptys[0][2]))
        try:
            program.wait_for_log("Port 1, Comm 1 Opened")
            # logrotate's `create`: rename, then a new file at the path.
            os.rename(program.log, program.log + ".1")
            open(program.log, "w").close()
            time.sleep(1.5)
            for n in range(3):
                os.write(self.ptys[0][0], b"AFTER%d\r" % n)
                self.assertEqual(read_for(self.ptys[0][0], 1), b"\x06")
            program.wait_for_log("AFTER2\nPort 1, Message acknowledged\n")
            self.assertEqual(program.stop(), 0)
            with open(program.log + ".1") as old:
                self.assertEqual(old.read(), "Port 1, Comm 1 Opened\n")
        finally:
            program.close()

    def test_paused_reader(self):
        folder = tempfile.TemporaryDirectory()
        pipe = os.path.join(folder.name, "log.pipe")
        os.mkfifo(pipe)
        # A reader that takes the first lines and then stops reading.
        reader = os.open(pipe, os.O_RDONLY | os.O_NONBLOCK)
        ini = settings(self.ptys[0][2], self.ptys[1][2], port2=2).replace(
            "File=events.log", "File=" + pipe)
        program = Program(ini)
        try:
            port1, port2 = self.ptys[0][0], self.ptys[1][0]
            deadline = time.monotonic() + 10
            seen = b""
            while b"Port 2, Comm 2 Opened" not in seen and time.monotonic() < deadline:
                if select.select([reader], [], [], 0.1)[0]:
                    seen += os.read(reader, 4096)
            # Far more than the pipe holds.
            message = b"M" * 200 + b"\r"
            for _ in range(600):
                os.write(port1, message)
                self.assertEqual(read_for(port1, 1), b"\x06")
            longest = 0.0
            for n in range(10):
                start = time.monotonic()
                os.write(port2, b"PROBE%d\r" % n)
                self.assertEqual(read_for(port2, 1, timeout=5), b"\x06", "probe %d" % n)
                longest = max(longest, time.monotonic() - start)
            self.assertLess(longest, 2.0)
            self.assertEqual(program.stop(), 0)
        finally:
            os.close(reader)
            program.close()
            folder.cleanup()


class Settings(unittest.TestCase):
    """A settings file the program cannot read is said, not taken as no settings; mistakes in
    it are said once each, and --strict ends the run on them before a port opens."""

    def test_mistakes(self):
        master, slave, path = raw_pty()
        ini = settings(path).replace("Baud rate 1=3", "Baud rate 1=9")
        ini += "[Answer]\nNAK every=3\nDelay 1=abc\n"
        try:
            for strict in (False, True):
                folder = tempfile.TemporaryDirectory()
                stream = EventFile(os.path.join(folder.name, "events.jsonl"))
                args = ["--events", stream.path] + (["--strict"] if strict else [])
                program = Program(ini, args=args, settings_file="unit.ini")
                try:
                    expected = [
                        "ferrin: %s:6: [Comport Setting] Baud rate 1=9: out of range (-1 for "
                        "none chosen, 0 to 3); taken as 3 (9600)" % program.ini,
                        "ferrin: %s:11: [Answer] NAK every=3: no such key in [Answer] (it takes "
                        "NAK every 1, NAK every 2, Drop every 1, Drop every 2, Delay 1, Delay 2); "
                        "ignored" % program.ini,
                        "ferrin: %s:12: [Answer] Delay 1=abc: not a whole number; taken as 0 "
                        "(off)" % program.ini]
                    if strict:
                        self.assertEqual(program.process.wait(timeout=10), 3)
                        program.stop()
                    else:
                        stream.wait_for(event="opened")
                        os.write(master, b"HELLO\r")
                        self.assertEqual(read_for(master, 1), b"\x06")
                        self.assertEqual(program.stop(), 0)
                    # Once each, however often the file was read.
                    self.assertEqual(program.error_lines(4, timeout=0), expected)
                    events = stream.events()
                    mistakes = [e for e in events if e["event"] == "settings_mistake"]
                    self.assertEqual([(e["line"], e["key"], e["value"], e["taken"]) for e in mistakes],
                                     [(6, "Baud rate 1", "9", "taken as 3 (9600)"),
                                      (11, "NAK every", "3", "ignored"),
                                      (12, "Delay 1", "abc", "taken as 0 (off)")])
                    self.assertEqual({(e["file"], e["section"]) for e in mistakes[1:]},
                                     {(program.ini, "Answer")})
                    # Said before anything happens on the ports; none opens with --strict.
                    self.assertEqual(events[:3], mistakes)
                    self.assertEqual("opened" in [e["event"] for e in events], not strict)
                finally:
                    program.close()
                    folder.cleanup()
        finally:
            os.close(master)
            os.close(slave)

    def test_a_port_given_keeps_its_place(self):
        # The file's other port gives way to a port given on the command line, by the clash
        # rule, and that is said once; the given one opens on its device and answers.
        for given, comport, mistake, opened in (
                (2, "port1=2\nport2=4\n",
                 ":4: [Comport Setting] port1=2: Port 2 is on COM2 for this run (--port2); "
                 "taken as 3 (COM3)", {1: 3, 2: 2}),
                (1, "port1=4\nport2=1\n",
                 ":5: [Comport Setting] port2=1: Port 1 is on COM1 for this run (--port1); "
                 "taken as 2 (COM2)", {1: 1, 2: 2})):
            ptys = [raw_pty(), raw_pty()]
            (m_given, _, p_given), (m_file, _, p_file) = ptys
            folder = tempfile.TemporaryDirectory()
            stream = EventFile(os.path.join(folder.name, "events.jsonl"))
            ini = "[Devices]\nCOM%d=%s\n[Comport Setting]\n%s" % (opened[3 - given], p_file,
                                                                    comport)
            program = Program(ini, args=["--port%d" % given, p_given, "--events", stream.path],
                              settings_file="unit.ini")
            try:
                events = stream.wait_for(2, event="opened")
                self.assertEqual({e["port"]: e["com"] for e in events if e["event"] == "opened"},
                                 opened, given)
                for master in (m_given, m_file):
                    os.write(master, b"HELLO\r")
                    self.assertEqual(read_for(master, 1), b"\x06", given)
                self.assertEqual(program.stop(), 0)
                self.assertEqual(program.error_lines(2, timeout=0),
                                 ["ferrin: " + program.ini + mistake], given)
                mistakes = [e for e in stream.events() if e["event"] == "settings_mistake"]
                self.assertEqual([(e["key"], e["taken"]) for e in mistakes],
                                 [("port%d" % (3 - given), mistake.split("; ")[-1])], given)
            finally:
                program.close()
                folder.cleanup()
                for master, slave, _ in ptys:
                    os.close(master)
                    os.close(slave)

    def test_a_value_longer_than_the_reads_take(self):
        # Said as a mistake where it is, once; the port then fails on what was taken, and
        # nothing blames the part that was cut off.
        value = "/dev/" + "x" * 1100
        program = Program("[Devices]\nCOM1=%s\n[Comport Setting]\nport1=1\n" % value,
                          settings_file="unit.ini")
        try:
            lines = program.error_lines(2)
            self.assertEqual(program.stop(), 0)
            self.assertEqual(lines[0], "ferrin: %s:2: [Devices] COM1=%s: 1105 bytes, more than "
                             "the 1023 a value may hold; taken as its first 1023 bytes"
                             % (program.ini, value[:1023]))
            self.assertEqual(len(program.error_lines(3, timeout=0)), 2)
            self.assertIn("(%s: " % value[:1023], lines[1])
        finally:
            program.close()

    def test_unreadable(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run the program as another user")
        master, slave, path = raw_pty()
        try:
            os.chown(path, NOBODY, NOBODY)
            program = Program(settings(path), user=NOBODY, ini_mode=0)
            try:
                self.assertEqual(program.error_lines(1), [
                    "ferrin: Unable to read ferrin.ini. (%s: Permission denied)" % program.ini])
                self.assertEqual(program.stop(), 0)
            finally:
                program.close()
        finally:
            os.close(master)
            os.close(slave)



def free_port():
    """A loopback port nobody listens on now."""
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def listening(port):
    """Whether a socket listens on the loopback port: read from the system's table, since a
    probe connection would be a client of the server."""
    with open("/proc/net/tcp") as table:
        for row in table.readlines()[1:]:
            fields = row.split()
            if fields[3] == "0A" and int(fields[1].split(":")[1], 16) == port:
                return True
    return False


def wait_listening(port, process, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not listening(port):
        if process.poll() is not None or time.monotonic() > deadline:
            raise AssertionError("nothing listens on port %d" % port)
        time.sleep(0.02)


def network_ports(url, rate=2400):
    """A run's arguments for port 1 on `url` and no port 2, with a settings file that logs."""
    return "[Comport Setting]\nport1=1\nport2=0\n[Event Log]\nFile=events.log\n", [
        "--port1", url, "--rate1", str(rate)]


def received_queue(remote_port):
    """What waits unread in the socket connected to the loopback port: read from the
    system's table."""
    with open("/proc/net/tcp") as table:
        for row in table.readlines()[1:]:
            fields = row.split()
            if fields[3] == "01" and int(fields[2].split(":")[1], 16) == remote_port:
                return int(fields[4].split(":")[1], 16)
    return 0


def resident_kb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Ser2net:
    """Debian's ser2net serving a pseudo-terminal's slave on two loopback ports: an RFC 2217
    accepter and a raw TCP one."""

    def __init__(self, program, device):
        self.program = program
        self.folder = tempfile.TemporaryDirectory()
        self.rfc2217_port, self.tcp_port = free_port(), free_port()
        self.rfc2217 = "rfc2217://127.0.0.1:%d" % self.rfc2217_port
        self.socket = "socket://127.0.0.1:%d" % self.tcp_port
        self.config = os.path.join(self.folder.name, "ser2net.yaml")
        with open(self.config, "w") as f:
            for n, accepter in enumerate(("telnet(rfc2217),tcp,127.0.0.1,%d" % self.rfc2217_port,
                                          "tcp,127.0.0.1,%d" % self.tcp_port)):
                f.write("connection: &c%d\n  accepter: %s\n  connector: serialdev,%s,9600n81,"
                        "local\n" % (n, accepter, device))
        self.process = None

    def start(self):
        # It says "Unable to start mdns" where no mDNS is: nothing the tests need.
        self.process = subprocess.Popen(
            [self.program, "-n", "-c", self.config, "-P", os.path.join(self.folder.name, "pid")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for port in (self.rfc2217_port, self.tcp_port):
            wait_listening(port, self.process)

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)

    def close(self):
        self.stop()
        self.folder.cleanup()


class NetworkPorts(unittest.TestCase):
    """A port whose device is a serial server's port across the loopback: ser2net's RFC 2217
    and raw TCP accepters and pyserial's RFC 2217 server, each serving a pseudo-terminal the
    test plays the device on. The link answers as on a local line."""

    def setUp(self):
        self.master, self.slave, self.path = raw_pty()
        self.folder = tempfile.TemporaryDirectory()
        self.stream = EventFile(os.path.join(self.folder.name, "events.jsonl"))
        self.program = None
        self.ser2net = None
        # Debian puts it where only root's PATH looks.
        program = shutil.which("ser2net", path=os.environ.get("PATH", "") + ":/usr/sbin")
        if program:
            self.ser2net = Ser2net(program, self.path)

    def tearDown(self):
        if self.program:
            self.program.close()
            self.program = None
        if self.ser2net:
            self.ser2net.close()
        self.folder.cleanup()
        os.close(self.master)
        os.close(self.slave)

    def need_ser2net(self):
        if self.ser2net is None:
            self.skipTest("ser2net is not installed (scripts/setup.sh ser2net installs it)")

    def run_ferrin(self, url, rate=2400):
        ini, args = network_ports(url, rate)
        self.program = Program(ini, args=args + ["--events", self.stream.path])

    def answered(self, message):
        os.write(self.master, message)
        self.assertEqual(read_for(self.master, 1), b"\x06", message)

    def assert_settings(self, speed, xonxoff):
        iflag, _, _, _, ispeed, _, _ = termios.tcgetattr(self.master)
        self.assertEqual((ispeed, bool(iflag & termios.IXON)), (speed, xonxoff))

    def test_rfc2217_through_ser2net(self):
        self.need_ser2net()
        self.ser2net.start()
        self.run_ferrin(self.ser2net.rfc2217)
        self.stream.wait_for(event="opened")
        self.answered(b"HELLO\r")
        # The port's settings reach the server's device.
        self.assert_settings(termios.B2400, True)
        # The device's XOFF holds our ACK (the server's device does XON/XOFF now); its XON
        # lets it go.
        os.write(self.master, b"\x13HELD\r")
        self.program.wait_for_log("HELD")
        self.assertEqual(read_for(self.master, 1, timeout=1.0), b"")
        os.write(self.master, b"\x11")
        self.assertEqual(read_for(self.master, 1), b"\x06")
        # Every request was answered as asked: nothing said.
        self.assertEqual(self.program.error_lines(1, timeout=3.5), [])

        # The server restarts: the port is lost, opens again by itself with its settings,
        # and answers.
        self.ser2net.stop()
        self.stream.wait_for(event="lost")
        # ser2net gave the device back as it found it.
        self.assertNotEqual(termios.tcgetattr(self.master)[4], termios.B2400)
        self.ser2net.start()
        self.stream.wait_for(event="back")
        self.answered(b"AGAIN\r")
        self.assert_settings(termios.B2400, True)
        self.assertEqual(self.program.stop(), 0)
        names = [e["event"] for e in self.stream.events() if e["event"] != "error"]
        self.assertEqual(names[:4], ["opened", "message", "answer_sent", "message"])
        self.assertLess(names.index("lost"), names.index("back"))
        self.assertEqual(names[names.index("back") - 1], "opened")

    def test_raw_tcp_through_ser2net(self):
        self.need_ser2net()
        self.ser2net.start()
        self.run_ferrin(self.ser2net.socket)
        self.stream.wait_for(event="opened")
        self.answered(b"HELLO\r")
        self.answered(b"AGAIN\r")
        # No settings go: the device keeps the server's.
        self.assert_settings(termios.B9600, False)
        self.assertEqual(self.program.stop(), 0)
        said = "%s carries the bytes alone: the server's port keeps its own rate and flow " \
               "control." % self.ser2net.socket
        self.assertEqual(self.program.error_lines(2, timeout=0), ["ferrin: " + said])
        # Information, not an error: a job that fails on an error passes this run.
        events = self.stream.events()
        self.assertEqual([e["notice"] for e in events if e["event"] == "notice"], [said])
        self.assertEqual([e for e in events if e["event"] == "error"], [])

    def test_refused_then_the_server_starts(self):
        self.need_ser2net()
        self.run_ferrin(self.ser2net.rfc2217)
        line = "ferrin: Can't open device COM1. (%s: Connection refused)" % self.ser2net.rfc2217
        self.assertEqual(self.program.error_lines(1), [line])
        # Tried again and again meanwhile, said once.
        self.assertEqual(self.program.error_lines(2, timeout=2.5), [line])
        self.assertNotIn("opened", [e["event"] for e in self.stream.events()])
        self.ser2net.start()
        self.stream.wait_for(event="opened")
        self.answered(b"HELLO\r")
        self.assert_settings(termios.B2400, True)
        self.assertEqual(self.program.stop(), 0)
        self.assertEqual(self.program.error_lines(2, timeout=0), [line])

    def test_port_in_use_at_the_server(self):
        # Another client holds the server's port: ser2net says "Port already in use" and
        # hangs up, after agreeing to Telnet on its RFC 2217 accepter, at once on its raw
        # one. That is why the port does not open, not a message; it opens once the port is
        # free.
        self.need_ser2net()
        for scheme in ("rfc2217", "socket"):
            with self.subTest(scheme):
                # A server and a device of its own: the last one's may not be free yet.
                self.tearDown()
                self.setUp()
                self.ser2net.start()
                url, port = ((self.ser2net.rfc2217, self.ser2net.rfc2217_port)
                             if scheme == "rfc2217" else
                             (self.ser2net.socket, self.ser2net.tcp_port))
                other = socket.create_connection(("127.0.0.1", port), timeout=10)
                try:
                    if port == self.ser2net.rfc2217_port:
                        other.recv(1)
                    self.run_ferrin(url)
                    line = "ferrin: Can't open device COM1. (%s: the server said \"Port already " \
                           "in use\")" % url
                    self.assertEqual(self.program.error_lines(1), [line])
                    # Tried again meanwhile, said once.
                    self.assertEqual(self.program.error_lines(2, timeout=2.5), [line])
                finally:
                    other.close()
                self.stream.wait_for(event="opened")
                self.answered(b"HELLO\r")
                self.assertEqual(self.program.stop(), 0)
                self.assertEqual(
                    [e["text"] for e in self.stream.events() if e["event"] == "message"],
                    ["HELLO"])
                # Never open before, so never lost: waited for all the same, and back once it
                # opens.
                self.assertEqual([e["event"] for e in self.stream.events()
                                  if e["event"] != "notice"][:3], ["error", "opened", "back"])

    def test_both_ports_on_one_server_port(self):
        # The second connection is refused by the server as the first is served: that port
        # waits, the other answers, and nothing falls over at the retries.
        self.need_ser2net()
        self.ser2net.start()
        url = self.ser2net.rfc2217
        self.program = Program("[Comport Setting]\nport1=1\nport2=2\n", args=[
            "--port1", url, "--port2", url, "--events", self.stream.path])
        self.stream.wait_for(event="opened")
        lines = self.program.error_lines(1)
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("the server said \"Port already in use\"", lines[0])
        self.assertEqual(self.program.error_lines(2, timeout=2.5), lines)
        self.answered(b"HELLO\r")
        self.assertEqual(self.program.stop(), 0)

    def test_raw_tcp_server_restarts(self):
        # What a raw port cannot do is said once, not at every opening.
        self.need_ser2net()
        self.ser2net.start()
        self.run_ferrin(self.ser2net.socket)
        self.stream.wait_for(event="opened")
        self.ser2net.stop()
        self.stream.wait_for(event="lost")
        self.ser2net.start()
        self.stream.wait_for(event="back")
        self.answered(b"AGAIN\r")
        self.assertEqual(self.program.stop(), 0)
        said = [l for l in self.program.error_lines(10, timeout=0) if "carries the bytes" in l]
        self.assertEqual(len(said), 1, said)

    def test_profile_through_ser2net(self):
        # A fake device on the far side of a serial server answers as on a local line.
        self.need_ser2net()
        self.ser2net.start()
        ini, args = network_ports(self.ser2net.rfc2217)
        self.program = Program(ini, args=args + [
            "--profile1", os.path.join(EXAMPLES, "instrument.toml"), "--events", self.stream.path])
        self.stream.wait_for(event="opened")
        os.write(self.master, b"*IDN?\n")
        self.assertEqual(read_until(self.master, b"\r\n"), b"ACME,SIM-1,0001,1.0\r\n")
        os.write(self.master, b"VOLT 5\nVOLT?\n")
        self.assertEqual(read_until(self.master, b"\r\n"), b"5.000\r\n")
        self.assertEqual(self.program.stop(), 0)

    def test_pyserial_server(self):
        port = free_port()
        server = subprocess.Popen(
            [sys.executable, os.path.join(os.path.dirname(__file__), "rfc2217_server.py"),
             self.path, str(port)], stdout=subprocess.PIPE)
        try:
            if server.stdout.readline() != b"ready\n":
                self.skipTest("pyserial's RFC 2217 server does not start (python3-serial)")
            self.run_ferrin("rfc2217://127.0.0.1:%d" % port)
            self.stream.wait_for(event="opened")
            self.answered(b"HELLO\r")
            self.assert_settings(termios.B2400, True)
            self.assertEqual(self.program.error_lines(1, timeout=3.5), [])
            self.assertEqual(self.program.stop(), 0)
        finally:
            server.terminate()
            server.wait(10)
            server.stdout.close()


class NetworkProtocol(unittest.TestCase):
    """RFC 2217 where servers are odd or hostile, against a scripted server of the test's own
    (hostile_rfc2217.py): the link answers all the same, and what it cannot change is said."""

    def run_ferrin(self, server, port2=False):
        """The program on the server's port 1 and, with port2, Port 2 on a pseudo-terminal
        (self.master its far end); stopped, and the server closed, at the end."""
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.addCleanup(server.close)
        stream = EventFile(os.path.join(folder.name, "events.jsonl"))
        ini, args = network_ports(server.url, 9600)
        if port2:
            self.master, slave, path = raw_pty()
            self.addCleanup(os.close, self.master)
            self.addCleanup(os.close, slave)
            ini = ini.replace("port2=0", "port2=2\nBaud rate 2=3") + "[Devices]\nCOM2=%s\n" % path
        program = Program(ini, args=args + ["--events", stream.path])
        self.addCleanup(program.close)
        return program, stream

    def test_odd_servers(self):
        h = hostile_rfc2217
        # name, the server, the message it sends, the message's event, the lines said.
        cases = [
            ("every byte in a segment of its own", h.HostileServer(split=True),
             b"PING\r", {"text": "PING"}, []),
            ("another rate set",
             h.HostileServer(answers={h.SET_BAUDRATE: (4800).to_bytes(4, "big")}),
             b"PING\r", {"text": "PING"}, ["%s set 4800 baud for the rate asked as 9600 baud."]),
            ("flow control never answered", h.HostileServer(unanswered={h.SET_CONTROL}),
             b"PING\r", {"text": "PING"},
             ["%s did not answer the request for flow control (XON/XOFF flow control) within "
              "3 s."]),
            ("IAC in the data", h.HostileServer(), h.escaped(b"A\xffB\r"),
             {"text": "A\u00ffB", "hex": "41ff42"}, []),
            ("data from before the purge", h.HostileServer(stale=b"OLD\r"),
             b"PING\r", {"text": "PING"}, []),
            ("a break after a NUL", h.HostileServer(),
             b"A\x00" + h.command(h.NOTIFY_LINESTATE, bytes([h.LINESTATE_BREAK])) + b"B\r",
             {"text": "AB"}, []),
            ("a break after a NUL, its notice in the next segments", h.HostileServer(split=True),
             b"A\x00" + h.command(h.NOTIFY_LINESTATE, bytes([h.LINESTATE_BREAK])) + b"B\r",
             {"text": "AB"}, []),
            ("data from before the purge, in its answer's segment",
             h.HostileServer(stale=b"OLD\r", stale_together=True), b"PING\r", {"text": "PING"},
             []),
            ("the purge never answered", h.HostileServer(unanswered={h.PURGE_DATA}),
             b"PING\r", {"text": "PING"},
             ["%s did not answer the request for purge of both directions (3) within 3 s."]),
        ]
        for name, server, message, event, said in cases:
            with self.subTest(name):
                program, stream = self.run_ferrin(server)
                stream.wait_for(event="opened")
                # The port's settings (9600 8N1, XON/XOFF), the line states that spoil a byte
                # (break, framing, parity, overrun), then the purge that opens the port.
                server.wait(lambda s: len(s.commands) >= 7)
                self.assertEqual(server.commands, [
                    (h.SET_BAUDRATE, (9600).to_bytes(4, "big")), (2, b"\x08"), (3, b"\x01"),
                    (4, b"\x01"), (h.SET_CONTROL, b"\x02"), (10, b"\x1e"),
                    (h.PURGE_DATA, b"\x03")])
                server.send(message)
                server.wait(lambda s: s.data == b"\x06")
                events = stream.wait_for(event="message")
                got = [e for e in events if e["event"] == "message"][0]
                self.assertEqual({k: got[k] for k in got if k in ("text", "hex")}, event)
                # Once every answer is due, and no more.
                said = ["ferrin: " + s % server.url for s in said]
                self.assertEqual(program.error_lines(len(said) + 1, timeout=3.5), said)
                # The link still answers.
                server.send(b"AGAIN\r")
                server.wait(lambda s: s.data == b"\x06\x06")
                self.assertEqual(program.stop(), 0)
                self.assertEqual(program.error_lines(len(said) + 1, timeout=0), said)
                # The link went on: what was said is a notice, not an error.
                events = stream.events()
                self.assertEqual(["ferrin: " + e["notice"] for e in events
                                  if e["event"] == "notice"], said)
                self.assertNotIn("error", [e["event"] for e in events])

    def test_options_nobody_asked_for_are_refused(self):
        h = hostile_rfc2217
        # ECHO and STATUS offered, TERMINAL-TYPE and LINEMODE asked for.
        options = (1, 5, 24, 34)
        server = h.HostileServer(offers=bytes([h.IAC, h.WILL, 1, h.IAC, h.WILL, 5,
                                               h.IAC, h.DO, 24, h.IAC, h.DO, 34]))
        program, stream = self.run_ferrin(server)
        stream.wait_for(event="opened")
        server.wait(lambda s: len([v for v in s.verbs if v[1] in options]) == 4)
        self.assertEqual([v for v in server.verbs if v[1] in options],
                         [("DONT", 1), ("DONT", 5), ("WONT", 24), ("WONT", 34)])
        server.send(b"PING\r")
        server.wait(lambda s: s.data == b"\x06")
        self.assertEqual(program.stop(), 0)

    def test_server_refuses_rfc2217(self):
        h = hostile_rfc2217
        for verb in (h.WONT, h.DONT):
            with self.subTest(h.VERBS[verb]):
                server = h.HostileServer(refuse=verb)
                program, stream = self.run_ferrin(server)
                line = ("ferrin: Can't open device COM1. (%s: the server refuses RFC 2217 "
                        "(COM-PORT-OPTION); for a raw TCP port use socket://)" % server.url)
                self.assertEqual(program.error_lines(1), [line])
                # Tried again meanwhile, said once, never opened.
                self.assertEqual(program.error_lines(2, timeout=2.5), [line])
                self.assertNotIn("opened", [e["event"] for e in stream.events()])
                self.assertEqual(program.stop(), 0)

    def test_reset_while_the_settings_go(self):
        # The server agrees to RFC 2217 and resets the connection as the port's settings go
        # out: that connection is over, the port waits, and the next connection opens.
        h = hostile_rfc2217
        server = h.HostileServer(resets=1)
        program, stream = self.run_ferrin(server)
        stream.wait_for(event="opened")
        server.send(b"PING\r")
        server.wait(lambda s: s.data == b"\x06")
        self.assertEqual(program.stop(), 0)
        lines = program.error_lines(2, timeout=0)
        self.assertEqual(len(lines), 1, lines)
        self.assertEqual(lines, ["ferrin: Can't open device COM1. (%s: Connection closed by the "
                                 "server)" % server.url])
        self.assertEqual(server.connections, 2)

    def test_suspend_ends_with_its_connection(self):
        # A suspend the server asked for belongs to its connection: the next one answers at
        # once. Ended while suspended; or the held answer let go into a connection already
        # reset, by a segment that suspends again behind the resume.
        h = hostile_rfc2217
        for case in ("reset while suspended", "resumed and suspended again, then reset"):
            with self.subTest(case):
                server = h.HostileServer()
                program, stream = self.run_ferrin(server, port2=True)
                stream.wait_for(event="opened", port=1)
                stream.wait_for(event="opened", port=2)
                server.send(h.command(h.FLOWCONTROL_SUSPEND) + b"HELD\r")
                stream.wait_for(event="answer_waiting")
                if case == "reset while suspended":
                    server.reset()
                else:
                    # While Port 2 pauses after its answers the program reads nothing, so
                    # the reset is there before the program reads the segment in front of
                    # it.
                    os.write(self.master, b"X\r" * 5)
                    self.assertEqual(read_for(self.master, 1), b"\x06")
                    server.reset(h.command(h.FLOWCONTROL_RESUME) +
                                 h.command(h.FLOWCONTROL_SUSPEND))
                stream.wait_for(event="back")
                server.send(b"PING\r")
                server.wait(lambda s: s.data == b"\x06")
                self.assertEqual(program.stop(), 0)

    def test_server_closes_a_quiet_line(self):
        # A half-close is the server ending the connection, said in those words.
        h = hostile_rfc2217
        server = h.HostileServer()
        program, stream = self.run_ferrin(server)
        stream.wait_for(event="opened")
        server.half_close()
        stream.wait_for(event="lost")
        self.assertEqual(program.error_lines(1), [
            "ferrin: Read error (104), Connection closed by the server. (%s: Connection closed "
            "by the server)" % server.url])
        self.assertEqual(program.stop(), 0)

    def test_server_that_drops_every_connection(self):
        # Accepted and closed at once, again and again: a failed opening, said once.
        h = hostile_rfc2217
        for scheme in ("rfc2217", "socket"):
            with self.subTest(scheme):
                server = h.HostileServer(drop=True)
                server.url = "%s://127.0.0.1:%d" % (scheme, server.port)
                program, stream = self.run_ferrin(server)
                server.wait(lambda s: s.connections >= 3)
                self.assertEqual(program.stop(), 0)
                self.assertEqual(program.error_lines(2, timeout=0), [
                    "ferrin: Can't open device COM1. (%s: Connection closed by the server)" %
                    server.url])
                self.assertNotIn("opened", [e["event"] for e in stream.events()])

    def test_requests_from_a_server_that_reads_nothing(self):
        # A server asks and asks (DO TERMINAL-TYPE, refused each time) and reads none of the
        # refusals: past a bound the port stops reading, so TCP holds the server back, and
        # the program neither grows nor keeps Port 2 waiting.
        h = hostile_rfc2217
        server = h.HostileServer()
        program, stream = self.run_ferrin(server, port2=True)
        stream.wait_for(event="opened", port=1)
        stream.wait_for(event="opened", port=2)
        before = resident_kb(program.process.pid)
        server.reading.clear()
        total = 64 << 20
        server.flood(bytes([h.IAC, h.DO, 24]), total)
        # Held: what the server sends no longer moves while the port's socket holds unread
        # requests. A program that reads them all lets the whole flood go.
        deadline = time.monotonic() + 60
        seen, still = -1, 0
        while still < 10 and not server.flood_done:
            self.assertLess(time.monotonic(), deadline, "the flood neither went nor stopped")
            flooded = server.flooded
            still = still + 1 if flooded == seen and received_queue(server.port) > 0 else 0
            seen = flooded
            time.sleep(0.05)
        self.assertFalse(server.flood_done, "all %d bytes of requests were read" % total)
        self.assertLess(resident_kb(program.process.pid) - before, 16 << 10)
        os.write(self.master, b"HELLO\r")
        self.assertEqual(read_for(self.master, 1), b"\x06")
        self.assertEqual(program.stop(), 0)
        self.assertEqual(program.error_lines(1, timeout=0), [])

    def test_what_tcp_took_is_said_sent(self):
        # The server stops reading: our answers wait in the system's queues when the port is
        # stopped. Those said sent are the ones that reach the server, no more, no fewer.
        h = hostile_rfc2217
        server = h.HostileServer(rcvbuf=1024)
        program, stream = self.run_ferrin(server)
        stream.wait_for(event="opened")
        server.reading.clear()
        count = 3000
        server.send(b"A\r" * count)
        answers = ("answer_sent", "answer_waiting")
        deadline = time.monotonic() + 20
        while len([e for e in stream.events() if e["event"] in answers]) < count:
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.02)
        self.assertEqual(program.stop(), 0)
        server.reading.set()
        server.wait(lambda s: s.ended >= 1)
        events = stream.events()
        said_sent = len([e for e in events if e["event"] == "answer_sent"])
        dropped = sum(e["count"] for e in events if e["event"] == "output_dropped")
        self.assertEqual(server.data.count(b"\x06"), said_sent - dropped)

    def test_suspend_holds_our_output_until_resume(self):
        h = hostile_rfc2217
        server = h.HostileServer()
        program, stream = self.run_ferrin(server)
        stream.wait_for(event="opened")
        server.send(h.command(h.FLOWCONTROL_SUSPEND) + b"HELD\r")
        stream.wait_for(event="answer_waiting")
        program.wait_for_log("Port 1, Ack waiting for the peer's XON")
        time.sleep(0.5)
        self.assertEqual(server.data, b"")
        server.send(h.command(h.FLOWCONTROL_RESUME))
        server.wait(lambda s: s.data == b"\x06")
        stream.wait_for(event="answer_sent")
        self.assertEqual(program.stop(), 0)
        self.assertEqual([e["event"] for e in stream.events()],
                         ["opened", "message", "answer_waiting", "answer_sent", "closed"])

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")


def crc16_modbus(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def read_until(fd, end, timeout=5.0):
    """What the program sends up to and with `end`."""
    got = b""
    deadline = time.monotonic() + timeout
    while not got.endswith(end):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        got += os.read(fd, 1)
    return got


class Profiles(TwoPtys):
    """The example profiles as fake devices on a pseudo-terminal, end to end."""

    def run_ferrin(self, profile, args=()):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.stream = EventFile(os.path.join(folder.name, "events.jsonl"))
        self.master = self.ptys[0][0]
        program = Program(settings(self.ptys[0][2]), args=[
            "--profile1", os.path.join(EXAMPLES, profile), "--events", self.stream.path] +
            list(args))
        self.addCleanup(program.close)
        self.stream.wait_for(event="opened")
        return program

    def test_instrument(self):
        program = self.run_ferrin("instrument.toml")
        cases = [(b"*IDN?\n", b"ACME,SIM-1,0001,1.0\r\n"), (b"VOLT 3.3\n", None),
                 (b"VOLT?\n", b"3.300\r\n"), (b"VOLT 12\n", None), (b"VOLT?\n", b"12.000\r\n"),
                 (b"FOO\n", b"ERR unknown command\r\n")]
        for number, (command, reply) in enumerate(cases, 1):
            os.write(self.master, command)
            if reply is None:
                # Nothing goes back: the message's event says it was taken.
                self.stream.wait_for(count=number, event="message")
            else:
                self.assertEqual(read_until(self.master, b"\r\n"), reply, command)
        self.assertEqual(program.stop(), 0)
        events = [e for e in self.stream.events() if e["event"] in ("message", "reply_sent")]
        self.assertEqual([(e["event"], e.get("rule")) for e in events[:2]],
                         [("message", "identify"), ("reply_sent", "identify")])
        # An SCPI instrument answers with text alone: never an ACK.
        self.assertNotIn("answer_sent", [e["event"] for e in self.stream.events()])
        self.assertEqual(program.error_lines(1, timeout=0), [])

    def test_modbus(self):
        program = self.run_ferrin("modbus.toml")
        request = bytes([1, 3, 0, 0, 0, 2])
        os.write(self.master, request + crc16_modbus(request).to_bytes(2, "little"))
        reply = read_for(self.master, 9)
        self.assertEqual(reply[:7], bytes([1, 3, 4, 0x04, 0xD2, 0x16, 0x2E]))
        self.assertEqual(reply[7:], crc16_modbus(reply[:7]).to_bytes(2, "little"))
        # Another function is no rule's: no answer at all, as a unit that ignores it.
        other = bytes([1, 4, 0, 0, 0, 2])
        os.write(self.master, other + crc16_modbus(other).to_bytes(2, "little"))
        self.stream.wait_for(count=2, event="message")
        self.assertEqual(read_for(self.master, 1, timeout=0.2), b"")
        self.assertEqual(program.stop(), 0)

    def test_gps(self):
        program = self.run_ferrin("gps.toml")
        for _ in range(2):
            sentence = read_until(self.master, b"\r\n", timeout=5)
            self.assertTrue(sentence.startswith(b"$GPGGA,"), sentence)
            body, checksum = sentence[1:-2].split(b"*")
            xor = 0
            for byte in body:
                xor ^= byte
            self.assertEqual(checksum, b"%02X" % xor)
        self.assertEqual(program.stop(), 0)

    def test_readme_shows_the_example(self):
        # The README's instrument is the example file, without its comments and blank lines.
        with open(os.path.join(EXAMPLES, "..", "README.md")) as f:
            readme = f.read()
        shown = readme.split("**A fake device from a profile.**", 1)[1].split("```toml\n", 1)[1]
        shown = shown.split("```", 1)[0]
        with open(os.path.join(EXAMPLES, "instrument.toml")) as f:
            example = "".join(l for l in f if l.strip() and not l.startswith("#"))
        self.assertEqual(shown, example)

    def test_check_profile(self):
        for name in ("instrument.toml", "modbus.toml", "gps.toml"):
            with self.subTest(name):
                done = subprocess.run([FERRIN, "--check-profile", os.path.join(EXAMPLES, name)],
                                      capture_output=True, env=dict(os.environ, DISPLAY=""))
                self.assertEqual((done.returncode, done.stderr), (0, b""))
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        broken = os.path.join(folder.name, "broken.toml")
        with open(broken, "w") as f:
            f.write('[[rule]]\ntext = "A"\nthen = "nowhere"\nnmae = "x"\n')
        done = subprocess.run([FERRIN, "--check-profile", broken], capture_output=True)
        self.assertEqual(done.returncode, 3)
        lines = done.stderr.decode().splitlines()
        self.assertTrue(lines and all(re.match(r"^ferrin: %s:\d+:\d+: " % re.escape(broken), l)
                                      for l in lines), lines)
        # The same mistakes end a --strict run before a port opens.
        program = Program(settings(self.ptys[0][2]) + "[Profile]\nPort 1=%s\n" % broken,
                          args=["--strict"])
        self.addCleanup(program.close)
        self.assertEqual(program.process.wait(10), 3)


class NetworkNames(unittest.TestCase):
    """Servers named by a host name. The names come from a hosts file and a name server of
    the test's own: the program runs in a mount namespace of its own, where they stand in
    for /etc/hosts, /etc/nsswitch.conf and /etc/resolv.conf."""

    def setUp(self):
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            self.skipTest("a mount namespace needs root and unshare(1)")
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.files = {name: os.path.join(folder.name, name)
                      for name in ("hosts", "nsswitch.conf", "resolv.conf")}
        self.write("hosts", "127.0.0.1 localhost\n")
        self.write("nsswitch.conf", "hosts: files\n")
        self.write("resolv.conf", "")
        self.stream = EventFile(os.path.join(folder.name, "events.jsonl"))

    def write(self, name, text):
        # In place: the namespace sees the file it was given, not a new one.
        with open(self.files[name], "w") as f:
            f.write(text)

    def run_ferrin(self, url, ini=None):
        mounts = "".join('mount --bind "%s" /etc/%s && ' % (path, name)
                         for name, path in self.files.items())
        default, args = network_ports(url, 9600)
        program = Program(ini or default, args=args + ["--events", self.stream.path],
                          prefix=["unshare", "--mount", "sh", "-c", mounts + 'exec "$@"', "sh"])
        self.addCleanup(program.close)
        return program

    def test_every_address_of_a_name_is_tried(self):
        # The name's first address is IPv6, where nothing listens; the server is on the
        # second.
        server = hostile_rfc2217.HostileServer()
        self.addCleanup(server.close)
        self.write("hosts", "::1 ferrin-server.test\n127.0.0.1 ferrin-server.test\n")
        program = self.run_ferrin("rfc2217://ferrin-server.test:%d" % server.port)
        self.stream.wait_for(event="opened")
        server.send(b"PING\r")
        server.wait(lambda s: s.data == b"\x06")
        self.assertEqual(program.stop(), 0)
        self.assertEqual(program.error_lines(1, timeout=0), [])

    def test_a_name_that_resolves_later(self):
        server = hostile_rfc2217.HostileServer()
        self.addCleanup(server.close)
        url = "rfc2217://ferrin-server.test:%d" % server.port
        program = self.run_ferrin(url)
        line = "ferrin: Can't open device COM1. (%s: Name or service not known)" % url
        self.assertEqual(program.error_lines(1), [line])
        self.write("hosts", "127.0.0.1 ferrin-server.test\n")
        self.stream.wait_for(event="opened")
        server.send(b"PING\r")
        server.wait(lambda s: s.data == b"\x06")
        self.assertEqual(program.stop(), 0)
        self.assertEqual(program.error_lines(2, timeout=0), [line])

    def test_a_name_server_that_never_answers(self):
        # The lookup waits half a minute for the name server; meanwhile Port 2 answers and a
        # stop ends the run.
        silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(silent.close)
        silent.bind(("127.0.0.77", 53))
        self.write("nsswitch.conf", "hosts: dns\n")
        self.write("resolv.conf", "nameserver 127.0.0.77\noptions timeout:30 attempts:1\n")
        master, slave, path = raw_pty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        program = self.run_ferrin(
            "rfc2217://ferrin-slow.test:7000",
            "[Devices]\nCOM2=%s\n[Comport Setting]\nport1=1\nport2=2\nBaud rate 2=3\n" % path)
        self.stream.wait_for(event="opened", port=2)
        for _ in range(3):
            os.write(master, b"HELLO\r")
            self.assertEqual(read_for(master, 1), b"\x06")
        self.assertEqual(program.stop(timeout=5), 0)


class NoWindow(TwoPtys):
    """--no-window: no display, no Qt platform plugin; the event log's lines on standard
    output behind their date and time, the rest as with the window."""

    NO_DISPLAY = {"DISPLAY": None, "WAYLAND_DISPLAY": None, "QT_QPA_PLATFORM": None}
    # The event log's line: the locale's date, the time, the text.
    LINE = re.compile(r"^\S.* \d\d:\d\d:\d\d (.*)$")

    def start(self, ini, args=()):
        program = Program(ini, env=self.NO_DISPLAY, args=["--no-window", *args])
        program.out = b""
        self.addCleanup(program.close)
        return program

    def wait_for_line(self, program, text, timeout=10.0):
        """The lines on standard output so far, without their date and time, once one of
        them is `text`; each line checked for its date and time."""
        deadline = time.monotonic() + timeout
        while True:
            lines = program.out.decode().split("\n")[:-1]
            shown = []
            for line in lines:
                match = self.LINE.match(line)
                self.assertTrue(match, line)
                shown.append(match.group(1))
            if text in shown:
                return shown
            left = deadline - time.monotonic()
            if left <= 0 or program.process.poll() is not None:
                raise AssertionError("no line %r in %r (%r)" % (text, shown, program.stderr))
            if select.select([program.process.stdout], [], [], left)[0]:
                program.out += os.read(program.process.stdout.fileno(), 65536)

    def test_the_log_on_standard_output(self):
        (m1, _, p1), (m2, _, p2) = self.ptys
        ini = settings(p1, "/dev/no-such-tty", port2=2)
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        stream = EventFile(os.path.join(folder.name, "events.jsonl"))
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=signum.name):
                program = self.start(ini, ["--events", stream.path])
                self.wait_for_line(program, "Port 1, Comm 1 Opened")
                # No platform plugin at all, not even the offscreen one.
                with open("/proc/%d/maps" % program.process.pid) as maps:
                    self.assertNotIn("/platforms/", maps.read())
                # A byte that is no UTF-8 and a control byte, as the window shows them.
                os.write(m1, b"HELLO\r" + b"caf\xe9\x1b\r")
                self.assertEqual(read_for(m1, 2), b"\x06\x06")
                self.wait_for_line(program, "caf\u00e9<ESC>")
                stream.wait_for(2, event="answer_sent", port=1)
                self.assertEqual(program.stop(signum), 0, program.stderr.decode())
                program.out += program.process_stdout
                shown = self.wait_for_line(program, "Port 1, Com1 Closed", timeout=0)
                self.assertEqual(shown, ["Port 1, Comm 1 Opened", "HELLO",
                                         "Port 1, Message acknowledged", "caf\u00e9<ESC>",
                                         "Port 1, Message acknowledged", "Port 1, Com1 Closed"])
                # The log file as with the window: the lines without their date and time, the
                # message's own bytes.
                self.assertEqual(program.log_text().replace("caf\xe9\x1b", "caf\u00e9<ESC>")
                                 .splitlines(), shown)
                # An error is one line on standard error; no box holds anything up.
                errors = program.error_lines(1, timeout=0)
                self.assertEqual(len(errors), 1, errors)
                self.assertIn("/dev/no-such-tty", errors[0])

    def test_settings_mistakes_and_strict(self):
        ini = settings(self.ptys[0][2]).replace("Baud rate 1=3", "Baud rate 1=9")
        for strict in (False, True):
            with self.subTest(strict=strict):
                program = self.start(ini, ["--strict"] if strict else [])
                mistake = program.error_lines(1)
                self.assertEqual(len(mistake), 1)
                self.assertIn("Baud rate 1=9: out of range", mistake[0])
                if strict:
                    self.assertEqual(program.process.wait(timeout=10), 3)
                    program.stop()
                    self.assertEqual(program.process_stdout, b"")
                else:
                    self.wait_for_line(program, "Port 1, Comm 1 Opened")
                    self.assertEqual(program.stop(), 0)

    def test_ports_from_the_command_line(self):
        master, _, path = self.ptys[0]
        # No ports in the file: the command line gives Port 1 its device and rate.
        program = self.start("[Event Log]\nFile=events.log\n",
                             ["--port1", path, "--rate1", "2400"])
        self.wait_for_line(program, "Port 1, Comm 1 Opened")
        self.assertEqual(termios.tcgetattr(master)[5], termios.B2400)
        os.write(master, b"FROM THE LINE\r")
        self.assertEqual(read_for(master, 1), b"\x06")
        self.wait_for_line(program, "Port 1, Message acknowledged")
        self.assertEqual(program.stop(), 0)

    def test_poll_seconds(self):
        # A poll in seconds, with or without the window: after a message the count starts
        # one below, and then the poll goes out.
        master, _, path = self.ptys[0]
        for window in (False, True):
            with self.subTest(window=window):
                args = ["--poll-seconds", "2"]
                if window:
                    program = Program(settings(path), args=args)
                    self.addCleanup(program.close)
                    program.wait_for_log("Port 1, Comm 1 Opened")
                else:
                    program = self.start(settings(path), args)
                    self.wait_for_line(program, "Port 1, Comm 1 Opened")
                os.write(master, b"HELLO\r")
                self.assertEqual(read_for(master, 1), b"\x06")
                self.assertEqual(read_for(master, 1, timeout=10), b"S")
                if not window:
                    self.wait_for_line(program, "Poll Timer 1 expired, send poll string")
                self.assertEqual(program.stop(), 0)

    def test_bad_options(self):
        cases = [
            (["--poll-seconds", "0"], "--poll-seconds 0 is not a whole number from 1 to 3600"),
            (["--poll-seconds", "3601"], "--poll-seconds 3601 is not"),
            (["--poll-seconds", "5s"], "--poll-seconds 5s is not"),
            (["--poll-seconds", "5", "--poll-seconds", "6"], "--poll-seconds given more than once"),
            (["--no-window", "-platform", "offscreen"], "'-platform' is for the window"),
            (["--no-window", "--events", "-"], "--events - with --no-window"),
        ]
        env = {k: v for k, v in os.environ.items() if k not in self.NO_DISPLAY}
        for args, said in cases:
            with self.subTest(args=args):
                done = subprocess.run([FERRIN, *args], env=env, capture_output=True, text=True,
                                      timeout=30)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stdout, "")
                self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                self.assertIn(said, done.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
