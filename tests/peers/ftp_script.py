"""A scripted FTP control-connection peer on 127.0.0.1 for tests.

Usage: ftp_script.py PORT SCENARIO.json LOG [READY]

Listens on PORT (0: any free port), prints "PORT <n>" and, when READY is
given, creates that file, so that nobody has to connect to learn that it
listens. Each accepted
connection plays one scenario of the list in SCENARIO.json (connection i plays
scenario i, the last one repeats). A scenario is a list of steps:

  ["send", text]            send the text (Python escapes already decoded by JSON)
  ["expect", verb]          read lines until one starts with verb
  ["chunks", [t1, t2...], ms]  send the pieces with ms between them
  ["sleep", ms]             wait
  ["silence"]               read and log until the client closes
  ["close"]                 close the connection
  ["reset"]                 close it with a TCP reset
  ["dial", text, source]    connect from address `source` to the address of
                            the last PORT command received, send the text
                            and close that data connection
  ["stream", text, n, ms]   connect to the last PORT address, send the text
                            n times, ms apart (0: all at once), then close
  ["hold"]                  connect to the last PORT address, read and drop
                            what arrives, and keep the connection open
  ["drop"]                  close the connection the last "hold" opened
  ["partial", n]            connect to the last PORT address, read n bytes
                            and stop reading; "drop" closes it with the rest
                            unread
  ["sizeheld"]              answer "213 <n>", n the bytes the last "hold" read

Every line received is appended to LOG (bytes as received, one per line).
"""
import asyncio
import json
import socket
import struct
import sys


class Peer:
    def __init__(self, scenarios, log_path):
        self.scenarios = scenarios
        self.log_path = log_path
        self.count = 0
        self.port_address = None
        self.held = None

    def note_port(self, line):
        if line.upper().startswith(b"PORT "):
            fields = [int(x) for x in line[5:].strip().split(b",")]
            self.port_address = ("%d.%d.%d.%d" % tuple(fields[:4]), fields[4] * 256 + fields[5])

    def log(self, line):
        with open(self.log_path, "ab") as f:
            f.write(line.rstrip(b"\r\n") + b"\n")

    async def read_line(self, reader):
        line = await reader.readline()
        if not line:
            raise ConnectionError("client closed")
        self.log(line)
        self.note_port(line)
        return line

    async def serve(self, reader, writer):
        scenario = self.scenarios[min(self.count, len(self.scenarios) - 1)]
        self.count += 1
        try:
            for step in scenario:
                kind = step[0]
                if kind == "send":
                    writer.write(step[1].encode("latin-1"))
                    await writer.drain()
                elif kind == "expect":
                    verb = step[1].encode("latin-1")
                    while not (await self.read_line(reader)).startswith(verb):
                        pass
                elif kind == "chunks":
                    for piece in step[1]:
                        writer.write(piece.encode("latin-1"))
                        await writer.drain()
                        await asyncio.sleep(step[2] / 1000.0)
                elif kind == "sleep":
                    await asyncio.sleep(step[1] / 1000.0)
                elif kind == "silence":
                    while True:
                        await self.read_line(reader)
                elif kind == "dial":
                    _, data_writer = await asyncio.open_connection(
                        self.port_address[0], self.port_address[1], local_addr=(step[2], 0))
                    data_writer.write(step[1].encode("latin-1"))
                    await data_writer.drain()
                    data_writer.close()
                elif kind == "stream":
                    _, data_writer = await asyncio.open_connection(
                        self.port_address[0], self.port_address[1])
                    try:
                        if step[3] == 0:
                            data_writer.write(step[1].encode("latin-1") * step[2])
                            await data_writer.drain()
                        else:
                            for _ in range(step[2]):
                                data_writer.write(step[1].encode("latin-1"))
                                await data_writer.drain()
                                await asyncio.sleep(step[3] / 1000.0)
                    except ConnectionError:
                        pass
                    data_writer.close()
                elif kind == "hold":
                    data_reader, self.held = await asyncio.open_connection(
                        self.port_address[0], self.port_address[1])
                    self.held_reading = asyncio.ensure_future(data_reader.read())
                elif kind == "partial":
                    data_reader, self.held = await asyncio.open_connection(
                        self.port_address[0], self.port_address[1], limit=4096)
                    await data_reader.readexactly(step[1])
                    self.held.transport.pause_reading()
                elif kind == "sizeheld":
                    data = await self.held_reading
                    writer.write(b"213 %d\r\n" % len(data))
                    await writer.drain()
                elif kind == "drop":
                    self.held.close()
                    self.held = None
                elif kind == "close":
                    writer.close()
                    return
                elif kind == "reset":
                    sock = writer.get_extra_info("socket")
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    writer.transport.abort()
                    return
            # After the scenario: keep logging until the client goes.
            while True:
                await self.read_line(reader)
        except (ConnectionError, asyncio.IncompleteReadError):
            pass
        finally:
            writer.close()


async def main():
    port = int(sys.argv[1])
    with open(sys.argv[2], encoding="utf-8") as f:
        scenarios = json.load(f)
    peer = Peer(scenarios, sys.argv[3])
    server = await asyncio.start_server(peer.serve, "127.0.0.1", port)
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    if len(sys.argv) > 4:
        open(sys.argv[4], "w").close()
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
