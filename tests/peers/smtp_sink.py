#!/usr/bin/python3
"""An SMTP server on 127.0.0.1 for the mail tests (aiosmtpd).

usage: smtp_sink.py PORT OUTDIR [--auth USER PASSWORD_HEX] [--reject-rcpt ADDR] [--brief] [--count]
                    [--no-8bitmime]

PORT 0 picks a free port; the port is the first line on stdout. Each message
is written to OUTDIR as N.json: the greeting command (HELO or EHLO) and name,
the login bytes (hex), the envelope, the headers and the body text as parsed
by the email package (policy=default) with the defects it found, and the
names of the UU blocks, whose decoded bytes go to N-att-I beside it; N-bin-I
and N-gnu-I hold what binascii (strict, line by line) and GNU uudecode made
of each block, and are missing where that decoder refused it. The server
offers 8BITMIME (not with --no-8bitmime) and a SIZE of 1 GiB; "size" in the
record is the message's length as it came, for the SIZE= told. With --brief (large mails) the record
holds no raw text or body and the strict decoders are not run. With --count
the bytes taken from every connection so far are kept in OUTDIR/received
(rewritten whole every 20 ms while they grow).
"""
import asyncio
import email
import email.policy
import binascii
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


def strict_decodes(block):
    """The block decoded by binascii.a2b_uu line by line (no leniency) and by
    GNU uudecode; None where a decoder refuses it."""
    lines = block.split("\n")
    try:
        data = b"".join(binascii.a2b_uu(l) for l in lines[1:] if l and l != "end")
    except binascii.Error:
        data = None
    with tempfile.TemporaryDirectory() as tmp:
        src, out = os.path.join(tmp, "in.uu"), os.path.join(tmp, "out.bin")
        with open(src, "wb") as f:
            f.write(block.encode("latin-1"))
        done = subprocess.run(["uudecode", "-o", out, src], capture_output=True)
        gnu = open(out, "rb").read() if done.returncode == 0 and os.path.exists(out) else None
    return data, gnu


def uu_blocks(text):
    """Each 'begin ... end' block of the body as (name, decoded bytes, the
    raw block)."""
    lines = text.split("\n")
    blocks = []
    i = 0
    while i < len(lines):
        line = lines[i].rstrip("\r")
        if line.startswith("begin "):
            j = i
            while j < len(lines) and lines[j].rstrip("\r") != "end":
                j += 1
            block = "\n".join(l.rstrip("\r") for l in lines[i:j + 1]) + "\n"
            out = io.BytesIO()
            uu.decode(io.BytesIO(block.encode("latin-1")), out, quiet=True)
            blocks.append((line.split(" ", 2)[2], out.getvalue(), block))
            i = j + 1
        else:
            i += 1
    return blocks


