#!/usr/bin/python3
"""Runs a command and writes the CPU seconds it took (user and system, its threads and the
children it waited for) and its wall seconds to OUT_FILE as "user system wall".
Exits with the command's status.

usage: cpu-seconds.py OUT_FILE COMMAND [ARG...]
"""
import os
import subprocess
import sys
import time


def main():
    out = sys.argv[1]
    start = time.monotonic()
    child = subprocess.Popen(sys.argv[2:])
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    with open(out, "w") as f:
        f.write(f"{usage.ru_utime:.3f} {usage.ru_stime:.3f} {wall:.3f}\n")
    sys.exit(os.waitstatus_to_exitcode(status) & 0xFF)


if __name__ == "__main__":
    main()
