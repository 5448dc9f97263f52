"""An RFC 2217 server of the tests' own, for what real servers seldom do: it sends every
byte in a TCP segment of its own, refuses the serial-server option, leaves requests
unanswered, sets other values than asked, offers options nobody asked for, and sends
line-state and flow-control notices when the test says, resets or drops connections, stops
reading and floods. One client at a time, on the loopback."""
import socket
import struct
import threading
import time

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, SUPPRESS_GO_AHEAD, COM_PORT = 0, 3, 44
VERBS = {DONT: "DONT", DO: "DO", WONT: "WONT", WILL: "WILL"}
SET_BAUDRATE, SET_CONTROL, PURGE_DATA = 1, 5, 12
NOTIFY_LINESTATE, FLOWCONTROL_SUSPEND, FLOWCONTROL_RESUME = 106, 108, 109
LINESTATE_BREAK = 0x10


def escaped(data):
    return data.replace(b"\xff", b"\xff\xff")


def command(number, value=b""):
    """A serial-server command as the server sends it (its numbers are the client's + 100)."""
    return bytes([IAC, SB, COM_PORT, number]) + escaped(value) + bytes([IAC, SE])


class HostileServer:
    """Listens on a free loopback port. refuse: the verb that answers the client's WILL
    COM-PORT-OPTION (DO by default); answers: a value to answer a command number with instead
    of the one asked; unanswered: command numbers never answered; offers: bytes sent first,
    before anything else; stale: bytes it held from before, sent as the purge is asked for,
    before its answer; stale_together: those bytes and the answer in one segment; split: each
    byte goes in a segment of its own; resets: how many connections get their negotiation's
    answers all at once followed by a reset, so that the client meets the reset as it sends
    its settings; drop: every connection is closed as soon as it is accepted; rcvbuf: the
    receive buffer of each connection, in bytes (the system's least when small)."""

    def __init__(self, refuse=None, answers=None, unanswered=(), offers=b"", stale=b"",
                 split=False, stale_together=False, resets=0, drop=False, rcvbuf=None):
        self.refuse = refuse
        self.answers = answers or {}
        self.unanswered = set(unanswered)
        self.offers = offers
        self.stale = stale
        self.split = split
        self.stale_together = stale_together
        self.resets = resets
        self.drop = drop
        # Negotiation answers held back for a connection that is to be reset.
        self.held_answers = b""
        # Connections accepted so far.
        self.connections = 0
        # Set: the connection is read; clear: what the client sends waits in the system.
        self.reading = threading.Event()
        self.reading.set()
        # Connections that the client ended.
        self.ended = 0
        self.resetting = False
        self.flooded = 0
        self.flood_done = False
        # What the client sent: its data, its negotiation as ("WILL", option), and its
        # serial-server commands as (number, value).
        self.data = b""
        self.verbs = []
        self.commands = []
        self.changed = threading.Condition()
        self.conn = None
        self.send_lock = threading.Lock()
        self.listener = socket.socket()
        if rcvbuf is not None:
            # Taken by each connection accepted.
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.url = "rfc2217://127.0.0.1:%d" % self.port
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def close(self):
        self.listener.close()
        if self.conn is not None:
            self.conn.close()

    def send(self, raw):
        """Bytes as they go on the wire: data must be escaped() already. Nothing goes to a
        client that has left."""
        with self.send_lock:
            try:
                if self.split:
                    for i in range(len(raw)):
                        self.conn.sendall(raw[i:i + 1])
                        time.sleep(0.002)
                else:
                    self.conn.sendall(raw)
            except OSError:
                pass

    def reset(self, raw=b""):
        """Sends `raw` and resets the connection at once: the client reads `raw`, then finds
        the connection gone when it writes."""
        with self.send_lock:
            try:
                self.conn.sendall(raw)
                self.conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                # A read under way on another thread holds the socket, and with it the reset,
                # until it returns: this ends it first.
                self.resetting = True
                self.conn.shutdown(socket.SHUT_RD)
                self.conn.close()
            except OSError:
                pass

    def half_close(self):
        """The server sends nothing more; the client is told at once (its read ends)."""
        self.conn.shutdown(socket.SHUT_WR)

    def flood(self, raw, total):
        """Sends `raw` again and again, `total` bytes in all, from a thread of its own; the
        count sent so far is `flooded`, and `flood_done` says when all went."""
        def run():
            chunk = raw * max(1, 65536 // len(raw))
            conn = self.conn
            try:
                while self.flooded < total:
                    conn.sendall(chunk)
                    self.flooded += len(chunk)
            except OSError:
                return
            self.flood_done = True
        threading.Thread(target=run, daemon=True).start()

    def wait(self, predicate, timeout=10.0):
        """Waits until predicate(self) holds; raises if it never does."""
        with self.changed:
            if not self.changed.wait_for(lambda: predicate(self), timeout):
                raise AssertionError("the server never saw it: data %r, verbs %r, commands %r"
                                     % (self.data, self.verbs, self.commands))

    def _serve(self):
        # A client that comes again (a refused one tries every second) is served alike.
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self.changed:
                self.connections += 1
                self.changed.notify_all()
            if self.drop:
                conn.close()
                continue
            with self.send_lock:
                if self.conn is not None:
                    self.conn.close()
                self.conn = conn
            if self.offers:
                self.send(self.offers)
            self._receive(conn)

    def _receive(self, conn):
        state, verb, sub = "data", 0, b""
        while True:
            self.reading.wait()
            try:
                chunk = conn.recv(4096)
            except OSError:
                return
            if not chunk:
                with self.changed:
                    if not self.resetting:
                        self.ended += 1
                    self.resetting = False
                    self.changed.notify_all()
                return
            for byte in chunk:
                if state == "data":
                    if byte == IAC:
                        state = "iac"
                    else:
                        self._record(data=bytes([byte]))
                elif state == "iac":
                    if byte == IAC:
                        self._record(data=b"\xff")
                        state = "data"
                    elif byte == SB:
                        state, sub = "sb", b""
                    elif byte in VERBS:
                        state, verb = "verb", byte
                    else:
                        state = "data"
                elif state == "verb":
                    self._negotiate(verb, byte)
                    state = "data"
                elif state == "sb":
                    if byte == IAC:
                        state = "sb-iac"
                    else:
                        sub += bytes([byte])
                elif state == "sb-iac":
                    if byte == IAC:
                        sub += b"\xff"
                        state = "sb"
                    else:
                        self._subnegotiation(sub)
                        state = "data"
            if self.held_answers:
                # The client's requests came in one segment: all its answers go in one too,
                # and the reset right behind them.
                held, self.held_answers = self.held_answers, b""
                self.resets -= 1
                self.reset(held)
                return

    def _record(self, data=b"", verb=None, command=None):
        with self.changed:
            self.data += data
            if verb:
                self.verbs.append(verb)
            if command:
                self.commands.append(command)
            self.changed.notify_all()

    def _negotiate(self, verb, option):
        self._record(verb=(VERBS[verb], option))
        answer = None
        if (verb, option) == (WILL, COM_PORT):
            answer = self.refuse or DO
        elif (verb, option) == (WILL, BINARY):
            answer = DO
        elif verb == DO and option in (BINARY, SUPPRESS_GO_AHEAD):
            answer = WILL
        if answer is not None:
            if self.resets > 0:
                self.held_answers += bytes([IAC, answer, option])
            else:
                self.send(bytes([IAC, answer, option]))

    def _subnegotiation(self, sub):
        if len(sub) < 2 or sub[0] != COM_PORT:
            return
        number, value = sub[1], sub[2:]
        self._record(command=(number, value))
        answer = b"" if number in self.unanswered else command(
            number + 100, self.answers.get(number, value))
        if number == PURGE_DATA:
            if self.stale_together:
                answer = self.stale + answer
            else:
                self.send(self.stale)
        if answer:
            self.send(answer)
