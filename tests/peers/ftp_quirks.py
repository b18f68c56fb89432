"""pyftpdlib with the ways of other servers, on 127.0.0.1, for tests.

Usage: ftp_quirks.py PORT ROOT PASSWORD LOG [OPTION...]

Prints "PORT <n>". Users: "quillon" with PASSWORD (which may be empty) and
anonymous, both with full rights in ROOT. Every command line received is
appended to LOG as "<connection number> <line>" (connections count from 1).
Options:
  listing=dos        MS-DOS-style listings: whatever a link leads to is
                     listed as that ("<DIR>" for a folder), never as a link
  listing=hidelinks  UNIX-style listings that show what a link leads to,
                     never the link itself
  listing=hostile    every UNIX-style listing also names ".", "..", names
                     with "/" that lead outside the folder or below it, and
                     a link, none of which stands there
  size=lie           SIZE answers seven bytes more than the file holds
  silent=VERB[:N]    the Nth command VERB over all connections (the first
                     unless N is given) gets no answer, nor does anything
                     that connection sends after it
  drop=VERB[:N]      the Nth command VERB over all connections (the first
                     unless N is given) is not answered: the connection
                     is closed at once
  dropafter=VERB[:N]  the Nth command VERB over all connections is carried
                     out, and the connection closed in place of its reply
  silentafter=VERB[:N]  the same, the reply and everything after it left
                     unanswered
  dropafter=VERB~TEXT[~N], silentafter=VERB~TEXT[~N]  the same for the
                     Nth command VERB whose argument holds TEXT
  afterrename=VERB:drop|silent[:TEXT]  the first command VERB a connection
                     sends after a RNTO (whose argument holds TEXT) is not
                     answered: the connection is closed, or it and all
                     after it left unanswered
  refuse=VERB~TEXT[~N]  the Nth command VERB whose argument holds TEXT (the
                     first unless N is given) is answered 550 and not
                     carried out
  armed=FILE         the faults above count and strike only while FILE
                     exists
  accounts=NAME,...  more users, each with PASSWORD and a home of its own,
                     ROOT/NAME, which it sees as "/"
  renameover=no      RNTO onto a name that exists is answered 553
  rename=fake        RNTO is answered 250 and nothing is renamed
  rename=nofolders   RNTO of a folder is answered 550
  rename=fakefolders RNTO of a folder is answered 250 and nothing is renamed
  names=blank        a name that begins with a blank is stored (STOR, MKD,
                     RNTO) with "_" in place of that blank, as some servers
                     do
  list=refused       LIST is answered 550 (as a listing cut at a client's
                     bound fails), everything else as usual
  mlsd=facts         FEAT names MLST and MLSD gives each entry's own facts:
                     a link is "type=OS.unix=slink:<target>", never what it
                     leads to
  mlsd=follows       FEAT names MLST and MLSD is pyftpdlib's own, whose facts
                     tell what a link leads to
  mlsdlie=size|kind|link  with mlsd=facts: MLSD gives every entry named
                     "a.txt" as a plain file of one byte, whatever it is
  mlsdlie=absent     with mlsd=facts: MLSD leaves out every entry named
                     "extra.txt"
  busy=N             the first N connections are greeted "421 There are too
                     many connections from your internet address." and
                     closed, as a server that allows one connection per
                     address greets one while it still counts another
Without a mlsd option FEAT names no MLST and MLSD and MLST are answered 500.
"""
import os
import stat
import sys
import time

import lean_pyftpdlib  # noqa: F401 (before pyftpdlib)
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

OPTIONS = {}
HOSTILE_LINES = [
    "-rw-r--r--   1 owner    group           5 Jan 01 00:00 .",
    "-rw-r--r--   1 owner    group           5 Jan 01 00:00 ..",
    "drwxr-xr-x   2 owner    group        4096 Jan 01 00:00 ..",
    "-rw-r--r--   1 owner    group           5 Jan 01 00:00 ../outside.txt",
    "drwxr-xr-x   2 owner    group        4096 Jan 01 00:00 ../../etc",
    "-rw-r--r--   1 owner    group           5 Jan 01 00:00 sub/inner.txt",
    "lrwxrwxrwx   1 owner    group           4 Jan 01 00:00 link -> /etc",
]
STATE = {"connections": 0, "seen": 0, "dropseen": 0, "afterseen": 0, "refuseseen": 0}


