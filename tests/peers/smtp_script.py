#!/usr/bin/python3
"""A scripted SMTP server on 127.0.0.1: one scenario, one connection a run.

usage: smtp_script.py PORT SCENARIO [TRANSCRIPT]

PORT 0 picks a free port; the port is the first line on stdout. Each command
line the client sends is appended to TRANSCRIPT (when given) before it is
answered, then "<closed>" when the client leaves; the data of a message goes
whole to TRANSCRIPT.data. After a refusal the server goes on answering, so a
client that ends with QUIT gets its 221.

Scenarios: a refusal "refuse-STEP" for hello (EHLO and HELO), auth, user,
password, mail, rcpt, data and dot; "helo-only" (EHLO unknown), "ehlo-plain"
(no extensions), "ehlo-8bitmime", "size-N" (SIZE N offered); "qualified-only"
(a greeting that names no dotted host or address literal is refused, as a
server set to refuse non-qualified names does); and the waits and faults
named in serve().
"""
import socket
import sys
import time

GREETING = b"220 script.test ready\r\n"
REFUSALS = {
    "hello": b"501 5.5.4 Invalid domain name\r\n",
    "auth": b"504 5.7.4 Unrecognized authentication type\r\n",
    "user": b"535 5.7.8 Unknown user\r\n",
    "password": b"535-5.7.8 Username and Password not accepted.\r\n535 5.7.8 Learn more at help.test\r\n",
    "mail": b"553 5.1.8 Sender address rejected\r\n",
    "rcpt": b"550 No such user\r\n",
    "data": b"554 5.5.1 No valid recipients\r\n",
    "dot": b"552 5.3.4 Message size exceeds fixed limit\r\n",
}


def main():
    port, scenario = int(sys.argv[1]), sys.argv[2]
    transcript = sys.argv[3] if len(sys.argv) > 3 else None
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", port))
    srv.listen(4)
    print(srv.getsockname()[1], flush=True)
    while True:
        conn, _ = srv.accept()
        try:
            serve(conn, scenario, transcript)
        except OSError:
            pass
        record(transcript, "<closed>")
        conn.close()


def record(transcript, text):
    if transcript:
        with open(transcript, "a", encoding="latin-1") as f:
            f.write(text + "\n")


def extensions(scenario):
    if scenario == "ehlo-plain":
        return []
    if scenario == "ehlo-8bitmime":
        return ["8BITMIME"]
    if scenario.startswith("size-"):
        return ["SIZE " + scenario[5:]]
    return ["AUTH LOGIN"]


def serve(conn, scenario, transcript):
    buf = b""

    def line():
        nonlocal buf
        while b"\r\n" not in buf:
            chunk = conn.recv(65536)
            if not chunk:
                raise OSError("closed")
            buf += chunk
        out, buf = buf.split(b"\r\n", 1)
        record(transcript, out.decode("latin-1"))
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
        message, buf = buf.split(b"\r\n.\r\n", 1)
        if transcript:
            with open(transcript + ".data", "wb") as f:
                f.write(message)
        record(transcript, "<data %d bytes>" % len(message))

    def hang():
        while conn.recv(65536):
            pass

    def reply(step, normal):
        """Sends the step's normal reply, or its refusal where the scenario
        says "refuse-STEP"; True when it refused."""
        if scenario == "refuse-" + step:
            conn.sendall(REFUSALS[step])
            return True
        if scenario == "slow-steps":
            time.sleep(0.15)
        conn.sendall(normal)
        return False

    if scenario == "no-greeting":
        return hang()
    if scenario == "trickle-greeting":
        # A greeting that never ends, one byte at a time.
        conn.sendall(b"220-")
        while True:
            time.sleep(0.05)
            conn.sendall(b"x")
    if scenario == "slow-steps":
        time.sleep(0.15)
    if scenario == "greeting-554":
        conn.sendall(b"554 no service here\r\n")
    elif scenario == "split-replies":
        # Each piece ends with a whole line: only the last line's blank
        # after the code ends a reply.
        conn.sendall(b"220-script.test\r\n")
        time.sleep(0.3)
        conn.sendall(b"220 ready\r\n")
    else:
        conn.sendall(GREETING)
    first = True
    while True:
        command = line()
        verb = command.split(b" ", 1)[0].upper()
        if verb == b"QUIT":
            conn.sendall(b"221 bye\r\n")
            return
        if first and verb in (b"EHLO", b"HELO"):
            first = False
            if scenario == "silent-after-hello":
                return hang()
            if scenario == "partial-then-close":
                conn.sendall(b"250-partial\r\n")
                return
            if scenario == "endless-continuation":
                # Four MiB of "250-" lines, no last line.
                piece = b"".join(b"250-line %06d of a reply that never ends\r\n" % i for i in range(1000))
                for _ in range(4 * 1024 * 1024 // len(piece) + 1):
                    conn.sendall(piece)
                return hang()
        name = command.split(b" ", 1)[1].strip() if b" " in command else b""
        if scenario == "qualified-only" and verb in (b"EHLO", b"HELO") and not (
                b"." in name or (name.startswith(b"[") and name.endswith(b"]"))):
            conn.sendall(REFUSALS["hello"])
        elif verb == b"EHLO":
            if scenario == "helo-only":
                conn.sendall(b"502 5.5.2 Command not recognized\r\n")
            elif scenario == "split-replies":
                conn.sendall(b"250-script.test\r\n250-SIZE 1000")
                time.sleep(0.3)
                conn.sendall(b"0000\r\n")
                time.sleep(0.3)
                conn.sendall(b"250 AUTH LOGIN\r\n")
            else:
                lines = ["script.test"] + extensions(scenario)
                text = "".join("250-%s\r\n" % l for l in lines[:-1]) + "250 %s\r\n" % lines[-1]
                reply("hello", text.encode())
        elif verb == b"HELO":
            reply("hello", b"250 script.test\r\n")
        elif verb == b"AUTH":
            if reply("auth", b"334 VXNlcm5hbWU6\r\n"):
                continue
            line()
            if reply("user", b"334 UGFzc3dvcmQ6\r\n"):
                continue
            line()
            if scenario == "password-535":
                conn.sendall(b"535 5.7.8 Authentication credentials invalid\r\n")
                continue
            reply("password", b"235 Authentication successful\r\n")
        elif verb == b"MAIL":
            reply("mail", b"250 OK\r\n")
        elif verb == b"RCPT":
            reply("rcpt", b"250 OK\r\n")
        elif verb == b"DATA":
            if reply("data", b"354 End data with <CR><LF>.<CR><LF>\r\n"):
                continue
            data(slow=scenario == "slow-reader")
            if scenario == "silent-after-dot":
                return hang()
            if scenario == "slow-reader":
                time.sleep(1.0)
            reply("dot", b"250 OK queued\r\n")
        else:
            conn.sendall(b"500 5.5.1 Unknown command\r\n")


if __name__ == "__main__":
    main()
