#!/usr/bin/env python3
"""What the SSH door does with the spool, run directly (no sshd) with stand-in programs that
write the files a session would leave: the names it keeps them under, how many of one session,
the spool's owner and modes, the retention of unfinished/, the notify program, and a spool on a
small file system that one session fills.

    spool_test.py CASE --program PATH

CASE is one of: names, bound, owner, limits, together, quick, retention, notify, abandoned, space
(needs root: a tmpfs in a private mount namespace)."""

import contextlib
import fcntl
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

import doorlib
from doorlib import Failure, Syslog, check, wait_until

DOOR = os.path.join(doorlib.SERVE, "apply-door")
DAY = 86400


class Spool:
    """A spool in a temporary directory, its own syslog socket, and stand-in programs."""

    def __init__(self, parent=None):
        self.root = tempfile.mkdtemp(prefix="apply-spool-test-", dir=parent)
        os.chmod(self.root, 0o755)
        self.path = os.path.join(self.root, "spool")
        os.mkdir(self.path, 0o750)
        self.syslog = Syslog(os.path.join(self.root, "log.sock"))

    def program(self, name, body):
        """A stand-in for apply: answers --contact, and otherwise runs the bash `body` in the
        session's directory."""
        path = os.path.join(self.root, name)
        with open(path, "w") as f:
            f.write("#!/bin/bash\n[[ ${1:-} == --contact ]] && { echo samples@group.example; "
                    "exit 0; }\n" + body + "\n")
        os.chmod(path, 0o755)
        return path

    def start(self, program, *arguments, settings=None, address="192.0.2.7", group=False):
        """Starts the door as sshd would, without a terminal, for a client at `address` (None:
        no SSH connection, as when a web terminal on this machine runs the door); with group, in
        a process group of its own."""
        env = {"PATH": "/usr/bin:/bin", "APPLY_DOOR_SPOOL": self.path,
               "APPLY_DOOR_PROGRAM": program, "APPLY_DOOR_LOG_SOCKET": self.syslog.path}
        if address:
            env["SSH_CONNECTION"] = "%s 50000 127.0.0.1 22" % address
        env.update(settings or {})
        return subprocess.Popen([DOOR] + list(arguments), env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=group)

    def door(self, program, *arguments, settings=None, address="192.0.2.7"):
        """Runs the door to its end; (exit code, output, errors)."""
        door = self.start(program, *arguments, settings=settings, address=address)
        out, err = door.communicate(timeout=doorlib.PATIENCE)
        return door.returncode, out, err

    def listing(self, sub):
        path = os.path.join(self.path, sub)
        return sorted(os.listdir(path)) if os.path.isdir(path) else []

    def read(self, sub, name):
        with open(os.path.join(self.path, sub, name), "rb") as f:
            return f.read()

    def log_lines(self, needle, count=1):
        """The log lines holding needle, once there are `count` of them."""
        wait_until(lambda: len(self.syslog.matching(needle)) >= count,
                   "%d log lines with %r; the log has:\n%s" %
                   (count, needle, "\n".join(self.syslog.lines)))
        return self.syslog.matching(needle)

    def close(self):
        self.syslog.close()
        shutil.rmtree(self.root, ignore_errors=True)


def writes(*names, status=0):
    """A program body that writes each file (bytes names), each a moment after the one before,
    and ends with status."""
    lines = []
    for i, name in enumerate(names):
        quoted = "".join("\\x%02x" % b for b in name)
        lines.append("printf '[%d]\\r\\n' >$'%s'" % (i, quoted))
        lines.append("touch -d @$((EPOCHSECONDS - 100 + %d)) $'%s'" % (i, quoted))
    return "\n".join(lines + ["exit %d" % status])


