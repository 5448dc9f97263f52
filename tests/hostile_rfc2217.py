"""An RFC 2217 server of the tests' own, for what real servers seldom do: it sends every
byte in a TCP segment of its own, refuses the serial-server option, leaves requests
unanswered, sets other values than asked, offers options nobody asked for, and sends
line-state and flow-control notices when the test says. One client, on the loopback."""
import socket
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
    before its answer; split: each byte goes in a segment of its own."""

    def __init__(self, refuse=None, answers=None, unanswered=(), offers=b"", stale=b"",
                 split=False):
        self.refuse = refuse
        self.answers = answers or {}
        self.unanswered = set(unanswered)
        self.offers = offers
        self.stale = stale
        self.split = split
        # What the client sent: its data, its negotiation as ("WILL", option), and its
        # serial-server commands as (number, value).
        self.data = b""
        self.verbs = []
        self.commands = []
        self.changed = threading.Condition()
        self.conn = None
        self.send_lock = threading.Lock()
        self.listener = socket.socket()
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
            try:
                chunk = conn.recv(4096)
            except OSError:
                return
            if not chunk:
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
            self.send(bytes([IAC, answer, option]))

    def _subnegotiation(self, sub):
        if len(sub) < 2 or sub[0] != COM_PORT:
            return
        number, value = sub[1], sub[2:]
        self._record(command=(number, value))
        if number == PURGE_DATA:
            self.send(self.stale)
        if number not in self.unanswered:
            self.send(command(number + 100, self.answers.get(number, value)))