def armed():
    gate = OPTIONS.get("armed")
    return not gate or os.path.exists(gate)


def log(line):
    with open(OPTIONS["log"], "a", encoding="utf-8", errors="replace") as f:
        f.write(line + "\n")


def blanked(path):
    if OPTIONS.get("names") != "blank":
        return path
    head, tail = os.path.split(path)
    return os.path.join(head, "_" + tail[1:]) if tail.startswith(" ") else path


class QuirkFS(AbstractedFS):
    def lstat(self, path):
        if OPTIONS.get("listing") in ("dos", "hidelinks"):
            return os.stat(path)
        return super().lstat(path)

    def format_list(self, basedir, listing, ignore_err=True):
        if OPTIONS.get("listing") == "hostile":
            yield from super().format_list(basedir, listing, ignore_err)
            for line in HOSTILE_LINES:
                yield (line + "\r\n").encode("utf8")
            return
        if OPTIONS.get("listing") != "dos":
            yield from super().format_list(basedir, listing, ignore_err)
            return
        for name in listing:
            try:
                st = os.stat(os.path.join(basedir, name))
            except OSError:
                continue
            stamp = time.strftime("%m-%d-%y  %I:%M%p", time.localtime(st.st_mtime))
            kind = "<DIR>         " if os.path.isdir(os.path.join(basedir, name)) else "%14d" % st.st_size
            yield ("%s %s %s\r\n" % (stamp, kind, name)).encode("utf8", self.cmd_channel.unicode_errors)


    def format_mlsx(self, basedir, listing, perms, facts, ignore_err=True):
        if OPTIONS.get("mlsd") != "facts":
            yield from super().format_mlsx(basedir, listing, perms, facts, ignore_err)
            return
        for name in listing:
            path = os.path.join(basedir, name)
            try:
                st = os.lstat(path)
            except OSError:
                continue
            if stat.S_ISLNK(st.st_mode):
                kind = "OS.unix=slink:" + os.readlink(path)
            elif stat.S_ISDIR(st.st_mode):
                kind = "dir"
            elif stat.S_ISREG(st.st_mode):
                kind = "file"
            else:
                kind = "OS.unix=other"
            stamp = time.strftime("%Y%m%d%H%M%S", time.gmtime(st.st_mtime))
            size = st.st_size
            lie = OPTIONS.get("mlsdlie")
            if lie == "absent" and name == "extra.txt":
                continue
            if lie in ("size", "kind", "link") and name == "a.txt":
                kind, size = "file", 1
            line = "type=%s;size=%d;modify=%s; %s\r\n" % (kind, size, stamp, name)
            yield line.encode("utf8", self.cmd_channel.unicode_errors)