class Handler:
    def __init__(self, outdir, reject, brief=False, eight_bit=True):
        self.outdir = outdir
        self.reject = reject
        self.brief = brief
        self.eight_bit = eight_bit
        self.count = 0

    async def handle_HELO(self, server, session, envelope, hostname):
        session.greeting = ("HELO", hostname)
        session.host_name = hostname
        return "250 {}".format(server.hostname)

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.greeting = ("EHLO", hostname)
        session.host_name = hostname
        if not self.eight_bit:
            responses = [r for r in responses if r != "250-8BITMIME"]
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address == self.reject:
            return "550 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        n = self.count
        raw = envelope.original_content or envelope.content
        if self.brief:
            return self.brief_record(n, session, envelope, raw)
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        body = msg.get_payload(decode=True).decode("latin-1")
        blocks = uu_blocks(body)
        defects = [type(d).__name__ for d in msg.defects]
        for name, value in msg.items():
            defects += ["{}: {}".format(name, type(d).__name__) for d in value.defects]
        try:
            content = msg.get_content()
        except Exception as e:  # noqa: BLE001
            content = None
            defects.append("content: " + repr(e))
        login = getattr(session, "login_bytes", None)
        record = {
            "greeting": getattr(session, "greeting", ("", ""))[0],
            "hostname": getattr(session, "greeting", ("", ""))[1],
            "login": login[0].hex() if login else None,
            "password": login[1].hex() if login else None,
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "headers": {k: str(v) for k, v in msg.items()},
            "raw": "" if self.brief else raw.decode("latin-1"),
            "body": "" if self.brief else body,
            "mail_options": envelope.mail_options,
            "attachments": [name for name, _, _ in blocks],
            "defects": defects,
            "content": content,
            "charset": msg.get_content_charset(),
            "size": len(raw),
        }
        for i, (_, data, block) in enumerate(blocks):
            with open(os.path.join(self.outdir, "{}-att-{}".format(n, i)), "wb") as f:
                f.write(data)
            if self.brief:
                continue
            strict, gnu = strict_decodes(block)
            for kind, decoded in (("bin", strict), ("gnu", gnu)):
                if decoded is not None:
                    with open(os.path.join(self.outdir, "{}-{}-{}".format(n, kind, i)), "wb") as f:
                        f.write(decoded)
        tmp = os.path.join(self.outdir, "{}.tmp".format(n))
        with open(tmp, "w") as f:
            json.dump(record, f)
        os.rename(tmp, os.path.join(self.outdir, "{}.json".format(n)))
        return "250 Message accepted for delivery"

    def brief_record(self, n, session, envelope, raw):
        head = raw[:raw.find(b"\r\n\r\n") + 2]
        msg = email.message_from_bytes(head, policy=email.policy.default)
        name = brief_decode(raw, os.path.join(self.outdir, "{}-att-0".format(n)))
        record = {
            "greeting": getattr(session, "greeting", ("", ""))[0],
            "mail_from": envelope.mail_from,
            "mail_options": envelope.mail_options,
            "rcpt_tos": envelope.rcpt_tos,
            "headers": {k: str(v) for k, v in msg.items()},
            "attachments": [name] if name is not None else [],
            "size": len(raw),
        }
        tmp = os.path.join(self.outdir, "{}.tmp".format(n))
        with open(tmp, "w") as f:
            json.dump(record, f)
        os.rename(tmp, os.path.join(self.outdir, "{}.json".format(n)))
        return "250 Message accepted for delivery"


def brief_decode(raw, path):
    """The UU block of a 7-bit message decoded a line at a time into path;
    its name, or None when the body holds no block."""
    name = None
    with open(path, "wb") as out:
        for line in io.BytesIO(raw):
            line = line.rstrip(b"\r\n")
            if name is None:
                if line.startswith(b"begin "):
                    name = line.split(b" ", 2)[2].decode("latin-1")
            elif line == b"end":
                break
            elif line:
                out.write(binascii.a2b_uu(line))
    return name


class CountingSMTP(SMTP):
    """SMTP that counts the bytes it takes off the connection, as they come."""
    received = 0

    def data_received(self, data):
        CountingSMTP.received += len(data)
        super().data_received(data)


def keep_count(loop, path, look=0):
    """Writes the count and the number of this look at it, so a reader can
    wait for a look taken after something it knows has happened."""
    with open(path + ".tmp", "w") as f:
        f.write("%d %d" % (CountingSMTP.received, look))
    os.rename(path + ".tmp", path)
    loop.call_later(0.02, keep_count, loop, path, look + 1)


def main():
    port = int(sys.argv[1])
    outdir = sys.argv[2]
    args = sys.argv[3:]
    user = password = None
    reject = None
    brief = False
    count = False
    eight_bit = True
    while args:
        if args[0] == "--auth":
            user, password = args[1].encode("utf-8"), bytes.fromhex(args[2])
            args = args[3:]
        elif args[0] == "--count":
            count = True
            args = args[1:]
        elif args[0] == "--no-8bitmime":
            eight_bit = False
            args = args[1:]
        elif args[0] == "--brief":
            brief = True
            args = args[1:]
        elif args[0] == "--reject-rcpt":
            reject = args[1]
            args = args[2:]
        else:
            sys.exit("unknown argument " + args[0])

    def authenticator(server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        session.login_bytes = (auth_data.login, auth_data.password)
        ok = auth_data.login == user and auth_data.password == password
        return AuthResult(success=ok, handled=False)

    handler = Handler(outdir, reject, brief, eight_bit)
    options = {}
    if user is not None:
        options = dict(authenticator=authenticator, auth_require_tls=False, auth_required=False)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server_class = CountingSMTP if count else SMTP
    if count:
        keep_count(loop, os.path.join(outdir, "received"))
    server = loop.run_until_complete(
        loop.create_server(lambda: server_class(handler, hostname="sink.test", data_size_limit=1 << 30, **options), "127.0.0.1", port))
    print(server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    main()
