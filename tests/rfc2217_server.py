#!/usr/bin/python3
"""A serial device served over TCP by pyserial's RFC 2217 server classes, one client at a
time, on the loopback: an RFC 2217 server that is not ser2net.

    rfc2217_server.py DEVICE PORT

Prints "ready" once it listens; ends on SIGTERM."""
import socket
import sys
import threading

import serial
import serial.rfc2217


class PtyPort(serial.Serial):
    """A pseudo-terminal has no modem lines (their ioctl fails there): they read as off, so
    PortManager's modem-state notices go out as they would for a cable with nothing on it."""

    cts = dsr = ri = cd = property(lambda self: False)


class Connection:
    """What PortManager writes to: the client's socket, written from two threads."""

    def __init__(self, sock):
        self.sock = sock
        self.lock = threading.Lock()

    def write(self, data):
        with self.lock:
            self.sock.sendall(data)


def serve_client(device, sock):
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    port = PtyPort(device, timeout=0.05)
    connection = Connection(sock)
    manager = serial.rfc2217.PortManager(port, connection)
    done = threading.Event()

    def device_to_client():
        while not done.is_set():
            data = port.read(port.in_waiting or 1)
            if data:
                connection.write(b"".join(manager.escape(data)))

    reader = threading.Thread(target=device_to_client, daemon=True)
    reader.start()
    try:
        while True:
            data = sock.recv(4096)
            if not data:
                break
            port.write(b"".join(manager.filter(data)))
    except ConnectionError:
        pass
    finally:
        done.set()
        reader.join()
        port.close()
        sock.close()


def main():
    device, port = sys.argv[1], int(sys.argv[2])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(1)
    print("ready", flush=True)
    while True:
        sock, _ = listener.accept()
        serve_client(device, sock)


if __name__ == "__main__":
    main()
