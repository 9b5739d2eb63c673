#!/usr/bin/env python3
"""The BBS door, serve/apply-bbs-door, as BBSes and telnet callers reach it, on 127.0.0.1.

    bbs_door_test.py CASE --program PATH

CASE is one of:
  telnetd  Debian's telnetd run from socat, a plain telnet door; Debian's telnet client fills in
           the artist form, which lands in received/ with the caller's record beside it.
  socket   a BBS's call: the caller's telnet socket handed to the door as an inherited
           descriptor that DOOR32.SYS names; the test is the caller's telnet client.
  dropped  the same call dropped in the middle of the form: the answers so far land in
           unfinished/, the caller's record beside them."""

import argparse
import contextlib
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

import doorlib
from doorlib import DOWN, ENTER, UP, Failure, check, wait_until

DOOR = os.path.join(doorlib.SERVE, "apply-bbs-door")
# The menu's first entry, in the door's code page 437 bytes. What else the screens show comes in
# pieces (a letter's colour at a time), so the tests follow the program's file instead; keys
# typed ahead of the screens wait in order.
MENU = b"artist"


def written(spool, name, content):
    """Waits until the call's working directory holds the file name with content in it: the
    program writes the file after every answer."""
    def found():
        sessions = os.path.join(spool, "sessions")
        for call in os.listdir(sessions) if os.path.isdir(sessions) else []:
            with contextlib.suppress(OSError):
                with open(os.path.join(sessions, call, "form", name), "rb") as f:
                    if content in f.read():
                        return True
        return False
    wait_until(found, "%s to hold %r" % (name, content))


def need(program):
    path = shutil.which(program) or (os.path.exists(program) and program)
    check(path, "%s is missing: install it (./test.sh does: socat, inetutils-telnetd, "
                "inetutils-telnet)" % program)
    return path


def spool_files(spool, sub):
    directory = os.path.join(spool, sub)
    return sorted(os.listdir(directory)) if os.path.isdir(directory) else []


def read(spool, sub, name):
    with open(os.path.join(spool, sub, name), "rb") as f:
        return f.read()


def kept_pair(spool, sub, shortcut):
    """The one application kept in sub and its caller record."""
    names = spool_files(spool, sub)
    apps = [n for n in names if n.endswith("-%s-art.app" % shortcut.decode())]
    check(len(apps) == 1 and names == sorted(apps + [apps[0] + ".caller"]),
          "%s/ holds %r, not one application and its caller" % (sub, names))
    return read(spool, sub, apps[0]), read(spool, sub, apps[0] + ".caller")


def door_environment(program, spool):
    return dict(os.environ, APPLY_DOOR_PROGRAM=program, APPLY_DOOR_SPOOL=spool,
                APPLY_DOOR_MINUTES="10", TERM="ansi")


