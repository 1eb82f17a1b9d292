#!/usr/bin/env python3
"""Post files as multi-part yEnc articles (encoded by python3-yenc) for the end-to-end tests.

usage: post-yenc-files.py -p PORT -g GROUP -t TOKEN [--part-size N] [--leave-out NAME:PART]
                          [--damage NAME:PART] [--nzb OUT] [--password PW] FILE [FILE...]

Each file becomes articles with the subject '"NAME" yEnc (i/n)' and the message-id
<NAME.i.TOKEN@post.test>. --leave-out posts the file without that part (the NZB still lists
it); --damage changes one byte of the part's encoded data after its checksum was taken, so
its CRC fails. --nzb writes an NZB of every part (with <meta type="password"> when given).
"""
import argparse
import io
import os
import subprocess
import sys
import tempfile
import zlib
from pathlib import Path
from xml.sax.saxutils import escape, quoteattr

SYSTEM_PY = "/usr/bin/python3"
HERE = Path(__file__).resolve().parent

try:
    import yenc
except ImportError:
    if os.path.realpath(sys.executable) == os.path.realpath(SYSTEM_PY):
        raise
    os.execv(SYSTEM_PY, [SYSTEM_PY, __file__, *sys.argv[1:]])


def parts_of(path, part_size, damage):
    data = path.read_bytes()
    total = max(1, (len(data) + part_size - 1) // part_size)
    whole = "%08x" % (zlib.crc32(data) & 0xFFFFFFFF)
    for i in range(1, total + 1):
        begin = (i - 1) * part_size
        piece = data[begin:begin + part_size]
        out = io.BytesIO()
        _, crc = yenc.encode(io.BytesIO(piece), out)
        encoded = bytearray(out.getvalue())
        if i in damage:
            # A plain data byte in the middle becomes another plain one.
            at = len(encoded) // 2
            while encoded[at] in b"=\r\n.":
                at += 1
            encoded[at] = ord("A") if encoded[at] != ord("A") else ord("B")
        body = (f"=ybegin part={i} total={total} line=128 size={len(data)} name={path.name}\r\n"
                f"=ypart begin={begin + 1} end={begin + len(piece)}\r\n").encode()
        body += bytes(encoded)
        body += f"=yend size={len(piece)} part={i} pcrc32={crc} crc32={whole}\r\n".encode()
        yield i, total, body


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-p", "--port", type=int, required=True)
    ap.add_argument("-g", "--group", required=True)
    ap.add_argument("-t", "--token", required=True)
    ap.add_argument("--part-size", type=int, default=20000)
    ap.add_argument("--leave-out", action="append", default=[])
    ap.add_argument("--damage", action="append", default=[])
    ap.add_argument("--nzb")
    ap.add_argument("--password")
    ap.add_argument("files", nargs="+")
    a = ap.parse_args()

    def marks(items):
        out = {}
        for item in items:
            name, part = item.rsplit(":", 1)
            out.setdefault(name, set()).add(int(part))
        return out

    leave, damage = marks(a.leave_out), marks(a.damage)
    work = Path(tempfile.mkdtemp(prefix="post-yenc."))
    articles, nzb_files = [], []
    for f in a.files:
        path = Path(f)
        segments = []
        for i, total, body in parts_of(path, a.part_size, damage.get(path.name, set())):
            subject = f'"{path.name}" yEnc ({i}/{total})'
            msgid = f"{path.name}.{i}.{a.token}@post.test"
            segments.append((i, len(body), msgid))
            if i in leave.get(path.name, set()):
                continue
            art = work / f"{len(articles):04d}"
            art.write_bytes((f"From: Poster <poster@example.com>\r\nNewsgroups: {a.group}\r\n"
                             f"Subject: {subject}\r\nMessage-ID: <{msgid}>\r\n\r\n").encode()
                            + body)
            articles.append(str(art))
        nzb_files.append((f'"{path.name}" yEnc (1/{len(segments)})', segments))
    if articles:
        subprocess.run([sys.executable, str(HERE / "post-article.py"), "-p", str(a.port),
                        *articles], check=True, stdout=subprocess.DEVNULL)
    if a.nzb:
        x = ['<?xml version="1.0" encoding="utf-8"?>',
             '<nzb xmlns="http://www.newzbin.com/DTD/2003/nzb">']
        if a.password:
            x.append(f'<head><meta type="password">{escape(a.password)}</meta></head>')
        for subject, segments in nzb_files:
            x.append(f'<file poster="poster@example.com" date="1700000000" '
                     f'subject={quoteattr(subject)}>')
            x.append(f"<groups><group>{escape(a.group)}</group></groups><segments>")
            for i, size, msgid in segments:
                x.append(f'<segment bytes="{size}" number="{i}">{escape(msgid)}</segment>')
            x.append("</segments></file>")
        x.append("</nzb>")
        Path(a.nzb).write_text("\n".join(x) + "\n")


if __name__ == "__main__":
    main()