def names(program, contact):
    """Kept names: the program's file names (code page 437 bytes) as letters, digits, ".", "-",
    "_" and the code page's letters in UTF-8; anything else as "_", nothing raw in the log."""
    cases = [
        (b"ab-art.app", "ab-art.app"),
        (b"\x82a-art.app", "\u00e9a-art.app"),             # é
        (b"\x7f\x7f-code.app", "__-code.app"),            # DEL, which ⌂ is typed as
        (b"\x1b]-site.app", "__-site.app"),               # an escape, and the filler "]"
        (b"$(-art.app", "__-art.app"),
        (b"a b-art.app", "a_b-art.app"),
        (b"\xe1\xff-art.app", "\u00df_-art.app"),          # ß, and FFh (a blank)
        (b"\xb0\xdb-art.app", "\u2591\u2588-art.app"),     # ░█
        (b"\r\n-art.app", "__-art.app"),
    ]
    s = Spool()
    try:
        for raw, expected in cases:
            code, out, err = s.door(s.program("p", writes(raw, status=1)))
            check(code == 1, "%r: the door ended with %d: %r" % (raw, code, err))
            got = [n for n in s.listing("unfinished") if n.endswith("-" + expected)]
            check(len(got) == 1, "%r: unfinished/ holds %s, not one *-%s" %
                  (raw, s.listing("unfinished"), expected))
            reference = got[0].split("-")[1]
            line = s.log_lines("session " + reference)[0]
            check(("kept unfinished/" + got[0]) in line, "%r: the log says %r" % (raw, line))
            check(all(c >= " " and c != "\x7f" for c in line), "the log line %r" % line)
            os.remove(os.path.join(s.path, "unfinished", got[0]))
        # Two files of one session whose names come out alike are both kept.
        s.door(s.program("p2", writes(b"a$-art.app", b"a(-art.app", status=1)))
        kept = s.listing("unfinished")
        check(len(kept) == 2 and all(n.endswith("-a_-art.app") for n in kept),
              "alike names: %s" % kept)
    finally:
        s.close()


def bound(program, contact):
    """Of one session the newest file is kept (received when the program ended with 0) and at
    most three earlier ones; the rest are dropped, and the log says how many."""
    shortcuts = [b"%c%c-art.app" % (97 + i, 97 + i) for i in range(10)]
    cases = [
        # files, status, received, unfinished (the shortcuts), dropped
        (shortcuts, 0, ["jj"], ["gg", "hh", "ii"], 6),
        (shortcuts, 1, [], ["gg", "hh", "ii", "jj"], 6),
        (shortcuts[:2], 0, ["bb"], ["aa"], 0),
        (shortcuts[:1], 0, ["aa"], [], 0),
        ([], 0, [], [], 0),
    ]
    for files, status, received, unfinished, dropped in cases:
        s = Spool()
        try:
            code, out, err = s.door(s.program("p", writes(*files, status=status)))
            what = "%d files, status %d" % (len(files), status)
            check(code == status, "%s: the door ended with %d: %r" % (what, code, err))
            for sub, expected in [("received", received), ("unfinished", unfinished)]:
                got = sorted(n.split("-")[2] for n in s.listing(sub))
                check(got == expected, "%s: %s/ holds %s, not %s" % (what, sub, got, expected))
            for sub in ("received", "unfinished"):
                for name in s.listing(sub):
                    i = ord(name.split("-")[2][0]) - 97
                    check(s.read(sub, name) == b"[%d]\r\n" % i, "%s: %s holds %r" %
                          (what, name, s.read(sub, name)))
            line = s.log_lines("session ")[0]
            said = ", %d older dropped" % dropped
            check((said in line) == (dropped > 0), "%s: the log says %r" % (what, line))
            earlier = len(received) + len(unfinished) - 1
            check((" and %d earlier" % earlier in line) == (earlier > 0),
                  "%s: the log says %r" % (what, line))
            check(s.listing("sessions") == [], "%s: sessions/ %s" % (what, s.listing("sessions")))
        finally:
            s.close()


def owner(program, contact):
    """A spool whose folders belong to another user, or that others may write in, is refused by
    the door and by try-door, before anything runs or is written there."""
    cases = [
        # what is done to the spool, the door's word, try-door's word (None: accepted)
        ("nothing", lambda p: None, None, None),
        ("spool 0777", lambda p: os.chmod(p, 0o777), b"writable by others",
         b"writable by nobody else"),
        ("spool 0770", lambda p: os.chmod(p, 0o770), b"writable by others",
         b"writable by nobody else"),
        ("spool of another user", lambda p: os.chown(p, 65534, -1), b"belongs to another user",
         b"must belong to"),
        ("received/ 0777", lambda p: _made(p, "received", 0o777), b"writable by others",
         b"writable by nobody else"),
        ("unfinished/ 0775", lambda p: _made(p, "unfinished", 0o775), b"writable by others",
         b"writable by nobody else"),
        ("sessions/ of another user", lambda p: _made(p, "sessions", 0o700, 65534),
         b"belongs to another user", b"must belong to"),
        ("received/ a link", lambda p: _linked(p, "received"), b"belongs to another user",
         b"must belong to"),
    ]
    check(os.getuid() == 0, "needs root: it gives folders to another user")
    for what, change, door_says, try_says in cases:
        s = Spool()
        try:
            change(s.path)
            ran = os.path.join(s.root, "ran")
            code, out, err = s.door(s.program("p", "touch %s; exit 0" % ran))
            if door_says is None:
                check(code == 0 and os.path.exists(ran), "%s: the door: %d %r" % (what, code, err))
            else:
                check(code == 1 and door_says in err and not os.path.exists(ran),
                      "%s: the door: %d %r" % (what, code, err))
            if try_says is None:
                continue  # try-door on a good spool: every test through sshd
            argv = [doorlib.TRY_DOOR, "--port", str(doorlib.free_port()), "--spool", s.path,
                    "--program", program]
            done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=120, env=dict(os.environ, TMPDIR=s.root))
            check(done.returncode == 1 and try_says in done.stderr and
                  not os.path.exists(os.path.join(s.path, "client_key")),
                  "%s: try-door: %d %r" % (what, done.returncode, done.stderr))
        finally:
            s.close()


