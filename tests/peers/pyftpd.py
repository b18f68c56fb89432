#!/usr/bin/python3
"""pyftpdlib's own stand-alone server, with the same options as
`python3 -m pyftpdlib`, except that a refused log-in is answered at once:
pyftpdlib holds back its 530 for three seconds by default, which only makes
every test of a wrong password wait."""

import lean_pyftpdlib  # noqa: F401 (before pyftpdlib)
from pyftpdlib import __main__ as cli
from pyftpdlib.handlers import FTPHandler

FTPHandler.auth_failed_timeout = 0

if __name__ == "__main__":
    cli.main()
