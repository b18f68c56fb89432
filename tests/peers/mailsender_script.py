#!/usr/bin/python3
"""A scripted SMTP or POP3 server on 127.0.0.1 for the mail sender tests.

usage: mailsender_script.py LOG SCENARIO

The port is the first line on stdout. Every byte received is appended to
LOG ("-": kept nowhere; the scenario "normal" then is a discarding sink). Connections are served one after the other.
"""
import socket
import sys
import time

U_PROMPT = b"334 VXNlcm5hbWU6\r\n"  # "Username:"
P_PROMPT = b"334 UGFzc3dvcmQ6\r\n"  # "Password:"


class Conn:
    def __init__(self, sock, log):
        self.sock = sock
        self.log = log
        self.buf = b""

    def recv(self):
        chunk = self.sock.recv(1 << 20)
        if not chunk:
            raise OSError("closed")
        if self.log != "-":
            with open(self.log, "ab") as f:
                f.write(chunk)
        return chunk

    def line(self):
        while b"\r\n" not in self.buf:
            self.buf += self.recv()
        out, self.buf = self.buf.split(b"\r\n", 1)
        return out

    def data(self):
        # Keeps only a short tail while looking for the end, so a large
        # message costs no memory here.
        while b"\r\n.\r\n" not in self.buf:
            self.buf = self.buf[-4:] + self.recv()
        self.buf = self.buf.split(b"\r\n.\r\n", 1)[1]

    def send(self, *pieces, pause=0.0):
        for p in pieces:
            self.sock.sendall(p)
            if pause:
                time.sleep(pause)

    def hang(self):
        while True:
            self.recv()


def envelope(c, silent_after_data=False, after_dot=b"250 queued\r\n", close_after_mail=False):
    """MAIL, RCPT..., DATA, the message, QUIT."""
    while True:
        cmd = c.line().upper()
        if cmd.startswith(b"MAIL") or cmd.startswith(b"RCPT"):
            if close_after_mail:
                return
            c.send(b"250 OK\r\n")
        elif cmd == b"DATA":
            c.send(b"354 go ahead\r\n")
            c.data()
            if silent_after_data:
                c.hang()
            c.send(after_dot)
        elif cmd == b"QUIT":
            c.send(b"221 bye\r\n")
            return
        else:
            c.send(b"500 what\r\n")


def serve(c, scenario):
    if scenario.startswith("pop3"):
        if scenario == "pop3-silent":
            c.hang()
        c.send(b"+OK POP3 ready\r\n")
        while True:
            cmd = c.line()
            if scenario == "pop3-err" and cmd.startswith(b"USER"):
                c.send(b"-ERR no such mailbox\r\n")
                continue
            c.send(b"+OK\r\n")
            if cmd == b"QUIT":
                return
    if scenario == "no-greeting":
        c.hang()
    c.send(b"220 script.test ready\r\n")
    hello = c.line().upper()
    if scenario == "unasked-334":
        c.send(P_PROMPT)
        return envelope(c)
    if scenario == "ok-after-ehlo":
        c.send(b"+OK welcome\r\n")
        return envelope(c)
    if scenario == "endless-reply":
        # Four MiB of "250-" lines, no last line.
        piece = b"".join(b"250-line %06d of a reply that never ends\r\n" % i for i in range(1000))
        for _ in range(4 * 1024 * 1024 // len(piece) + 1):
            c.send(piece)
        c.hang()
    if hello.startswith(b"EHLO") and scenario != "normal":
        if scenario == "ehlo-split":
            c.send(b"250-script.test\r\n250-SIZ", b"E 1000\r\n250-AU", b"TH LOG", b"IN\r\n250 HELP\r\n", pause=0.2)
        else:
            c.send(b"250-script.test\r\n250 AUTH LOGIN\r\n")
        c.line()  # AUTH LOGIN
        if scenario == "silent-after-auth":
            c.hang()
        c.send(U_PROMPT)
        c.line()
        c.send(P_PROMPT)
        c.line()
        c.send(b"235 ok\r\n")
    else:
        c.send(b"250 script.test\r\n")
    # "dot-NNN": the end of the data gets NNN, which accepts nothing.
    after_dot = b"%s not what was asked\r\n" % scenario[4:].encode() if scenario.startswith("dot-") else b"250 queued\r\n"
    envelope(c, silent_after_data=scenario == "silent-after-data", after_dot=after_dot,
             close_after_mail=scenario == "close-after-mail")


def main():
    log, scenario = sys.argv[1], sys.argv[2]
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(4)
    print(srv.getsockname()[1], flush=True)
    while True:
        sock, _ = srv.accept()
        try:
            serve(Conn(sock, log), scenario)
        except OSError:
            pass
        sock.close()


if __name__ == "__main__":
    main()
