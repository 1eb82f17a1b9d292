#!/usr/bin/env python3
"""Fails when a file of the project refers to a folder outside the project.

A clone must build, test and run on its own: no script, build file or document may reach for
a sibling folder ("../something" above the top), and no source may name the sibling
folder it once used. Prints each offending line; exit 1 when there is one.
usage: check-standalone.py [TOP]
"""
import os
import re
import subprocess
import sys
from pathlib import Path

top = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent).resolve()

# Files whose relative paths are paths (scripts, build files, documents).
PATH_KINDS = {".sh", ".py", ".cmake", ".md", ".in", ".txt", ".desktop", ".json", ".yml", ".yaml"}
PATH_NAMES = {"CMakeLists.txt", "run"}
CLIMB = re.compile(r"(?<![\w.])((?:\.\./)+)[\w.-]*")
# The sibling folder the project once leaned on, by any path.
OUTSIDE = re.compile(r"\bshared/nntp-server\b|\bQEL_SHARED_DIR\b|\bkSharedDir\b")


def project_files():
    try:
        out = subprocess.run(["git", "-C", str(top), "ls-files", "-z"], check=True,
                             capture_output=True).stdout.decode()
        return [top / f for f in out.split("\0") if f]
    except (OSError, subprocess.CalledProcessError):
        return [p for p in top.rglob("*") if p.is_file()
                and not any(part.startswith(("build", ".git")) for part in p.relative_to(top).parts)]


def escapes(base: Path, rel: str) -> bool:
    return not Path(os.path.normpath(base / rel)).is_relative_to(top)


problems = []
this = Path(__file__).resolve()
for path in project_files():
    if path.resolve() == this or not path.is_file():
        continue
    try:
        text = path.read_text(encoding="utf-8")
    except (UnicodeDecodeError, OSError):
        continue  # binary fixtures
    check_climb = path.suffix in PATH_KINDS or path.name in PATH_NAMES
    for number, line in enumerate(text.splitlines(), 1):
        bad = OUTSIDE.search(line)
        if not bad and check_climb:
            for m in CLIMB.finditer(line):
                # A script may be read from its own folder or from the top (scripts cd there).
                if escapes(path.parent, m.group(1)) and escapes(top, m.group(1)):
                    bad = m
                    break
        if bad:
            problems.append(f"{path.relative_to(top)}:{number}: {line.strip()}")

for p in problems:
    print(p)
if problems:
    print(f"check-standalone: {len(problems)} reference(s) to folders outside {top}", file=sys.stderr)
    sys.exit(1)
print("check-standalone: nothing refers to a folder outside the project")