def _made(spool, sub, mode, uid=-1):
    path = os.path.join(spool, sub)
    os.mkdir(path)
    os.chmod(path, mode)
    os.chown(path, uid, -1)


def _linked(spool, sub):
    """`sub` a link to a folder beside the spool, which goes with the spool's trial."""
    elsewhere = os.path.join(os.path.dirname(spool), "elsewhere-" + sub)
    os.mkdir(elsewhere)
    os.chmod(elsewhere, 0o750)
    os.symlink(elsewhere, os.path.join(spool, sub))


def limits(program, contact):
    """The places: sessions that run (each session's directory names its door by process id and
    start time, and a door that is gone does not count) in all and from the client's address,
    but a shared address and a session without an SSH connection count in all only."""
    with open("/proc/self/stat") as f:
        started = f.read().rsplit(")", 1)[1].split()[19]
    here = "%d %s" % (os.getpid(), started)
    busy = b"The application form is busy (3 applicants at once)"
    crowded = b"There are already 2 sessions from your address"
    cases = [
        # the sessions there (door's "pid start", address), the client's address, refused with
        ([(here, "192.0.2.7"), (here, "192.0.2.7")], "192.0.2.7", crowded),
        ([(here, "192.0.2.7"), (here, "192.0.2.7")], "192.0.2.8", None),
        ([(here, "192.0.2.7"), (here, "192.0.2.7")], None, None),
        ([(here, "local"), (here, "local")], None, None),
        ([(here, "127.0.0.1"), (here, "127.0.0.1")], "127.0.0.1", None),
        ([(here, "192.0.2.7"), ("999999999 1", "192.0.2.7"), ("%d 1" % os.getpid(), "192.0.2.7")],
         "192.0.2.7", None),  # a door that is gone, and one whose process id came back
        ([(here, "192.0.2.7"), (here, "192.0.2.9"), (here, "192.0.2.9")], "192.0.2.8", busy),
        ([(here, "192.0.2.7"), (here, "192.0.2.9"), (here, "192.0.2.9")], None, busy),
        ([(here, "127.0.0.1")] * 3, "127.0.0.1", busy),
    ]
    settings = {"APPLY_DOOR_MAX_SESSIONS": "3", "APPLY_DOOR_MAX_PER_ADDRESS": "2"}
    for there, address, refused in cases:
        s = Spool()
        try:
            what = "%d there, from %s" % (len(there), address)
            os.makedirs(os.path.join(s.path, "sessions"), 0o700)
            for i, (door, at) in enumerate(there):
                os.makedirs(os.path.join(s.path, "sessions", "0000000%d" % i, "form"))
                with open(os.path.join(s.path, "sessions", "0000000%d" % i, "door"), "w") as f:
                    f.write("%s %s\n" % (door, at))
            ran = os.path.join(s.root, "ran")
            code, out, err = s.door(s.program("p", "touch %s" % ran), settings=settings,
                                    address=address)
            if refused:
                check(code == 1 and refused in out and not os.path.exists(ran) and
                      len(s.listing("sessions")) == len(there),
                      "%s: %d %r %r %s" % (what, code, out, err, s.listing("sessions")))
                s.log_lines("refused a session from %s: " % (address or "local"))
            else:
                check(code == 0 and os.path.exists(ran), "%s: %d %r %r; the log has:\n%s" %
                      (what, code, out, err, "\n".join(s.syslog.lines)))
        finally:
            s.close()


