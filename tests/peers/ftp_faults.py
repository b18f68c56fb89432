"""pyftpdlib with faults, on 127.0.0.1, for tests.

Usage: ftp_faults.py PORT ROOT PASSWORD

Prints "PORT <n>". Users: "quillon" (full rights) and "reader" (list and
read only, "elr"), both with PASSWORD. Faults:
- a file whose path has a part starting with "abort" fails after 64 KiB,
  read or written:
  the data connection closes, then the server answers 426;
- a file whose path has a part starting with "short" is sent only half,
  then the data connection closes cleanly and the server answers 226;
- a file written below a folder whose name holds "half" keeps only its
  first 32 KiB, though the transfer is confirmed;
- SIZE of a file below a folder whose name starts with "nosize" is answered
  502;
- CWD into a folder whose name starts with "nocwd" is answered 550;
- DELE of a file whose name starts with "nodelete" is answered 550;
- RNFR is answered 502, except below a folder whose name holds
  "canrename";
- PASV replies name 127.0.0.2 (the server itself is on 127.0.0.1).
"""
import sys

import lean_pyftpdlib  # noqa: F401 (before pyftpdlib)
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

LIMIT = 64 * 1024


class Failing:
    """A file that fails once 64 KiB went through it."""

    def __init__(self, f):
        self._f = f
        self._count = 0

    def _step(self, n):
        self._count += n
        if self._count > LIMIT:
            raise OSError(5, "injected failure")

    def read(self, n=-1):
        data = self._f.read(n)
        self._step(len(data))
        return data

    def write(self, data):
        self._step(len(data))
        return self._f.write(data)

    def __getattr__(self, name):
        return getattr(self._f, name)


class Half:
    """A file read that ends at half its length, as if that were all."""

    def __init__(self, f, size):
        self._f = f
        self._left = size // 2

    def read(self, n=-1):
        if n < 0 or n > self._left:
            n = self._left
        data = self._f.read(n)
        self._left -= len(data)
        return data

    def __getattr__(self, name):
        return getattr(self._f, name)


class Halving:
    """A file that silently drops everything written past 32 KiB."""

    def __init__(self, f):
        self._f = f
        self._count = 0

    def write(self, data):
        keep = max(0, min(len(data), LIMIT // 2 - self._count))
        self._count += len(data)
        if keep:
            self._f.write(data[:keep])
        return len(data)

    def __getattr__(self, name):
        return getattr(self._f, name)


class FaultFS(AbstractedFS):
    def open(self, filename, mode):
        f = super().open(filename, mode)
        parts = filename.split("/")
        if any(part.startswith("abort") for part in parts):
            return Failing(f)
        if "r" in mode and any(part.startswith("short") for part in parts):
            return Half(f, self.getsize(filename))
        if "w" in mode and any("half" in part for part in parts[:-1]):
            return Halving(f)
        return f


class FaultHandler(FTPHandler):
    abstracted_fs = FaultFS
    use_sendfile = False
    masquerade_address = "127.0.0.2"

    def ftp_RNFR(self, path):
        if any("canrename" in part for part in path.split("/")[:-1]):
            super().ftp_RNFR(path)
        else:
            self.respond("502 Command not implemented.")

    def ftp_CWD(self, path):
        if path.rstrip("/").split("/")[-1].startswith("nocwd"):
            self.respond("550 Not allowed.")
        else:
            super().ftp_CWD(path)

    def ftp_DELE(self, path):
        if path.split("/")[-1].startswith("nodelete"):
            self.respond("550 Not allowed.")
        else:
            super().ftp_DELE(path)

    def ftp_SIZE(self, path):
        if any(part.startswith("nosize") for part in path.split("/")):
            self.respond("502 Command not implemented.")
        else:
            super().ftp_SIZE(path)


def main():
    port, root, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    authorizer = DummyAuthorizer()
    authorizer.add_user("quillon", password, root, perm="elradfmwMT")
    authorizer.add_user("reader", password, root, perm="elr")
    FaultHandler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", port), FaultHandler)
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
