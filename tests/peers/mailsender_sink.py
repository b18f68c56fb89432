#!/usr/bin/python3
"""An aiosmtpd server on 127.0.0.1 for the mail sender tests.

usage: mailsender_sink.py LOG [--auth USER PASSWORD] [--prompts]

The port is the first line on stdout. Each event is one JSON line in LOG:
connect, auth (the credentials as received, hex), message (envelope, raw
content, decoded headers, MIME parts or UU blocks), quit. --prompts asks
with "Username:" and "Password:" instead of aiosmtpd's own prompts.
"""
import asyncio
import email
import email.header
import email.policy
import email.utils
import io
import json
import os
import subprocess
import sys
import tempfile
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

warnings.simplefilter("ignore", DeprecationWarning)
import uu  # noqa: E402

LOG = None


def log(record):
    with open(LOG, "a") as f:
        f.write(json.dumps(record) + "\n")


def decoded(value):
    return str(email.header.make_header(email.header.decode_header(value)))


def gnu_uudecode(block):
    """What GNU uudecode makes of a block, in hex; None when it refuses it."""
    with tempfile.TemporaryDirectory() as tmp:
        src, out = os.path.join(tmp, "in.uu"), os.path.join(tmp, "out.bin")
        with open(src, "wb") as f:
            f.write(block.encode("latin-1"))
        done = subprocess.run(["uudecode", "-o", out, src], capture_output=True)
        if done.returncode != 0 or not os.path.exists(out):
            return None
        with open(out, "rb") as f:
            return f.read().hex()


def uu_blocks(text):
    lines = text.split("\r\n")
    blocks = []
    i = 0
    while i < len(lines):
        if lines[i].startswith("begin "):
            j = i
            while j < len(lines) and lines[j] != "end":
                j += 1
            block = "\n".join(lines[i:j + 1]) + "\n"
            out = io.BytesIO()
            uu.decode(io.BytesIO(block.encode("latin-1")), out, quiet=True)
            blocks.append({"name": lines[i].split(" ", 2)[2], "data": out.getvalue().hex(),
                           "gnu": gnu_uudecode(block), "lines": lines[i:j + 1]})
            i = j + 1
        else:
            i += 1
    return blocks


def body_text(msg):
    try:
        part = msg.get_body(preferencelist=("html", "plain")) or msg
        return part.get_content()
    except Exception as e:  # noqa: BLE001 - the test reads the reason
        return "unreadable body: {}".format(e)


class Handler:
    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content or envelope.content
        text = raw.decode("latin-1")
        header_text = text.split("\r\n\r\n", 1)[0]
        plain = email.message_from_bytes(raw, policy=email.policy.compat32)
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        headers = {}
        for key in plain.keys():
            headers[key] = decoded(plain[key])
        parts = []
        if msg.is_multipart():
            for part in msg.iter_parts():
                parts.append({
                    "type": part.get_content_type(),
                    "filename": part.get_filename(),
                    "cid": part.get("Content-ID"),
                    "data": (part.get_payload(decode=True) or b"").hex(),
                })
        date = plain.get("Date")
        record = {
            "event": "message",
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "raw": raw.hex(),
            "header_text": header_text,
            "headers": headers,
            "from_name": email.utils.parseaddr(headers.get("From", ""))[0],
            "content_type": msg.get_content_type(),
            "body": body_text(msg),
            "parts": parts,
            "uu": uu_blocks(text),
            "date": email.utils.parsedate_to_datetime(date).isoformat() if date else None,
        }
        log(record)
        return "250 Message accepted for delivery"

    async def handle_QUIT(self, server, session, envelope):
        log({"event": "quit"})
        return "221 Bye"


class LoggingSMTP(SMTP):
    def connection_made(self, transport):
        log({"event": "connect"})
        super().connection_made(transport)


class PromptingSMTP(LoggingSMTP):
    AuthLoginUsernameChallenge = "Username:"
    AuthLoginPasswordChallenge = "Password:"


def main():
    global LOG
    LOG = sys.argv[1]
    args = sys.argv[2:]
    user = password = None
    cls = LoggingSMTP
    while args:
        if args[0] == "--auth":
            user, password = args[1].encode(), args[2].encode()
            args = args[3:]
        elif args[0] == "--prompts":
            cls = PromptingSMTP
            args = args[1:]
        else:
            sys.exit("unknown argument " + args[0])

    def authenticator(server, session, envelope, mechanism, auth_data):
        if isinstance(auth_data, LoginPassword):
            log({"event": "auth", "login": auth_data.login.hex(), "password": auth_data.password.hex()})
            return AuthResult(success=auth_data.login == user and auth_data.password == password, handled=False)
        return AuthResult(success=False, handled=False)

    options = {}
    if user is not None:
        options = dict(authenticator=authenticator, auth_require_tls=False)
    handler = Handler()
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(
        loop.create_server(lambda: cls(handler, hostname="localhost", **options), "127.0.0.1", 0))
    print(server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    main()
