#!/usr/bin/python3
"""A scripted SMTP server on 127.0.0.1: one scenario, one connection a run.

usage: smtp_script.py PORT SCENARIO

PORT 0 picks a free port; the port is the first line on stdout.
"""
import socket
import sys
import time

GREETING = b"220 script.test ready\r\n"


def main():
    port, scenario = int(sys.argv[1]), sys.argv[2]
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", port))
    srv.listen(4)
    print(srv.getsockname()[1], flush=True)
    while True:
        conn, _ = srv.accept()
        try:
            serve(conn, scenario)
        except OSError:
            pass
        conn.close()


def serve(conn, scenario):
    buf = b""

    def line():
        nonlocal buf
        while b"\r\n" not in buf:
            chunk = conn.recv(65536)
            if not chunk:
                raise OSError("closed")
            buf += chunk
        out, buf = buf.split(b"\r\n", 1)
        return out

    def data(slow=False):
        nonlocal buf
        while b"\r\n.\r\n" not in buf:
            chunk = conn.recv(4096 if slow else 65536)
            if not chunk:
                raise OSError("closed")
            buf += chunk
            if slow:
                time.sleep(0.01)
        buf = buf.split(b"\r\n.\r\n", 1)[1]

    def hang():
        while conn.recv(65536):
            pass

    if scenario == "no-greeting":
        return hang()
    if scenario == "greeting-554":
        conn.sendall(b"554 no service here\r\n")
        return hang()
    if scenario == "split-replies":
        # Each piece ends with a whole line: only the last line's blank
        # after the code ends a reply.
        conn.sendall(b"220-script.test\r\n")
        time.sleep(0.3)
        conn.sendall(b"220 ready\r\n")
    else:
        conn.sendall(GREETING)
    hello = line()
    if scenario == "silent-after-hello":
        return hang()
    if scenario == "partial-then-close":
        conn.sendall(b"250-partial\r\n")
        return
    if hello.startswith(b"EHLO"):
        if scenario == "split-replies":
            conn.sendall(b"250-script.test\r\n250-SIZE 1000")
            time.sleep(0.3)
            conn.sendall(b"0000\r\n")
            time.sleep(0.3)
            conn.sendall(b"250 AUTH LOGIN\r\n")
        else:
            conn.sendall(b"250-script.test\r\n250 AUTH LOGIN\r\n")
        line()
        conn.sendall(b"334 VXNlcm5hbWU6\r\n")
        line()
        conn.sendall(b"334 UGFzc3dvcmQ6\r\n")
        line()
        if scenario == "password-535":
            conn.sendall(b"535 5.7.8 Authentication credentials invalid\r\n")
            return hang()
        conn.sendall(b"235 Authentication successful\r\n")
    else:
        conn.sendall(b"250 script.test\r\n")
    line()
    conn.sendall(b"250 OK\r\n")
    line()
    conn.sendall(b"250 OK\r\n")
    line()
    conn.sendall(b"354 End data with <CR><LF>.<CR><LF>\r\n")
    data(slow=scenario == "slow-reader")
    if scenario == "silent-after-dot":
        return hang()
    if scenario == "slow-reader":
        time.sleep(1.0)
    conn.sendall(b"250 OK queued\r\n")
    line()
    conn.sendall(b"221 bye\r\n")


if __name__ == "__main__":
    main()