def together(program, contact):
    """Sixteen sessions start at one moment on a spool whose folders are not there yet: each
    makes what it lacks or finds it made, runs its program and keeps its file."""
    s = Spool()
    try:
        os.rmdir(s.path)
        count = 16
        doors = [s.start(s.program("p%d" % i, writes(b"%c%c-art.app" % (97 + i, 97 + i))),
                         settings={"APPLY_DOOR_MAX_SESSIONS": "0",
                                   "APPLY_DOOR_MAX_PER_ADDRESS": "0"}) for i in range(count)]
        ended = [(d.wait(timeout=doorlib.PATIENCE), d.communicate()[1]) for d in doors]
        check(all(code == 0 for code, _ in ended), "the doors ended with %s" % ended)
        kept = sorted(n.split("-")[2] for n in s.listing("received"))
        check(kept == ["%c%c" % (97 + i, 97 + i) for i in range(count)], "received/: %s" % kept)
        check(s.listing("sessions") == [], "sessions/: %s" % s.listing("sessions"))
    finally:
        s.close()


def quick(program, contact):
    """Programs that end at once, before their doors have settled down to wait for them, many
    at one moment: each file is kept, each session directory goes, each ending is logged."""
    s = Spool()
    try:
        # dash and its built-in printf: the file is written within a millisecond of the start.
        program = os.path.join(s.root, "p")
        with open(program, "w") as f:
            f.write("#!/bin/sh\n[ \"$1\" = --contact ] && exit 0\nprintf '[0]\\r\\n' >ab-art.app\n")
        os.chmod(program, 0o755)
        count = 48
        for _ in range(2):
            doors = [s.start(program, settings={"APPLY_DOOR_MAX_SESSIONS": "0"}, address=None)
                     for _ in range(count)]
            ended = [(d.wait(timeout=doorlib.PATIENCE), d.communicate()) for d in doors]
            check(all(code == 0 for code, _ in ended) and s.listing("sessions") == [],
                  "the doors ended with %s; sessions/ %s; the log has:\n%s" %
                  ([code for code, _ in ended], s.listing("sessions"),
                   "\n".join(s.syslog.lines)))
        check(len(s.listing("received")) == 2 * count, "received/: %s" % s.listing("received"))
        s.log_lines(": finished, exit 0,", count=2 * count)
    finally:
        s.close()


def hangup(program, contact):
    """A session hung up while it starts ends by itself alone: the other sessions it counted on
    its way in (their doors named in sessions/) get no signal from it."""
    s = Spool()
    other = subprocess.Popen(["sleep", "60"])
    try:
        os.makedirs(os.path.join(s.path, "sessions", "00000001", "form"))
        with open(os.path.join(s.path, "sessions", "00000001", "door"), "w") as f:
            f.write("%d %d 192.0.2.9\n" % (other.pid, doorlib.started(other.pid)))
        # Asked for its address, the stand-in holds the door there until the hangup has come.
        asked = os.path.join(s.root, "asked")
        ran = os.path.join(s.root, "ran")
        stand_in = os.path.join(s.root, "p")
        with open(stand_in, "w") as f:
            f.write("#!/bin/bash\nif [[ ${1:-} == --contact ]]; then touch %s; sleep 1; "
                    "echo samples@group.example; exit 0; fi\ntouch %s\n" % (asked, ran))
        os.chmod(stand_in, 0o755)
        door = s.start(stand_in)
        wait_until(lambda: os.path.exists(asked), "the door to ask the program for its address")
        door.send_signal(signal.SIGHUP)
        code = door.wait(timeout=doorlib.PATIENCE)
        door.communicate()
        check(code == 1 and not os.path.exists(ran), "the door hung up ended with %d" % code)
        check(other.poll() is None, "the other session's door was ended (%s)" % other.returncode)
        check(s.listing("sessions") == ["00000001"], "sessions/: %s" % s.listing("sessions"))
        s.log_lines("before the program ran")
    finally:
        other.kill()
        other.wait()
        s.close()


