#!/usr/bin/python3
"""A wide-area network on loopback: relays every connection made to LISTEN_PORT to
127.0.0.1:SERVER_PORT, holding each chunk for half the round trip in each direction and
pacing what the server sends to RATE bytes a second per connection.

usage: relay.py LISTEN_PORT SERVER_PORT [RTT_MS] [RATE_MB_S] [MISSING_FILE]
With MISSING_FILE (message-ids, one a line), an ARTICLE or BODY of one of them reaches the
server for an id it does not hold, so the server itself answers 430 in its place in the
pipeline: a server that lacks those articles.
Runs until killed; prints "ready" once it listens.
"""
import asyncio
import socket
import sys
import time

CHUNK = 256 * 1024
QUEUE = 64  # chunks held per direction


def hide_missing(data, missing, pending):
    """Commands in whole lines; those naming a missing id ask for one no server holds."""
    pending += data
    end = pending.rfind(b"\n") + 1
    lines, rest = pending[:end], pending[end:]
    out = []
    for line in lines.splitlines(keepends=True):
        words = line.split()
        if len(words) == 2 and words[0].upper() in (b"ARTICLE", b"BODY") and words[1] in missing:
            line = words[0] + b" <gone." + words[1][1:] + b"\r\n"
        out.append(line)
    return b"".join(out), rest


async def pump(reader, writer, delay, rate, missing=None):
    """Reads into a queue (stamped), writes each chunk once its delay is over, paced."""
    queue = asyncio.Queue(QUEUE)

    async def read():
        pending = b""
        try:
            while True:
                data = await reader.read(CHUNK)
                if missing and data:
                    data, pending = hide_missing(data, missing, pending)
                    if not data:
                        continue
                await queue.put((time.monotonic() + delay, data))
                if not data:
                    return
        except (ConnectionError, OSError):
            await queue.put((time.monotonic(), b""))

    async def write():
        free_at = 0.0  # when the paced line is free again
        try:
            while True:
                due, data = await queue.get()
                now = time.monotonic()
                start = max(due, free_at, now)
                if start > now:
                    await asyncio.sleep(start - now)
                if not data:
                    break
                writer.write(data)
                await writer.drain()
                free_at = start + (len(data) / rate if rate else 0.0)
        except (ConnectionError, OSError):
            pass
        finally:
            try:
                if writer.can_write_eof():
                    writer.write_eof()
            except (ConnectionError, OSError):
                pass

    await asyncio.gather(read(), write())


async def serve(client_reader, client_writer, server_port, delay, rate, missing):
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", server_port)
    except OSError:
        client_writer.close()
        return
    for w in (client_writer, server_writer):
        w.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    await asyncio.gather(
        pump(client_reader, server_writer, delay, 0, missing),
        pump(server_reader, client_writer, delay, rate),
    )
    for w in (client_writer, server_writer):
        w.close()


async def main():
    listen_port = int(sys.argv[1])
    server_port = int(sys.argv[2])
    rtt = float(sys.argv[3]) / 1000 if len(sys.argv) > 3 else 0.060
    rate = float(sys.argv[4]) * 1e6 if len(sys.argv) > 4 else 10e6
    missing = set()
    if len(sys.argv) > 5:
        with open(sys.argv[5], "rb") as f:
            missing = {line.strip() for line in f if line.strip()}
    server = await asyncio.start_server(
        lambda r, w: serve(r, w, server_port, rtt / 2, rate, missing), "127.0.0.1", listen_port,
        reuse_address=True)
    print("ready", flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
