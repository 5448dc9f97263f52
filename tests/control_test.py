#!/usr/bin/python3
"""The control channel of the real program: a Unix socket, JSON Lines both ways, driven
as a test job drives it, with the program's ports on pseudo-terminals.

    FERRIN=build/ferrin tests/control_test.py [Control.test_...]
"""
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from program_test import (EventFile, NOBODY, Program, Ser2net, TwoPtys, lock_files, read_for,
                          settings)

INSTRUMENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples",
                          "instrument.toml")


class Client:
    """One connection to the control channel. Replies are told from event records by their
    "ok"; the records that come meanwhile are kept in `events`."""

    def __init__(self, path, timeout=10.0):
        self.socket = socket.socket(socket.AF_UNIX)
        self.socket.settimeout(timeout)
        try:
            self.socket.connect(path)
        except OSError:
            self.socket.close()
            raise
        self.buffer = b""
        self.events = []

    def line(self):
        while b"\n" not in self.buffer:
            chunk = self.socket.recv(65536)
            if not chunk:
                raise EOFError("the program closed the connection")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def send(self, request):
        self.socket.sendall((request if isinstance(request, bytes)
                             else json.dumps(request).encode()) + b"\n")

    def reply(self):
        while True:
            record = self.line()
            if "ok" in record:
                return record
            self.events.append(record)

    def request(self, request):
        self.send(request)
        return self.reply()

    def ok(self, request):
        reply = self.request(request)
        if not reply["ok"]:
            raise AssertionError("%r refused: %r" % (request, reply))
        return reply

    def event(self, **fields):
        """The next event record with these fields, among those subscribed to."""
        while True:
            for e in self.events:
                if all(e.get(k) == v for k, v in fields.items()):
                    self.events.remove(e)
                    return e
            self.events.append(self.line())

    def armed(self):
        """Requests are taken in order: once a later one is answered, a wait sent before it
        is in place."""
        self.ok({"op": "state", "id": "armed"})

    def close(self):
        self.socket.close()


class Run:
    """The program on the two ptys with --control and --events in a folder of its own."""

    def __init__(self, ptys, ini=None, args=(), user=None):
        self.folder = tempfile.TemporaryDirectory(prefix="ferrin-control.")
        os.chmod(self.folder.name, 0o755)
        if user is not None:
            os.chown(self.folder.name, user, user)
        self.path = os.path.join(self.folder.name, "control")
        self.stream = EventFile(os.path.join(self.folder.name, "events.jsonl"))
        (_, _, p1), (_, _, p2) = ptys
        self.program = Program(ini if ini is not None else settings(p1, p2, port2=2),
                               user=user, args=["--control", self.path, "--events",
                                                self.stream.path] + list(args))
        deadline = time.monotonic() + 10
        while not os.path.exists(self.path):
            if self.program.process.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("no control socket: %r" % self.program.error_lines(1, 1))
            time.sleep(0.02)
        self.clients = []

    def client(self):
        client = Client(self.path)
        self.clients.append(client)
        return client

    def close(self):
        for client in self.clients:
            client.close()
        self.program.close()
        for stream in (self.program.process.stdout, self.program.process.stderr):
            if stream:
                stream.close()
        self.folder.cleanup()