def telnetd(program, spool, scratch):
    """socat listens on a free loopback port and starts Debian's telnetd for each connection,
    which runs the door on the terminal it makes."""
    socat, server = need("socat"), need("/usr/sbin/telnetd")
    port = doorlib.free_port()
    # telnetd starts its program with an environment of its own: the door's settings go in a
    # launcher, as an operator's would.
    launcher = os.path.join(scratch, "bbs-door")
    with open(launcher, "w") as f:
        f.write("#!/bin/sh\nexport APPLY_DOOR_PROGRAM='%s' APPLY_DOOR_SPOOL='%s'\n"
                "exec '%s' --telnet\n" % (program, spool, DOOR))
    os.chmod(launcher, 0o755)
    # nofork: telnetd gets the connection itself as its standard input and output, as from inetd.
    listener = subprocess.Popen(
        [socat, "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,fork" % port,
         "EXEC:%s -h -E %s,nofork" % (server, launcher)],
        env=door_environment(program, spool), start_new_session=True,
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    client = None
    try:
        def listening():
            with socket.socket() as s:
                return s.connect_ex(("127.0.0.1", port)) == 0
        wait_until(lambda: listener.poll() is not None or listening(), "socat to listen")
        if listener.poll() is not None:
            raise Failure("socat ended: %r" % listener.stderr.read())
        client = doorlib.Client([need("telnet"), "127.0.0.1", str(port)])
        client.wait_for(MENU)
        start = len(client.output)
        client.send(ENTER + DOWN + DOWN + ENTER + b"ab" + ENTER)
        written(spool, "ab-art.app", b"[ab]")
        client.send(UP + UP + ENTER + b"Ann Example" + ENTER)
        written(spool, "ab-art.app", b"[Ann Example]")
        client.send(UP + ENTER)
        client.wait_for(b"send the file ab-art.app", since=start)
        client.wait_end()
        wait_until(lambda: spool_files(spool, "received"), "the application in received/")
        wait_until(lambda: not spool_files(spool, "sessions"), "the call's directory to go")
        application, record = kept_pair(spool, "received", b"ab")
        check(application == doorlib.artist_file(b"Ann Example", b"ab"),
              "the received application is %r" % application)
        check(record.startswith(b"node: ") and
              record.endswith(b"\nhandle: telnet caller\nreal name: telnet caller\n"),
              "the caller's record is %r" % record)
        # Code page 437 reached the client as it is: a full block is one byte, never UTF-8's.
        check(b"\xdb" in client.output and b"\xe2\x96\x88" not in client.output,
              "the screen did not come as code page 437")
    finally:
        if client is not None and client.status is None:
            client.kill()
        # telnetd starts each call in a session of its own, out of socat's process group.
        calls = [(pid, doorlib.started(pid)) for pid in doorlib.descendants(listener.pid)]
        doorlib._end_group(listener)
        # Those that ended meanwhile may have handed their ids on to other programs.
        doorlib.kill_if_same(calls)


class BbsCall:
    """A BBS's call: a TCP connection on loopback whose server end the door inherits as the
    descriptor that DOOR32.SYS names; this end is the caller's telnet client."""

    HANDLE = 7

    def __init__(self, program, spool, directory):
        listener = socket.create_server(("127.0.0.1", 0))
        self.caller = socket.create_connection(listener.getsockname())
        server, _ = listener.accept()
        listener.close()
        os.dup2(server.fileno(), self.HANDLE, inheritable=True)
        server.close()
        drop = os.path.join(directory, "DOOR32.SYS")
        with open(drop, "wb") as f:
            f.write(b"2\r\n%d\r\n38400\r\nSynchronet 3.19\r\n17\r\nAnn Example\r\nAnnie\r\n"
                    b"50\r\n30\r\n1\r\n3\r\n" % self.HANDLE)
        self.door = subprocess.Popen([DOOR, drop], env=door_environment(program, spool),
                                     pass_fds=(self.HANDLE,), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     start_new_session=True)
        os.close(self.HANDLE)
        self.caller.settimeout(0.1)
        self.output = bytearray()

    def wait_for(self, needle, patience=doorlib.PATIENCE):
        end = time.monotonic() + patience
        while needle not in self.output:
            check(time.monotonic() < end, "gave up waiting for %r" % needle)
            with contextlib.suppress(socket.timeout):
                data = self.caller.recv(65536)
                check(data, "the call closed before %r" % needle)
                self.output += data

    def send(self, keys):
        # Enter as a telnet client sends it: CR NUL.
        self.caller.sendall(keys.replace(b"\r", b"\r\0"))

    def close(self):
        with contextlib.suppress(OSError):
            self.caller.close()
        doorlib._end_group(self.door)


def socket_call(program, spool, directory, drop_it):
    call = BbsCall(program, spool, directory)
    try:
        call.wait_for(b"\xff\xfb\x01")  # WILL ECHO: the door speaks telnet
        call.wait_for(MENU)
        call.send(ENTER + DOWN + DOWN + ENTER + b"cd" + ENTER)
        written(spool, "cd-art.app", b"[cd]")
        if drop_it:
            call.caller.close()
            sub = "unfinished"
        else:
            call.send(UP + UP + ENTER + b"Ann Example" + ENTER + UP + ENTER)
            call.wait_for(b"send the file cd-art.app")
            sub = "received"
        status = call.door.wait(timeout=doorlib.PATIENCE)
        check(status == (1 if drop_it else 0), "the door ended with %r: %r" %
              (status, call.door.stderr.read()))
        application, record = kept_pair(spool, sub, b"cd")
        name = b"." * 35 if drop_it else b"Ann Example"
        check(application == doorlib.artist_file(name, b"cd"), "the application is %r" % application)
        check(record == b"node: 3\nhandle: Annie\nreal name: Ann Example\n",
              "the caller's record is %r" % record)
        check(not spool_files(spool, "sessions"), "the call's directory stayed")
    finally:
        call.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=["telnetd", "socket", "dropped"])
    parser.add_argument("--program", required=True)
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    with tempfile.TemporaryDirectory() as scratch:
        spool = os.path.join(scratch, "spool")
        try:
            if args.case == "telnetd":
                telnetd(program, spool, scratch)
            else:
                socket_call(program, spool, scratch, args.case == "dropped")
        except Failure as failure:
            print("FAILED: %s" % failure, file=sys.stderr)
            return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
