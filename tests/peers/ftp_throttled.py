"""pyftpdlib taking uploads slowly, on 127.0.0.1, for tests.

Usage: ftp_throttled.py PORT ROOT PASSWORD BYTES_PER_SECOND

Prints "PORT <n>". One user, "quillon", with full rights and PASSWORD.
Uploads are read at no more than BYTES_PER_SECOND, so a test has time to
act while one is under way.
"""
import sys

import lean_pyftpdlib  # noqa: F401 (before pyftpdlib)
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    port, root, password, rate = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    authorizer = DummyAuthorizer()
    authorizer.add_user("quillon", password, root, perm="elradfmwMT")
    dtp = ThrottledDTPHandler
    dtp.read_limit = rate
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.dtp_handler = dtp
    server = FTPServer(("127.0.0.1", int(port)), handler)
    print("PORT %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
