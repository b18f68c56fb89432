"""Imported by the pyftpdlib peers before pyftpdlib itself.

pyftpdlib loads pyOpenSSL (for its TLS handler) and curses (for coloured
logs) whenever they are installed: some 40% of a peer's start, and the
suite starts about a hundred of them. The tests use neither; marked missing
here, pyftpdlib goes on without them as on a machine that lacks them.
"""
import sys

for _name in ("OpenSSL", "curses"):
    sys.modules.setdefault(_name, None)
