#!/usr/bin/python3
"""Bench posts for the download benchmark, made once into DIR (reused while present).

Seeded random files of 20 MB, each posted as multi-part yEnc (=ypart) articles of 700000
decoded bytes (about 714 KB encoded, lines of 128) made by python3-yenc, subjects
'"benchNN.avi" yEnc (i/n)' as posters write them.

DIR/articles/NNNNN   raw articles (headers, blank line, CRLF body) for post-article.py
DIR/ids.txt          the message-ids in posting order, one a line
DIR/bench.nzb        the same articles as an NZB file
DIR/files/           the original files, to check what the clients wrote
usage: make-posts.py DIR GROUP [MEGABYTES]
"""
import io
import random
import sys
import zlib
from pathlib import Path
from xml.sax.saxutils import escape, quoteattr

import yenc

PART = 700000
FILE_SIZE = 20000000
POSTER = "Bench Poster <bench@example.com>"
DATE = 1797120000  # fixed, so the NZB is the same on every run


def main():
    out = Path(sys.argv[1])
    group = sys.argv[2]
    total = int(float(sys.argv[3]) * 1000000) if len(sys.argv) > 3 else 200000000
    stamp = out / f"done-{group}-{total}"
    if stamp.exists():
        return
    out.mkdir(parents=True, exist_ok=True)
    for old in out.glob("done-*"):
        old.unlink()
    arts = out / "articles"
    files_dir = out / "files"
    for d in (arts, files_dir):
        d.mkdir(exist_ok=True)
        for old in d.iterdir():
            old.unlink()

    rng = random.Random(20061220)
    ids = []
    nzb = ['<?xml version="1.0" encoding="utf-8"?>',
           '<!DOCTYPE nzb PUBLIC "-//newzBin//DTD NZB 1.1//EN" '
           '"http://www.newzbin.com/DTD/nzb/nzb-1.1.dtd">',
           '<nzb xmlns="http://www.newzbin.com/DTD/2003/nzb">']
    count = max(1, -(-total // FILE_SIZE))
    for f in range(count):
        size = min(FILE_SIZE, total - f * FILE_SIZE)
        name = f"bench{f + 1:02d}.avi"
        data = rng.randbytes(size)
        (files_dir / name).write_bytes(data)
        crc = zlib.crc32(data)
        parts = -(-size // PART)
        segments = []
        for i in range(parts):
            piece = data[i * PART:(i + 1) * PART]
            enc = io.BytesIO()
            _, pcrc = yenc.encode(io.BytesIO(piece), enc)
            body = enc.getvalue()
            if not body.endswith(b"\r\n"):
                body += b"\r\n"
            mid = f"bench{f + 1:02d}.{i + 1:03d}.{size}@bench.test"
            subject = f'"{name}" yEnc ({i + 1}/{parts})'
            head = (f"From: {POSTER}\r\nNewsgroups: {group}\r\nSubject: {subject}\r\n"
                    f"Message-ID: <{mid}>\r\n\r\n")
            art = (head.encode() +
                   f"=ybegin part={i + 1} total={parts} line=128 size={size} name={name}\r\n"
                   f"=ypart begin={i * PART + 1} end={i * PART + len(piece)}\r\n".encode() +
                   body +
                   f"=yend size={len(piece)} part={i + 1} pcrc32={pcrc} crc32={crc:08x}\r\n"
                   .encode())
            (arts / f"{len(ids):05d}").write_bytes(art)
            ids.append(mid)
            # The byte count an NZB gives is the article's size on the wire; clients use it
            # only for progress.
            segments.append(f'      <segment bytes="{len(art)}" number="{i + 1}">'
                            f"{escape(mid)}</segment>")
        nzb.append(f'  <file poster={quoteattr(POSTER)} date="{DATE}" '
                   f"subject={quoteattr(subject.replace(f'({parts}/{parts})', f'(1/{parts})'))}>")
        nzb.append(f"    <groups><group>{escape(group)}</group></groups>")
        nzb.append("    <segments>")
        nzb.extend(segments)
        nzb.append("    </segments>")
        nzb.append("  </file>")
    nzb.append("</nzb>")
    (out / "bench.nzb").write_text("\n".join(nzb) + "\n")
    (out / "ids.txt").write_text("".join(f"<{m}>\n" for m in ids))
    stamp.write_text("")


if __name__ == "__main__":
    main()
