#!/usr/bin/env python3
"""terminal_relay.py COMMAND [ARGS...]: runs COMMAND on a pseudo-terminal of
100 by 30 and writes each line of its own standard input to it as keys (the
line without its end), reading what COMMAND shows meanwhile; at the end of
its input it sends the interrupt key and gives COMMAND two seconds to end."""
import fcntl
import os
import pty
import select
import struct
import sys
import termios
import time

pid, fd = pty.fork()
if pid == 0:
    fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 100, 0, 0))
    os.execvp(sys.argv[1], sys.argv[1:])
keys = sys.stdin.fileno()
while True:
    ready = select.select([fd, keys], [], [])[0]
    if keys in ready:
        line = os.read(keys, 4096)
        if not line:
            break
        os.write(fd, line.replace(b"\n", b""))
    if fd in ready:
        try:
            if not os.read(fd, 65536):
                sys.exit(0)
        except OSError:  # COMMAND has ended
            sys.exit(0)
os.write(fd, b"\x03")
end = time.monotonic() + 2
while time.monotonic() < end and select.select([fd], [], [], max(0, end - time.monotonic()))[0]:
    try:
        if not os.read(fd, 65536):
            break
    except OSError:
        break
