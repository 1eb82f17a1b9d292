#!/usr/bin/python3
"""Reference: decodes the yEnc articles with python3-sabyenc into one file, best of N runs.

Prints the decoded MB/s (decimal megabytes). usage: sabyenc_ref.py DATADIR OUTFILE RUNS
"""
import sys
import time
from pathlib import Path

import sabyenc3


def main():
    data = Path(sys.argv[1])
    out = Path(sys.argv[2])
    runs = int(sys.argv[3])
    arts = [p.read_bytes() for p in sorted((data / "yenc").glob("*.txt"))]
    want = (data / "data.bin").stat().st_size
    best = None
    for _ in range(runs):
        out.unlink(missing_ok=True)
        start = time.perf_counter()
        total = 0
        with open(out, "wb") as f:
            for a in arts:
                decoded, _name, crc_ok = sabyenc3.decode_usenet_chunks([a])
                if not crc_ok:
                    sys.exit("sabyenc: CRC mismatch")
                f.write(decoded)
                total += len(decoded)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    if total != want or out.read_bytes() != (data / "data.bin").read_bytes():
        sys.exit("sabyenc: output differs")
    out.unlink()
    print(f"{want / best / 1e6:.1f}")


if __name__ == "__main__":
    main()