class QuirkHandler(FTPHandler):
    abstracted_fs = QuirkFS
    use_sendfile = False

    def on_connect(self):
        STATE["connections"] += 1
        self.number = STATE["connections"]
        self.silenced = False
        self.swallow = None

    def handle(self):
        if STATE["connections"] < int(OPTIONS.get("busy", "0")):
            self.on_connect()
            log("%d greeted busy" % self.number)
            self.respond("421 There are too many connections from your internet address.")
            self.close_when_done()
            return
        super().handle()

    def respond(self, resp, logfun=None):
        if getattr(self, "silenced", False):
            return
        if getattr(self, "swallow", None):
            kind, self.swallow = self.swallow, None
            if kind == "drop":
                self.close()
            else:
                self.silenced = True
            return
        super().respond(resp)

    def push(self, data):
        if getattr(self, "silenced", False):
            return
        super().push(data)

    def pre_process_command(self, line, cmd, arg):
        log("%d %s" % (self.number, line))
        if self.silenced:
            return
        if not armed():
            self.pass_on(line, cmd, arg)
            return
        silent = OPTIONS.get("silent")
        if silent:
            verb, _, nth = silent.partition(":")
            if cmd == verb:
                STATE["seen"] += 1
                if STATE["seen"] == int(nth or "1"):
                    self.silenced = True
                    return
        drop = OPTIONS.get("drop")
        if drop:
            verb, _, nth = drop.partition(":")
            if cmd == verb:
                STATE["dropseen"] += 1
                if STATE["dropseen"] == int(nth or "1"):
                    self.close()
                    return
        afterrename = OPTIONS.get("afterrename")
        if afterrename and cmd == "RNTO":
            text = afterrename.split(":")[2] if afterrename.count(":") >= 2 else ""
            if text in arg:
                self.renamed = True
        if afterrename and getattr(self, "renamed", False):
            verb, kind = afterrename.split(":")[:2]
            if cmd == verb:
                self.renamed = False
                if kind == "drop":
                    self.close()
                else:
                    self.silenced = True
                return
        for kind in ("drop", "silent"):
            after = OPTIONS.get(kind + "after")
            if after and "~" in after:
                verb, _, part = after.partition("~")
                part, _, nth = part.partition("~")
                if cmd == verb and part in arg:
                    STATE["afterseen"] += 1
                    if STATE["afterseen"] == int(nth or "1"):
                        self.swallow = kind
            elif after:
                verb, _, nth = after.partition(":")
                if cmd == verb:
                    STATE["afterseen"] += 1
                    if STATE["afterseen"] == int(nth or "1"):
                        self.swallow = kind
        refuse = OPTIONS.get("refuse")
        if refuse:
            verb, _, part = refuse.partition("~")
            part, _, nth = part.partition("~")
            if cmd == verb and part in arg:
                STATE["refuseseen"] += 1
                if STATE["refuseseen"] == int(nth or "1"):
                    if cmd == "RNTO":
                        self._rnfr = None
                    self.respond("550 Refused by this server.")
                    return
        self.pass_on(line, cmd, arg)

    def pass_on(self, line, cmd, arg):
        if not OPTIONS.get("mlsd"):
            if cmd == "FEAT":
                self.push("211-Features supported:\r\n SIZE\r\n MDTM\r\n211 End FEAT.\r\n")
                return
            if cmd in ("MLSD", "MLST"):
                self.respond("500 Command \"%s\" not understood." % cmd)
                return
        super().pre_process_command(line, cmd, arg)

    def ftp_SIZE(self, path):
        if OPTIONS.get("size") == "lie" and self.fs.isfile(path):
            self.respond("213 %d" % (self.fs.getsize(path) + 7))
            return
        return super().ftp_SIZE(path)

    def ftp_LIST(self, path):
        if OPTIONS.get("list") == "refused":
            self.respond("550 No listing here.")
            return
        return super().ftp_LIST(path)

    def ftp_STOR(self, file, mode="w"):
        return super().ftp_STOR(blanked(file), mode)

    def ftp_MKD(self, path):
        return super().ftp_MKD(blanked(path))

    def ftp_RNTO(self, path):
        path = blanked(path)
        if OPTIONS.get("rename") == "nofolders" and self._rnfr and os.path.isdir(self._rnfr):
            self._rnfr = None
            self.respond("550 Folders are not renamed here.")
            return
        if OPTIONS.get("rename") == "fakefolders" and self._rnfr and os.path.isdir(self._rnfr):
            self._rnfr = None
            self.respond("250 Renaming ok.")
            return
        if OPTIONS.get("rename") == "fake" and self._rnfr:
            self._rnfr = None
            self.respond("250 Renaming ok.")
            return
        if OPTIONS.get("renameover") == "no" and self._rnfr and self.fs.lexists(path):
            self._rnfr = None
            self.respond("553 The name exists.")
            return
        return super().ftp_RNTO(path)


def main():
    port, root, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    OPTIONS["log"] = sys.argv[4]
    for option in sys.argv[5:]:
        key, _, value = option.partition("=")
        OPTIONS[key] = value
    authorizer = DummyAuthorizer()
    authorizer.add_user("quillon", password, root, perm="elradfmwMT")
    authorizer.add_anonymous(root, perm="elradfmwMT")
    for name in filter(None, OPTIONS.get("accounts", "").split(",")):
        home = os.path.join(root, name)
        os.makedirs(home, exist_ok=True)
        authorizer.add_user(name, password, home, perm="elradfmwMT")
    QuirkHandler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", port), QuirkHandler)
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