def retention(program, contact):
    """unfinished/ keeps a file APPLY_DOOR_KEEP_DAYS days (30 unless set; 0: for ever), counted
    from its last change, applied by each session and by `apply-door --expire`; received/ keeps
    every file."""
    ages = {"fresh": 0, "29 days": 29 * DAY, "31 days": 31 * DAY, "400 days": 400 * DAY}
    cases = [
        # how, the setting, what stays of unfinished/
        ("a session", None, ["fresh", "29 days"]),
        ("a session", "30", ["fresh", "29 days"]),
        ("a session", "7", ["fresh"]),
        ("a session", "0", ["fresh", "29 days", "31 days", "400 days"]),
        ("--expire", None, ["fresh", "29 days"]),
        ("--expire", "0", ["fresh", "29 days", "31 days", "400 days"]),
    ]
    for how, days, stays in cases:
        s = Spool()
        try:
            what = "%s, APPLY_DOOR_KEEP_DAYS=%s" % (how, days)
            now = time.time()
            for sub in ("received", "unfinished"):
                os.mkdir(os.path.join(s.path, sub), 0o2750)
                for name, age in ages.items():
                    path = os.path.join(s.path, sub, name.replace(" ", "-"))
                    with open(path, "w") as f:
                        f.write(name)
                    os.utime(path, (now - age, now - age))
            settings = {"APPLY_DOOR_KEEP_DAYS": days} if days is not None else {}
            ran = os.path.join(s.root, "ran")
            p = s.program("p", "touch %s" % ran)
            code, _, err = s.door(p, *(["--expire"] if how == "--expire" else []),
                                  settings=settings)
            check(code == 0, "%s: %d %r" % (what, code, err))
            check(os.path.exists(ran) == (how == "a session"), "%s: the program ran: %s" %
                  (what, os.path.exists(ran)))
            check(s.listing("unfinished") == sorted(n.replace(" ", "-") for n in stays),
                  "%s: unfinished/ holds %s" % (what, s.listing("unfinished")))
            check(len(s.listing("received")) == len(ages), "%s: received/ holds %s" %
                  (what, s.listing("received")))
            gone = len(ages) - len(stays)
            if gone:
                s.log_lines("removed %d files kept longer than" % gone)
        finally:
            s.close()


NOTIFY_RECORDS = r"""#!/bin/bash
# Records what it was given, then says something and ends with the status its name asks for.
{ printf '%s\0' "$#" "$@"; env -0; } >"$0.record.$APPLY_DOOR_SESSION"
printf 'the mail server said no\x1b]0;title\a\n' >&2
case $0 in *fails*) exit 3 ;; esac
exit 0
"""


def notify(program, contact):
    """APPLY_DOOR_NOTIFY runs with the path of the received file as its one argument, in a clean
    environment, never through a shell (a path with ";" or a blank is a path); its failure is
    logged with what it said made printable, and the file stays in received/ whatever it does."""
    s = Spool()
    try:
        os.makedirs(os.path.join(s.root, "bin dir"))
        programs = {}
        for name in ("notify", "notify-fails", "bin dir/notify"):
            path = os.path.join(s.root, name)
            with open(path, "w") as f:
                f.write(NOTIFY_RECORDS)
            os.chmod(path, 0o755)
            programs[name] = path
        pwned = os.path.join(s.root, "pwned")
        cases = [
            # the setting, the program's file name, its kept form and its status, ran?, the
            # failure logged
            (programs["notify"], b"$(touch x)-art.app", "-__touch_x_-art.app", 0, True, None),
            (programs["bin dir/notify"], b"ab-art.app", "-ab-art.app", 0, True, None),
            (programs["notify-fails"], b"cd-art.app", "-cd-art.app", 0, True,
             "ended with 3 for received/%s: the mail server said no ]0;title "),
            (programs["notify"] + ";touch " + pwned, b"ef-art.app", "-ef-art.app", 0, False,
             "ended with 127 for received/%s: "),
            (os.path.join(s.root, "missing"), b"gh-art.app", "-gh-art.app", 0, False,
             "ended with 127"),
            (programs["notify"], b"ij-art.app", "-ij-art.app", 1, False, None),  # not received
        ]
        for setting, file_name, suffix, status, ran, failure in cases:
            what = "%s for %r (%d)" % (setting, file_name, status)
            code, _, err = s.door(s.program("p", writes(file_name, status=status)),
                                  settings={"APPLY_DOOR_NOTIFY": setting})
            check(code == status, "%s: the door ended with %d %r" % (what, code, err))
            kept = [n for n in s.listing("received") + s.listing("unfinished")
                    if n.endswith(suffix)]
            check(len(kept) == 1, "%s: kept %s" % (what, kept))
            reference = kept[0].split("-")[1]
            record = setting.split(";")[0] + ".record." + reference
            if ran:
                wait_until(lambda: os.path.exists(record), what + ": the notify program's record")
                time.sleep(0.2)
                with open(record, "rb") as f:
                    fields = f.read().split(b"\0")
                path = os.path.join(s.path, "received", kept[0]).encode()
                check(fields[:2] == [b"1", path], "%s: its arguments %r" % (what, fields[:3]))
                env = {e.split(b"=", 1)[0] for e in fields[2:] if e}
                check(env - {b"PWD", b"SHLVL", b"_"} == {b"PATH", b"APPLY_DOOR_SESSION"},
                      "%s: its environment %r" % (what, env))
            if failure:
                line = s.log_lines("session %s: " % reference)[0]
                expected = failure % kept[0] if "%s" in failure else failure
                check(expected in line and "\x1b" not in line and "\a" not in line,
                      "%s: the log says %r" % (what, line))
            if status == 0:
                check(s.read("received", kept[0]) == b"[0]\r\n", "%s: the file" % what)
        check(not os.path.exists(pwned) and not os.path.exists(os.path.join(s.root, "x")),
              "a shell ran the setting or the name")
        time.sleep(0.3)
        failures = [line for line in s.syslog.lines if "ended with" in line]
        check(len(failures) == 3, "failures logged: %s" % failures)
    finally:
        s.close()