class Control(TwoPtys):
    """--control PATH: every op on the real program, its error replies, its clients and its
    socket."""

    # What the run is started with besides.
    RUN = []

    def run_program(self, args=(), **kwargs):
        run = Run(self.ptys, args=self.RUN + list(args), **kwargs)
        self.addCleanup(run.close)
        return run

    def master(self, port):
        return self.ptys[port - 1][0]

    def test_send(self):
        run = self.run_program()
        c = run.client()
        run.stream.wait_for(event="opened", port=2)
        for port, request, wire in [(1, {"text": "HI\r"}, b"HI\r"),
                                    (2, {"hex": "0006ff"}, b"\x00\x06\xff"),
                                    (1, {"text": "Grüße"}, "Grüße".encode())]:
            reply = c.ok(dict(request, op="send", port=port, id=[port]))
            self.assertEqual(reply, {"id": [port], "ok": True, "result": "sent",
                                     "bytes": len(wire)})
            self.assertEqual(read_for(self.master(port), len(wire)), wire)
        # Held by the peer's XOFF: waiting, then sent once the peer lets it go.
        c.ok({"op": "subscribe"})
        os.write(self.master(1), b"\x13")
        # The XOFF is the program's to read first: a message behind it says it has been.
        c.send({"op": "wait", "match": {"event": "message", "port": 1}})
        c.armed()
        os.write(self.master(1), b"HOLD\r")
        c.reply()
        self.assertEqual(c.ok({"op": "send", "port": 1, "text": "LATE"})["result"], "waiting")
        c.event(event="bytes_waiting", port=1, text="LATE")
        os.write(self.master(1), b"\x11")
        c.event(event="bytes_sent", port=1, text="LATE")
        self.assertEqual(read_for(self.master(1), 5), b"\x06LATE")
        # Held again, and the port closes first: not sent.
        os.write(self.master(1), b"\x13")
        c.send({"op": "wait", "match": {"event": "message", "port": 1}})
        c.armed()
        os.write(self.master(1), b"HOLD\r")
        c.reply()
        self.assertEqual(c.ok({"op": "send", "port": 1, "text": "NEVER"})["result"], "waiting")
        c.ok({"op": "shutdown"})
        c.event(event="bytes_not_sent", port=1, text="NEVER")
        run.program.wait_for_log('Port 1, Bytes not sent: "NEVER"')
        log = run.program.log_text()
        self.assertIn('Port 1, Sent "HI\r"', log)
        self.assertIn("Port 1, Bytes waiting for the peer's XON: \"LATE\"", log)
        self.assertEqual(run.program.stop(), 0)
        names = [(e["event"], e.get("hex")) for e in run.stream.events()
                 if e["event"].startswith("bytes")]
        self.assertEqual(names, [("bytes_sent", "48490d"), ("bytes_sent", "0006ff"),
                                 ("bytes_sent", None), ("bytes_waiting", None),
                                 ("bytes_sent", None), ("bytes_waiting", None),
                                 ("bytes_not_sent", None)])

    def test_wait_and_subscribe(self):
        run = self.run_program()
        a, b = run.client(), run.client()
        run.stream.wait_for(event="opened", port=2)
        a.ok({"op": "subscribe", "id": "s"})
        b.send({"op": "wait", "id": 7, "match": {"event": "message", "port": 2}})
        b.armed()
        os.write(self.master(1), b"ONE\r")
        os.write(self.master(2), b"TWO\r")
        reply = b.reply()
        self.assertEqual((reply["id"], reply["ok"]), (7, True))
        self.assertEqual({k: v for k, v in reply["event"].items() if k != "time"},
                         {"event": "message", "port": 2, "text": "TWO"})
        # The subscriber hears every record, the other client none.
        a.event(event="message", port=1, text="ONE")
        a.event(event="answer_sent", port=2, answer="ACK")
        self.assertEqual(b.events, [])
        # An event before the wait does not answer it; the timeout does.
        self.assertEqual(b.request({"op": "wait", "match": {"event": "message", "port": 2},
                                    "timeout_ms": 50}),
                         {"id": None, "ok": False, "error": "no matching event within the timeout"})
        # Both clients' requests go on side by side.
        self.assertTrue(a.ok({"op": "state"})["ports"])
        self.assertTrue(b.ok({"op": "state"})["ports"])

    def test_a_client_that_ends_its_input(self):
        # As `echo REQUEST | socat - UNIX-CONNECT:PATH` does: the requests, then the end of
        # its input. It still gets every reply, a wait's when its event comes, then the end.
        run = self.run_program()
        run.stream.wait_for(event="opened", port=2)
        c = run.client()
        c.send(b'{"op":"wait","match":{"event":"message","port":1},"id":1}\n{"op":"state","id":2}')
        c.socket.shutdown(socket.SHUT_WR)
        self.assertEqual(c.reply()["id"], 2)
        os.write(self.master(1), b"LAST\r")
        self.assertEqual(c.reply()["event"]["text"], "LAST")
        self.assertEqual(c.socket.recv(100), b"")

    def test_unplug_and_plug(self):
        run = self.run_program()
        c = run.client()
        run.stream.wait_for(event="opened", port=2)
        c.ok({"op": "subscribe"})
        for port in (1, 2):
            self.assertEqual(c.ok({"op": "unplug", "port": port})["status"], "lost")
            c.event(event="lost", port=port)
            c.event(event="closed", port=port)
            state = c.ok({"op": "state"})["ports"][port - 1]
            self.assertEqual((state["status"], state["unplugged"]), ("lost", True))
            self.assertEqual(c.request({"op": "unplug", "port": port})["error"],
                             "port %d is unplugged already" % port)
            self.assertEqual(c.ok({"op": "plug", "port": port})["status"], "open")
            c.event(event="opened", port=port)
            c.event(event="back", port=port)
            os.write(self.master(port), b"AFTER\r")
            self.assertEqual(read_for(self.master(port), 1), b"\x06")
        self.assertEqual(c.request({"op": "plug", "port": 1})["error"], "port 1 is not unplugged")
        # The window's lines are those of a device that went and came back.
        log = run.program.log_text()
        self.assertIn("Port 1, Com1 Closed\nPort 1, Comm 1 Opened", log)
        self.assertIn("Port 2, Comm 2 Closed\nPort 2, Comm 2 Opened", log)
        self.assertTrue(any("COM1 unplugged on request" in l for l in run.program.error_lines(2)))

    def test_unplug_a_network_port(self):
        program = shutil.which("ser2net", path=os.environ.get("PATH", "") + ":/usr/sbin")
        if not program:
            self.skipTest("ser2net is not installed (scripts/setup.sh ser2net installs it)")
        master, _, device = self.ptys[0]
        server = Ser2net(program, device)
        self.addCleanup(server.close)
        server.start()
        ini = "[Comport Setting]\nport1=1\nport2=0\n[Event Log]\nFile=events.log\n"
        run = self.run_program(ini=ini, args=["--port1", server.socket, "--rate1", "9600"])
        c = run.client()
        run.stream.wait_for(event="opened", port=1)
        c.ok({"op": "subscribe"})
        self.assertEqual(c.ok({"op": "unplug", "port": 1})["status"], "lost")
        c.event(event="lost", port=1)
        c.ok({"op": "plug", "port": 1})
        c.event(event="back", port=1)
        os.write(master, b"AGAIN\r")
        self.assertEqual(read_for(master, 1), b"\x06")

    def test_answer_rules_and_countdown(self):
        run = self.run_program()
        c = run.client()
        run.stream.wait_for(event="opened", port=2)
        m1 = self.master(1)
        os.write(m1, b"BEFORE\r")
        self.assertEqual(read_for(m1, 1), b"\x06")
        self.assertEqual(c.ok({"op": "answer", "port": 1, "nak_every": 2})["rules"],
                         {"nak_every": 2, "drop_every": 0, "delay_ms": 0})
        # Counted from the change: the second message from here is the one NAKed.
        for expected in (b"\x06", b"\x15", b"\x06"):
            os.write(m1, b"M\r")
            self.assertEqual(read_for(m1, 1), expected)
        c.ok({"op": "answer", "port": 1, "nak_every": 0, "drop_every": 1})
        c.send({"op": "wait", "match": {"event": "message", "port": 1}})
        c.armed()
        os.write(m1, b"DROPPED\r")
        c.reply()
        c.ok({"op": "answer", "port": 1, "drop_every": 0})
        os.write(m1, b"KEPT\r")
        self.assertEqual(read_for(m1, 1), b"\x06")
        # An answer held back goes before those of later messages, whatever the rules are by
        # then.
        c.ok({"op": "answer", "port": 1, "nak_every": 1, "delay_ms": 2000})
        c.send({"op": "wait", "match": {"event": "message", "port": 1, "text": "HELD"}})
        c.armed()
        os.write(m1, b"HELD\r")
        c.reply()
        c.ok({"op": "answer", "port": 1, "nak_every": 0, "delay_ms": 0})
        os.write(m1, b"AFTER\r")
        self.assertEqual(read_for(m1, 2, timeout=10), b"\x15\x06")
        self.assertEqual(c.ok({"op": "countdown", "port": 1, "count": 30})["countdown"], 30)
        # A tick may come between the two requests.
        self.assertIn(c.ok({"op": "state"})["ports"][0]["countdown"], range(25, 31))
        c.ok({"op": "subscribe"})
        self.assertEqual(c.ok({"op": "countdown", "port": 1, "expire": True})["countdown"], 59)
        c.event(event="expired", port=1)
        c.event(event="poll_sent", port=1)
        self.assertEqual(read_for(m1, 1), b"S")
        counts = c.ok({"op": "state"})["ports"][0]["counts"]
        self.assertEqual(counts, {"messages": 8, "answers": 7, "polls": 1, "replies": 0,
                                  "sends": 0, "acks_received": 0, "naks_received": 0,
                                  "polls_received": 0})
        self.assertIn("Poll Timer 1 expired, send poll string", run.program.log_text())

    def test_profile(self):
        run = self.run_program()
        c = run.client()
        run.stream.wait_for(event="opened", port=2)
        m1 = self.master(1)
        self.assertEqual(c.ok({"op": "profile", "port": 1, "file": INSTRUMENT})["profile"],
                         INSTRUMENT)
        os.write(m1, b"VOLT?\n")
        self.assertEqual(read_for(m1, 7), b"0.000\r\n")
        self.assertEqual(c.ok({"op": "profile", "port": 1, "set": {"volt": 2.5}})["properties"],
                         {"volt": 2.5})
        os.write(m1, b"VOLT?\n")
        self.assertEqual(read_for(m1, 7), b"2.500\r\n")
        state = c.ok({"op": "state"})["ports"][0]
        self.assertEqual((state["profile"], state["properties"], state["counts"]["replies"]),
                         (INSTRUMENT, {"volt": 2.5}, 2))
        for bad, error in [({"set": {"amps": 1}}, 'the profile has no property "amps"'),
                           ({"set": {"volt": "high"}}, '"volt" takes a number')]:
            self.assertEqual(c.request(dict(bad, op="profile", port=1))["error"], error)
        self.assertEqual(c.ok({"op": "profile", "port": 1, "file": None})["profile"], None)
        os.write(m1, b"VOLT?\r")
        self.assertEqual(read_for(m1, 1), b"\x06")
        self.assertEqual(c.request({"op": "profile", "port": 2, "set": {"volt": 1}})["error"],
                         "port 2 plays no profile now")
        broken = os.path.join(run.folder.name, "broken.toml")
        with open(broken, "w") as f:
            f.write("[frame\n")
        self.assertFalse(c.request({"op": "profile", "port": 2, "file": broken})["ok"])
        self.assertIsNone(c.ok({"op": "state"})["ports"][1]["profile"])

    def test_state_restart_shutdown_quit(self):
        run = self.run_program()
        c = run.client()
        run.stream.wait_for(event="opened", port=2)
        ports = c.ok({"op": "state", "id": {"any": ["json"]}})
        self.assertEqual(ports["id"], {"any": ["json"]})
        for n, state in enumerate(ports["ports"], 1):
            self.assertEqual({k: state[k] for k in ("port", "selection", "com", "rate", "device",
                                                    "status", "unplugged", "profile")},
                             {"port": n, "selection": n, "com": "COM%d" % n, "rate": 9600,
                              "device": self.ptys[n - 1][2], "status": "open",
                              "unplugged": False, "profile": None})
            # Counting down from 60 since the port opened.
            self.assertIn(state["countdown"], range(50, 61))
        c.ok({"op": "subscribe"})
        c.ok({"op": "shutdown"})
        c.event(event="closed", port=1)
        c.event(event="closed", port=2)
        self.assertEqual([p["status"] for p in c.ok({"op": "state"})["ports"]],
                         ["closed", "closed"])
        self.assertEqual(c.request({"op": "send", "port": 1, "text": "X"})["error"],
                         "port 1 is not open")
        c.ok({"op": "restart"})
        c.event(event="opened", port=1)
        c.event(event="opened", port=2)
        self.assertEqual(c.ok({"op": "quit", "id": "bye"}), {"id": "bye", "ok": True})
        self.assertEqual(run.program.process.wait(10), 0)
        self.assertFalse(os.path.exists(run.path))

    def test_bad_requests(self):
        run = self.run_program()
        c = run.client()
        run.stream.wait_for(event="opened", port=2)
        before = c.ok({"op": "state"})
        # A line that is no request object has no id to echo; every other reply echoes it.
        for line, error in [(b"not json", "not JSON: illegal value at byte 1"),
                            (b"[1, 2]", "a request is one JSON object"),
                            (b'{"op": 5}', '"op" must be a string')]:
            with self.subTest(line=line):
                self.assertEqual(c.request(line), {"id": None, "ok": False, "error": error})
        for request, error in [
                ({}, 'no "op"'),
                ({"op": "jump"}, 'unknown op "jump"'),
                ({"op": "state", "port": 1}, 'state takes no field "port"'),
                ({"op": "send", "port": 1, "text": "x", "speed": 1}, 'send takes no field "speed"'),
                ({"op": "send", "text": "x"}, 'send needs "port" (1 or 2)'),
                ({"op": "send", "port": 3, "text": "x"}, '"port" must be 1 or 2'),
                ({"op": "send", "port": "1", "text": "x"}, '"port" must be 1 or 2'),
                ({"op": "send", "port": 1.5, "text": "x"}, '"port" must be 1 or 2'),
                ({"op": "send", "port": 1}, 'send needs exactly one of "text" or "hex"'),
                ({"op": "send", "port": 1, "text": "a", "hex": "41"},
                 'send needs exactly one of "text" or "hex"'),
                ({"op": "send", "port": 1, "hex": "4"}, '"hex" must be a string of hex digit pairs'),
                ({"op": "send", "port": 1, "hex": "zz"}, '"hex" must be a string of hex digit pairs'),
                ({"op": "send", "port": 1, "text": 5}, '"text" must be a string'),
                ({"op": "send", "port": 1, "text": ""}, "nothing to send"),
                ({"op": "answer", "port": 1},
                 'answer needs "nak_every" or "drop_every" or "delay_ms"'),
                ({"op": "answer", "port": 1, "nak_every": -1},
                 '"nak_every" must be a whole number from 0'),
                ({"op": "profile", "port": 1}, 'profile needs exactly one of "file" or "set"'),
                ({"op": "profile", "port": 1, "file": 3}, '"file" must be a file\'s path or null'),
                ({"op": "profile", "port": 1, "set": []}, '"set" must be an object'),
                ({"op": "countdown", "port": 1, "expire": False}, '"expire" can only be true'),
                ({"op": "countdown", "port": 1, "count": 3601}, '"count" must be from 0 to 3600'),
                ({"op": "wait"}, 'wait needs "match"'),
                ({"op": "wait", "match": {}, "timeout_ms": "soon"},
                 '"timeout_ms" must be a whole number from 0'),
                ({"op": "plug", "port": 2}, "port 2 is not unplugged")]:
            with self.subTest(request=request):
                self.assertEqual(c.request(dict(request, id=["r", 1])),
                                 {"id": ["r", 1], "ok": False, "error": error})
        # A line too long is refused once, the rest of it skipped; the next is taken.
        c.send(b'{"op": "send", "port": 1, "text": "' + b"x" * 70000 + b'"}')
        self.assertEqual(c.reply()["error"],
                         "request longer than 65536 bytes; the rest of it is skipped")
        self.assertTrue(c.ok({"op": "state"})["ok"])
        # Nothing of it touched the link.
        after = c.ok({"op": "state"})
        # The countdowns tick on meanwhile.
        for state in (before, after):
            for port in state["ports"]:
                del port["countdown"]
        self.assertEqual(after, before)
        os.write(self.master(1), b"STILL\r")
        self.assertEqual(read_for(self.master(1), 1), b"\x06")
        self.assertEqual([e for e in run.stream.events() if e["event"].startswith("bytes")], [])

    def test_a_client_that_stops_reading_is_dropped(self):
        run = self.run_program()
        reader, idle = run.client(), run.client()
        run.stream.wait_for(event="opened", port=2)
        idle.socket.setblocking(False)
        request = b'{"op": "state"}\n' * 1000
        # It sends and never reads: its replies pile up past the bound.
        sent = 0
        dropped = False
        deadline = time.monotonic() + 30
        while not dropped and time.monotonic() < deadline:
            try:
                sent += idle.socket.send(request)
            except BlockingIOError:
                select.select([], [idle.socket], [], 0.1)
            except (BrokenPipeError, ConnectionResetError):
                dropped = True
        self.assertTrue(dropped)
        run.stream.wait_for(event="notice")
        notices = [e["notice"] for e in run.stream.events() if e["event"] == "notice"]
        self.assertEqual(len(notices), 1)
        self.assertRegex(notices[0], r"^Control channel: a client dropped: it read nothing "
                                     r"while \d+ bytes waited for it\.$")
        self.assertIn("ferrin: " + notices[0], run.program.error_lines(1))
        # The others are served on.
        self.assertTrue(reader.ok({"op": "state"})["ports"])
        os.write(self.master(1), b"ON\r")
        self.assertEqual(read_for(self.master(1), 1), b"\x06")

    def test_another_users_connection_is_refused(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run as another user")
        # The program runs as nobody; root passes the socket's mode, its credentials do not.
        run = Run(self.ptys, ini="", user=NOBODY, args=self.RUN)
        self.addCleanup(run.close)
        self.assertEqual(os.stat(run.path).st_mode & 0o777, 0o600)
        for attempt in range(2):
            s = socket.socket(socket.AF_UNIX)
            s.settimeout(10)
            s.connect(run.path)
            s.sendall(b'{"op": "quit"}\n')
            try:
                self.assertEqual(s.recv(100), b"")
            except ConnectionResetError:
                pass
            s.close()
        lines = run.program.error_lines(1)
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r"^ferrin: Control channel: a connection of user 0 "
                                   r"\(process \d+\) refused, only this user's are taken\.$")
        # And a user other than root meets the socket's mode first.
        me = subprocess.run(["setpriv", "--reuid=%d" % (NOBODY - 1), "--regid=%d" % (NOBODY - 1),
                             "--clear-groups", sys.executable, "-c",
                             "import socket; socket.socket(socket.AF_UNIX).connect(%r)" % run.path],
                            capture_output=True, text=True)
        self.assertIn("PermissionError", me.stderr)
        self.assertIsNone(run.program.process.poll())

    def test_the_socket_path(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        p1 = self.ptys[0][2]

        def start(path):
            return subprocess.run([os.environ.get("FERRIN", "build/ferrin")] +
                                  (self.RUN or ["-platform", "offscreen"]) +
                                  ["--port1", p1, "--control", path],
                                  capture_output=True, text=True, timeout=30,
                                  env=dict(os.environ, XDG_CONFIG_HOME=folder.name))

        live = socket.socket(socket.AF_UNIX)
        live.bind(os.path.join(folder.name, "live"))
        live.listen(1)
        self.addCleanup(live.close)
        with open(os.path.join(folder.name, "file"), "w") as f:
            f.write("keep me")
        os.mkdir(os.path.join(folder.name, "folder"))
        for name, why in [("file", "something that is no socket is there"),
                          ("folder", "something that is no socket is there"),
                          ("live", "another program listens there"),
                          ("none/control", "No such file or directory")]:
            with self.subTest(name=name):
                path = os.path.join(folder.name, name)
                done = start(path)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stderr.splitlines(),
                                 ["ferrin: Cannot make control socket %s: %s" % (path, why)])
                self.assertEqual(lock_files(p1), [])
        with open(os.path.join(folder.name, "file")) as f:
            self.assertEqual(f.read(), "keep me")
        self.assertTrue(os.path.isdir(os.path.join(folder.name, "folder")))
        # A socket that nobody listens on any more is replaced; each way of ending the run
        # takes the socket away.
        stale = os.path.join(folder.name, "stale")
        for ending in [signal.SIGTERM, signal.SIGINT, signal.SIGHUP, "quit"]:
            with self.subTest(ending=ending):
                old = socket.socket(socket.AF_UNIX)
                old.bind(stale)
                old.close()
                program = Program(settings(p1), args=self.RUN + ["--control", stale])
                try:
                    deadline = time.monotonic() + 10
                    client = None
                    while client is None and time.monotonic() < deadline:
                        try:
                            client = Client(stale)
                        except (ConnectionRefusedError, FileNotFoundError):
                            time.sleep(0.02)
                    self.assertTrue(client.ok({"op": "state"})["ports"])
                    if ending == "quit":
                        client.ok({"op": "quit"})
                        self.assertEqual(program.process.wait(10), 0)
                    else:
                        self.assertEqual(program.stop(ending), 0)
                    client.close()
                    self.assertFalse(os.path.exists(stale))
                finally:
                    program.close()
                    for stream in (program.process.stdout, program.process.stderr):
                        stream.close()


class ControlWithoutWindow(Control):
    """The same, on a run without a window: the control channel drives the same session."""

    RUN = ["--no-window"]


if __name__ == "__main__":
    unittest.main()
