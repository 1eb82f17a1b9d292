#!/usr/bin/env python3
"""Prints N loopback TCP ports that are free now (default 1), separated by spaces.

They are drawn below the kernel's ephemeral range, so an outgoing connection made between
now and the server's start cannot take one."""
import random
import socket
import sys

count = int(sys.argv[1]) if len(sys.argv) > 1 else 1
held = []
while len(held) < count:
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", random.randint(20000, 32000)))
    except OSError:
        s.close()
        continue
    held.append(s)
print(" ".join(str(s.getsockname()[1]) for s in held))