def _sessions_with_file(s, name):
    return [d for d in s.listing("sessions")
            if os.path.exists(os.path.join(s.path, "sessions", d, "form", name))]


def _session_fixture(s, sid, door, files=()):
    """A session directory as a door leaves it: its door file (None: none) and files in form/
    (name, content, age in seconds)."""
    folder = os.path.join(s.path, "sessions", sid)
    os.makedirs(os.path.join(folder, "form"))
    if door is not None:
        with open(os.path.join(folder, "door"), "w") as f:
            f.write(door + "\n")
    for name, content, age in files:
        path = os.path.join(folder, "form", name)
        with open(path, "wb") as f:
            f.write(content)
        os.utime(path, (time.time() - age, time.time() - age))
    return folder


def abandoned(program, contact):
    """A session whose door ended without a word (killed with its program, or the machine
    stopped) leaves its directory: the next session to start, or --expire, keeps its files in
    unfinished/ under the times they were written and removes the directory. Never a live
    session's: not while its program runs on after its door was killed, not while its lock is
    held whatever process id its door file names, not one of an older door that holds no lock
    but runs; a process id that came back does not keep an abandoned one; a directory without a
    door file (one whose files could not be kept) stays."""
    with open("/proc/self/stat") as f:
        started = f.read().rsplit(")", 1)[1].split()[19]
    for how in ("a session", "--expire"):
        s = Spool()
        waiting = []
        held = None
        try:
            sessions = os.path.join(s.path, "sessions")
            go = os.path.join(s.root, "go")
            stay = ("for i in $(seq 1200); do [[ -e %s ]] && exit 1; sleep 0.05; done; exit 2" %
                    go)
            # A door killed with its program, as a machine that stops ends both.
            body = writes(b"aa-art.app", b"bb-art.app").replace("exit 0", stay)
            door = s.start(s.program("both", body), group=True)
            waiting.append(door)
            wait_until(lambda: _sessions_with_file(s, "bb-art.app"), "the first session's files")
            both = _sessions_with_file(s, "bb-art.app")[0]
            os.killpg(door.pid, signal.SIGKILL)
            door.wait()
            wait_until(lambda: _group_gone(door.pid), "the first session's processes to end")
            # A door killed alone: its program runs on in the session's directory.
            door = s.start(s.program("alone", "printf '[alone]\\r\\n' >cc-art.app\n" + stay),
                           group=True)
            waiting.append(door)
            wait_until(lambda: _sessions_with_file(s, "cc-art.app"), "the second session's file")
            alone = _sessions_with_file(s, "cc-art.app")[0]
            os.kill(door.pid, signal.SIGKILL)
            door.wait()
            # Made here: a door file naming a gone process whose lock someone holds; one naming
            # this process with another start time (its number came back), with six files; one
            # naming this very process, as an older door that takes no lock writes it; a
            # directory without a door file.
            locked = _session_fixture(s, "0000000a", "999999999 1 192.0.2.7",
                                      [("dd-art.app", b"[d]\r\n", 50)])
            held = os.open(os.path.join(locked, "door"), os.O_RDONLY)
            fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
            shortcuts = [("%c%c-art.app" % (c, c), b"[%c]\r\n" % c, 600 - i)
                         for i, c in enumerate(b"efghij")]
            _session_fixture(s, "0000000b", "%d 1 192.0.2.8" % os.getpid(), shortcuts)
            older = _session_fixture(s, "0000000c", "%d %s 192.0.2.9" % (os.getpid(), started),
                                     [("kk-art.app", b"[k]\r\n", 40)])
            unkept = _session_fixture(s, "0000000d", None, [("ll-art.app", b"[l]\r\n", 30)])

            ran = os.path.join(s.root, "ran")
            code, _, err = s.door(s.program("next", "touch %s" % ran),
                                  *(["--expire"] if how == "--expire" else []))
            check(code == 0, "%s: the door ended with %d %r" % (how, code, err))
            check(os.path.exists(ran) == (how == "a session"), "%s: the program ran: %s" %
                  (how, os.path.exists(ran)))
            there = sorted(os.listdir(sessions))
            check(there == sorted([alone, "0000000a", "0000000c", "0000000d"]),
                  "%s: sessions/ holds %s" % (how, there))
            for folder, name in [(alone, "cc-art.app"), (locked, "dd-art.app"),
                                 (older, "kk-art.app"), (unkept, "ll-art.app")]:
                check(os.path.exists(os.path.join(sessions, folder, "form", name)),
                      "%s: %s left %s" % (how, folder, name))
            kept = {n.split("-", 2)[2]: n for n in s.listing("unfinished")}
            check(sorted(kept) == ["aa-art.app", "bb-art.app", "gg-art.app", "hh-art.app",
                                   "ii-art.app", "jj-art.app"],
                  "%s: unfinished/ holds %s" % (how, s.listing("unfinished")))
            check(s.listing("received") == [], "%s: received/ %s" % (how, s.listing("received")))
            contents = {"aa-art.app": b"[0]\r\n", "bb-art.app": b"[1]\r\n"}
            for short, name in kept.items():
                path = os.path.join(s.path, "unfinished", name)
                stamp = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime(os.stat(path).st_mtime))
                check(name.startswith(stamp + "-"), "%s: %s is not named by its time %s" %
                      (how, name, stamp))
                expected = contents.get(short, b"[%s]\r\n" % short[0].encode())
                check(s.read("unfinished", name) == expected, "%s: %s holds %r" %
                      (how, name, s.read("unfinished", name)))
            check(kept["aa-art.app"].split("-")[1] == both and
                  kept["gg-art.app"].split("-")[1] == "0000000b",
                  "%s: kept under other references: %s" % (how, sorted(kept.values())))
            line = s.log_lines("session %s from 192.0.2.7: ended without a word" % both)[0]
            check(("kept unfinished/" + kept["bb-art.app"] + " and 1 earlier") in line,
                  "%s: the log says %r" % (how, line))
            line = s.log_lines("session 0000000b from 192.0.2.8: ended without a word")[0]
            check(" and 3 earlier, 2 older dropped" in line, "%s: the log says %r" % (how, line))

            # Once the program that ran on has ended and the lock is let go, they go too.
            open(go, "w").close()
            wait_until(lambda: _program_gone(s.root, "alone"), "the program that ran on to end")
            os.close(held)
            held = None
            code, _, err = s.door(s.program("last", "true"), "--expire")
            check(code == 0, "%s: --expire ended with %d %r" % (how, code, err))
            there = sorted(os.listdir(sessions))
            check(there == ["0000000c", "0000000d"], "%s: at last sessions/ holds %s" %
                  (how, there))
            kept = [n.split("-", 2)[2] for n in s.listing("unfinished")]
            check("cc-art.app" in kept and "dd-art.app" in kept, "%s: at last unfinished/ "
                  "holds %s" % (how, s.listing("unfinished")))
        finally:
            if held is not None:
                os.close(held)
            open(os.path.join(s.root, "go"), "w").close()
            for door in waiting:
                with contextlib.suppress(OSError):
                    os.killpg(door.pid, signal.SIGKILL)
            s.close()


