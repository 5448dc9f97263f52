#!/usr/bin/python3
"""A responder as a short script would write it with pyserial: gather the bytes of each
message up to its CR, then answer ACK. It logs nothing; the simulator is held to its pace.

usage: responder.py DEVICE   (Debian's python3-serial serves /usr/bin/python3)
"""
import sys

import serial

ACK = b"\x06"


def main():
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} DEVICE")
    # The line as the simulator sets it up: 9600 8N1 with XON/XOFF.
    port = serial.Serial(sys.argv[1], 9600, xonxoff=True, timeout=None)
    message = bytearray()
    while True:
        try:
            chunk = port.read(port.in_waiting or 1)
        except serial.SerialException:
            return  # the line hung up
        start = 0
        while True:
            end = chunk.find(b"\r", start)
            if end < 0:
                message += chunk[start:]
                break
            message += chunk[start:end]
            port.write(ACK)
            message.clear()
            start = end + 1


if __name__ == "__main__":
    main()
