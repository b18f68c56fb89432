#!/usr/bin/python3
"""A DNS server on 127.0.0.1 that answers MX queries with crafted replies.

usage: dns_responder.py MODE

The UDP port is the first line on stdout. Every query gets the reply of
MODE (see REPLIES and the modes below); runs until it is stopped.
"""
import socket
import struct
import sys


def name(text):
    return b"".join(bytes([len(l)]) + l.encode() for l in text.split(".")) + b"\0"


def header(qid, answers, flags=0x8180):
    return struct.pack(">HHHHHH", qid, flags, 1, answers, 0, 0)


def mx(owner, pref, exchange):
    """One MX answer; owner and exchange are wire bytes."""
    rdata = struct.pack(">H", pref) + exchange
    return owner + struct.pack(">HHIH", 15, 1, 60, len(rdata)) + rdata


def good(qid, question):
    return (header(qid, 2) + question + mx(b"\xc0\x0c", 20, name("mx20.example.test")) +
            mx(b"\xc0\x0c", 10, name("mx10.example.test")))


def build(mode, qid, question):
    if mode in ("wrong-id-only", "wrong-id-then-right", "other-port-only", "other-port-then-right", "good"):
        return good(qid, question)
    if mode == "qr-clear":
        return good(qid, question)[:2] + b"\x01\x80" + good(qid, question)[4:]
    if mode == "pointer-loop":
        # The question name is a pointer to itself.
        return header(qid, 1) + b"\xc0\x0c" + b"\x00\x0f\x00\x01" + mx(b"\xc0\x0c", 10, name("mx.example.test"))
    if mode == "forward-pointer":
        body = header(qid, 1) + question
        later = len(body) + 12 + 2 + 2  # just past this answer's exchange pointer
        ans = mx(b"\xc0\x0c", 10, bytes([0xC0 | (later >> 8), later & 0xFF]))
        return body + ans + name("mx.example.test")
    if mode == "pointer-chain":
        body = header(qid, 2) + question
        first = len(body) + 12 + 2  # the first answer's exchange name
        chain = b""
        prev = first
        exchange = name("mx.example.test")
        offset = first + len(exchange)
        for _ in range(20):
            chain += bytes([0xC0 | (prev >> 8), prev & 0xFF])
            prev = offset
            offset += 2
        rdata = struct.pack(">H", 10) + exchange + chain
        ans1 = b"\xc0\x0c" + struct.pack(">HHIH", 15, 1, 60, len(rdata)) + rdata
        ans2 = mx(b"\xc0\x0c", 20, bytes([0xC0 | (prev >> 8), prev & 0xFF]))
        return body + ans1 + ans2
    if mode == "count-two-one-answer":
        return header(qid, 2) + question + mx(b"\xc0\x0c", 10, name("mx.example.test"))
    if mode == "rdlength-past-end":
        ans = mx(b"\xc0\x0c", 10, name("mx.example.test"))
        ans = ans[:10] + struct.pack(">H", 200) + ans[12:]
        return header(qid, 1) + question + ans
    if mode == "compressed-equal":
        # Exchanges end in a pointer to the question name; preferences 10, 10, 5.
        return (header(qid, 3) + question + mx(b"\xc0\x0c", 10, b"\x01a\xc0\x0c") +
                mx(b"\xc0\x0c", 10, b"\x01b\xc0\x0c") + mx(b"\xc0\x0c", 5, b"\x01c\xc0\x0c"))
    if mode == "cname-first":
        cname = name("alias.example.test")
        ans = b"\xc0\x0c" + struct.pack(">HHIH", 5, 1, 60, len(cname)) + cname
        return header(qid, 2) + question + ans + mx(b"\xc0\x0c", 10, name("mx.example.test"))
    raise SystemExit("unknown mode " + mode)


def main():
    mode = sys.argv[1]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other.bind(("127.0.0.1", 0))
    print(sock.getsockname()[1], flush=True)
    while True:
        query, peer = sock.recvfrom(2048)
        qid = struct.unpack(">H", query[:2])[0]
        question = query[12:]
        reply = build(mode, qid, question)
        if mode.startswith("wrong-id"):
            wrong = struct.pack(">H", qid ^ 0x5A5A) + reply[2:]
            sock.sendto(wrong, peer)
            if mode == "wrong-id-only":
                continue
        if mode.startswith("other-port"):
            other.sendto(reply, peer)
            if mode == "other-port-only":
                continue
        sock.sendto(reply, peer)


if __name__ == "__main__":
    main()