def _group_gone(group):
    """Whether no process of the process group is left (a zombie has let go of its files)."""
    for pid in doorlib._pids():
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == group and fields[0] not in "ZX":
            return False
    return True


def _program_gone(root, name):
    """Whether no process runs the stand-in program ROOT/name any more."""
    path = os.path.join(root, name).encode()
    return not any(path in doorlib._cmdline(pid) for pid in doorlib._pids())


def space(program, contact):
    """The spool on a small tmpfs: a session that fills it with changed shortcuts leaves its
    newest file and three earlier ones and gives the rest back; a file another session kept
    meanwhile is kept whole, and so is one kept while the disk is full; while less than
    APPLY_DOOR_MIN_FREE_MB is free no session starts, and the applicant is told why."""
    check(os.getuid() == 0, "needs root: it mounts a tmpfs in a private mount namespace")
    if os.environ.get("APPLY_SPOOL_TEST_NAMESPACE") != "1":
        # Everything from here on in a mount namespace of its own, whose tmpfs goes with it.
        os.execvpe("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable,
                               os.path.abspath(__file__), "space", "--program", program],
                   dict(os.environ, APPLY_SPOOL_TEST_NAMESPACE="1"))
    s = Spool()
    try:
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=6m,mode=0750", "tmpfs", s.path],
                       check=True)
        settings = {"APPLY_DOOR_MIN_FREE_MB": "3"}
        go = os.path.join(s.root, "go")
        # A session that has written its application and ends once told to.
        honest = s.program("honest", "printf 'honest\\r\\n' >hh-art.app\n"
                           "for i in $(seq 600); do [[ -e %s ]] && exit 0; sleep 0.05; done\n"
                           "exit 1" % go)
        # A session whose every answer is under a new shortcut, until the disk is full.
        flood = s.program("flood", "for i in $(seq 3000); do\n"
                          "  printf -v n '%04d' $i\n"
                          "  head -c 3000 /dev/zero >f$n-art.app 2>/dev/null || exit 101\n"
                          "done\nexit 0")
        earlier = s.start(honest, settings=settings)
        wait_until(lambda: any(os.path.exists(os.path.join(s.path, "sessions", d, "form",
                                                           "hh-art.app"))
                               for d in s.listing("sessions")), "the honest session's file")
        code, _, err = s.door(flood, settings=settings)
        check(code == 101, "the flood ended with %d %r" % (code, err))
        free = os.statvfs(s.path)
        check(free.f_bavail * free.f_frsize > 5 * 1024 * 1024,
              "the flood's files were not given back: %d bytes free" %
              (free.f_bavail * free.f_frsize))
        line = s.log_lines("exit 101")[0]
        check(" and 3 earlier, " in line and " older dropped" in line, "the log: %r" % line)
        check(len(s.listing("unfinished")) == 4, "unfinished/: %s" % s.listing("unfinished"))

        # The disk full: the honest session's file is kept all the same (a rename takes no
        # space), and no new session starts.
        filler = os.path.join(s.path, "filler")
        subprocess.run(["dd", "if=/dev/zero", "of=" + filler, "bs=64k"],
                       stderr=subprocess.DEVNULL)
        open(go, "w").close()
        out, err = earlier.communicate(timeout=doorlib.PATIENCE)
        check(earlier.returncode == 0, "the honest session: %d %r" % (earlier.returncode, err))
        received = s.listing("received")
        check(len(received) == 1 and received[0].endswith("-hh-art.app") and
              s.read("received", received[0]) == b"honest\r\n", "received/: %s" % received)
        ran = os.path.join(s.root, "ran")
        late = s.program("late", "touch %s" % ran)
        for fill in (None, 4 * 1024 * 1024):
            if fill is not None:
                # Just under the setting free: still refused.
                os.truncate(filler, 0)
                subprocess.run(["dd", "if=/dev/zero", "of=" + filler, "bs=64k",
                                "count=%d" % ((os.statvfs(s.path).f_bavail *
                                               os.statvfs(s.path).f_frsize - 2 * 1024 * 1024) //
                                              65536)], stderr=subprocess.DEVNULL, check=True)
            code, out, err = s.door(late, settings=settings)
            check(code == 1 and b"cannot take applications at the moment" in out and
                  not os.path.exists(ran) and s.listing("sessions") == [],
                  "refused for the disk: %d %r %r" % (code, out, err))
        s.log_lines("MB free, less than 3 MB", count=2)
        os.remove(filler)
        code, out, err = s.door(late, settings=settings)
        check(code == 0 and os.path.exists(ran), "with room again: %d %r" % (code, err))
    finally:
        subprocess.run(["umount", s.path], stderr=subprocess.DEVNULL)
        s.close()


if __name__ == "__main__":
    doorlib.main({"names": names, "bound": bound, "owner": owner, "limits": limits,
                  "together": together, "quick": quick, "hangup": hangup,
                  "retention": retention, "notify": notify, "abandoned": abandoned,
                  "space": space})
