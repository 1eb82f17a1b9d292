#!/usr/bin/python3
"""Bench data for the decoders, made once into DIR (reused while present).

yenc/:    100 MB of random bytes posted as yEnc articles of 768000 bytes (6000 lines of 128
          characters), encoded by python3-yenc; each article in wire form (CRLF, dot-stuffed).
uu.txt:   the same bytes through sharutils uuencode.
b64.txt:  the same bytes through coreutils base64 -w 76.
data.bin: the original bytes.
usage: make-data.py DIR [MEGABYTES]
"""
import io
import os
import random
import subprocess
import sys
from pathlib import Path

import yenc

PART = 768000


def main():
    out = Path(sys.argv[1])
    size = int(float(sys.argv[2]) * 1000000) if len(sys.argv) > 2 else 100000000
    stamp = out / f"done-{size}"
    if stamp.exists():
        return
    out.mkdir(parents=True, exist_ok=True)
    for old in out.glob("done-*"):
        old.unlink()
    data = random.Random(4242).randbytes(size)
    (out / "data.bin").write_bytes(data)
    ydir = out / "yenc"
    ydir.mkdir(exist_ok=True)
    for old in ydir.glob("*.txt"):
        old.unlink()
    total = -(-size // PART)
    full_crc = None
    import zlib
    full_crc = zlib.crc32(data)
    for i in range(total):
        piece = data[i * PART:(i + 1) * PART]
        enc = io.BytesIO()
        _, pcrc = yenc.encode(io.BytesIO(piece), enc)
        body = enc.getvalue()
        if not body.endswith(b"\r\n"):
            body += b"\r\n"
        body = body.replace(b"\r\n.", b"\r\n..")
        if body.startswith(b"."):
            body = b"." + body
        tail = f" crc32={full_crc:08x}" if i == total - 1 else ""
        art = (f"=ybegin part={i + 1} total={total} line=128 size={size} name=bench.bin\r\n"
               f"=ypart begin={i * PART + 1} end={i * PART + len(piece)}\r\n").encode() + body + \
              f"=yend size={len(piece)} part={i + 1} pcrc32={pcrc}{tail}\r\n".encode()
        (ydir / f"{i:05d}.txt").write_bytes(art)
    with open(out / "uu.txt", "wb") as f:
        subprocess.run(["uuencode", str(out / "data.bin"), "bench.bin"], stdout=f, check=True)
    with open(out / "b64.txt", "wb") as f:
        subprocess.run(["base64", "-w", "76", str(out / "data.bin")], stdout=f, check=True)
    stamp.write_text("")


if __name__ == "__main__":
    main()
