#!/usr/bin/python3
"""The Windows program under Wine reaches a serial server on this machine's loopback: ser2net
serves one end of a pseudo-terminal pair over RFC 2217, the program's COM1 is that server's
port, and the test plays the device on the other end. Given a profile, the program plays
the instrument of examples/instrument.toml instead, and the test is its host. Given
"record", the program records its traffic (--record), and the record is read back against
the bytes the test sent and got.

    wine_network.py FERRIN_EXE [INSTRUMENT_PROFILE | record]
"""
import json
import os
import select
import socket
import subprocess
import sys
import tempfile
import termios
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, what, timeout=30.0):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise SystemExit("FAIL: %s" % what)
        time.sleep(0.05)


def read_line(fd, timeout=10.0):
    got = b""
    deadline = time.monotonic() + timeout
    while not got.endswith(b"\r\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        got += os.read(fd, 1)
    return got


def check_record(path, port):
    """Each line is written whole as it happens: what the ACK's line says is there once the
    peer has the ACK."""
    def lines():
        with open(path, "rb") as f:
            text = f.read().decode("utf-8")
        return [json.loads(l) for l in text.split("\n")[:-1]]

    def wire():
        got = {}
        for line in lines()[1:]:
            if "hex" in line:
                key = (line["port"], line["dir"])
                got[key] = got.get(key, b"") + bytes.fromhex(line["hex"])
        return got
    expected = {(1, "in"): b"HELLO\r", (1, "out"): b"\x06"}
    wait_for(lambda: wire() == expected, "the record is not the wire: %r" % (wire(),))
    header = lines()[0]
    if header["record"] != "ferrin traffic" or header["ports"][0]["device"] != \
            "rfc2217://127.0.0.1:%d" % port or header["ports"][0]["rate"] != 2400:
        raise SystemExit("FAIL: the record's header: %r" % header)


def main(ferrin, profile=None):
    record = None
    if profile == "record":
        profile = None
        record = True
    work = tempfile.TemporaryDirectory(prefix="ferrin-wine-net.")
    device, peer = os.path.join(work.name, "device"), os.path.join(work.name, "peer")
    children = []
    try:
        children.append(subprocess.Popen(
            ["socat", "pty,raw,echo=0,link=" + device, "pty,raw,echo=0,link=" + peer],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_for(lambda: os.path.exists(device) and os.path.exists(peer), "no pty pair")
        port = free_port()
        config = os.path.join(work.name, "ser2net.yaml")
        with open(config, "w") as f:
            f.write("connection: &c1\n  accepter: telnet(rfc2217),tcp,127.0.0.1,%d\n"
                    "  connector: serialdev,%s,9600n81,local\n" % (port, os.path.realpath(device)))
        children.append(subprocess.Popen(
            ["ser2net", "-n", "-c", config, "-P", os.path.join(work.name, "ser2net.pid")],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

        def listening():
            with socket.socket() as s:
                return s.connect_ex(("127.0.0.1", port)) == 0
        wait_for(listening, "ser2net never listened")

        winpath = lambda p: subprocess.check_output(["winepath", "-w", p], text=True).strip()
        ini = os.path.join(work.name, "ferrin.ini")
        with open(ini, "w") as f:
            f.write("[Devices]\nCOM1=rfc2217://127.0.0.1:%d\n[Comport Setting]\nport1=1\n"
                    "Baud rate 1=1\n" % port)
            if profile:
                f.write("[Profile]\nPort 1=%s\n" % winpath(os.path.abspath(profile)))
        events = os.path.join(work.name, "events.jsonl")
        command = ["wine", ferrin, "-platform", "offscreen", "--config", winpath(ini), "--events",
                   winpath(events)]
        if record:
            record = os.path.join(work.name, "traffic.jsonl")
            command += ["--record", winpath(record)]
        program = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        children.append(program)

        def opened():
            try:
                with open(events, encoding="utf-8") as f:
                    return any(json.loads(l).get("event") == "opened" for l in f if l.endswith("\n"))
            except FileNotFoundError:
                return False
        wait_for(opened, "COM1 never opened through ser2net")
        fd = os.open(peer, os.O_RDWR | os.O_NOCTTY)
        try:
            # The server set its port as the program asked: 2400 baud, XON/XOFF.
            server_end = os.open(device, os.O_RDWR | os.O_NOCTTY)
            attributes = termios.tcgetattr(server_end)
            os.close(server_end)
            if attributes[5] != termios.B2400 or not attributes[0] & termios.IXON:
                raise SystemExit("FAIL: the server's port is not 2400 baud with XON/XOFF")
            if profile:
                os.write(fd, b"*IDN?\n")
                if read_line(fd) != b"ACME,SIM-1,0001,1.0\r\n":
                    raise SystemExit("FAIL: the instrument did not identify itself")
                os.write(fd, b"VOLT 3.3\nVOLT?\n")
                if read_line(fd) != b"3.300\r\n":
                    raise SystemExit("FAIL: the instrument did not read back its voltage")
            else:
                os.write(fd, b"HELLO\r")
                if not select.select([fd], [], [], 10)[0] or os.read(fd, 1) != b"\x06":
                    raise SystemExit("FAIL: no ACK through ser2net")
        finally:
            os.close(fd)
        if record:
            check_record(record, port)
            print("PASS: the record under Wine is what went through ser2net, byte for byte")
            return
        if profile:
            print("PASS: the instrument profile answered through ser2net's RFC 2217 port")
        else:
            print("PASS: COM1 through ser2net's RFC 2217 port answered with ACK at 2400 baud")
    finally:
        for child in reversed(children):
            child.kill()
            child.wait()
        work.cleanup()


if __name__ == "__main__":
    main(*sys.argv[1:3])
