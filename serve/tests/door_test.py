#!/usr/bin/env python3
"""The SSH door under load, faults and hostile clients, through a private sshd on loopback.

    door_test.py CASE --program PATH

CASE is one of: load, drops, hostile, idle, stop, changed, limits, taken. The contact address is the one
the program was built with."""

import os
import random
import signal
import socket
import tempfile
import threading
import time

import doorlib
from doorlib import ENTER, DOWN, UP, Client, Failure, check, wait_until

SESSIONS = 50


NOTIFY = """#!/bin/sh
printf '%s\\n' "$1" >>"$0.told"
"""


def load(program, contact):
    """Many applicants at once, each finishing the artist form with its own shortcut. All of
    them are in the form at one moment, when the memory of their processes is measured. Each
    reads the program's closing notice with its reference and the address, the group's notify
    program is told of each file, and the log has one line for each session."""
    with tempfile.TemporaryDirectory(prefix="apply-notify-") as scratch:
        _load(program, contact, os.path.join(scratch, "notify"))


def _load(program, contact, notify):
    with open(notify, "w") as f:
        f.write(NOTIFY)
    os.chmod(notify, 0o755)
    os.chmod(os.path.dirname(notify), 0o755)
    with doorlib.trial(program, settings=["APPLY_DOOR_NOTIFY=" + notify]) as t:
        names = doorlib.shortcuts(SESSIONS)
        clients, errors = {}, []
        in_form = threading.Barrier(SESSIONS + 1, timeout=180)
        measured = threading.Barrier(SESSIONS + 1, timeout=60)

        def applicant(shortcut):
            try:
                c = Client(t.ssh_argv())
                clients[shortcut] = c
                c.wait_for(doorlib.ALTERNATE_SCREEN)
                c.send(ENTER + ENTER + b"Applicant " + shortcut.upper() + ENTER + DOWN + DOWN +
                       ENTER + shortcut + ENTER)
                c.wait_for(b"!finished!")
                in_form.wait()
                measured.wait()
                c.send(UP + UP + UP + ENTER)
                c.reference()
                check(c.wait_end() == 0, "session %s ended with %s" % (shortcut, c.status))
            except Exception as e:  # reported below, with the session's name
                errors.append("%s: %s" % (shortcut.decode(), e))
                in_form.abort()
                measured.abort()

        start = time.monotonic()
        threads = [threading.Thread(target=applicant, args=(s,)) for s in names]
        for thread in threads:
            thread.start()
        live, pss, peak = [], 0, 0
        try:
            in_form.wait()
            live = t.programs()
            for pid in t.session_processes():
                memory = doorlib.memory_of(pid)
                if memory:
                    pss += memory[1]
                    if pid in live:
                        peak = max(peak, memory[0])
            measured.wait()
        except threading.BrokenBarrierError:
            pass
        for thread in threads:
            thread.join()
        elapsed = time.monotonic() - start
        check(not errors, "sessions failed:\n" + "\n".join(errors))
        check(len(live) == SESSIONS, "%d programs ran at once, not %d" % (len(live), SESSIONS))
        t.wait_quiet()

        received = t.listing("received")
        check(len(received) == SESSIONS, "%d files in received/: %s" % (len(received), received))
        check(t.listing("unfinished") == [], "unfinished/: %s" % t.listing("unfinished"))
        told = wait_until(lambda: _lines(notify + ".told", SESSIONS), "the notify program "
                          "to be told of every file")
        for shortcut in names:
            reference = clients[shortcut].reference()
            kept = t.kept("received", reference)
            check(kept and kept.endswith("-" + shortcut.decode() + "-art.app"),
                  "session %s was told %r; received/: %s" % (shortcut, reference, received))
            out = bytes(clients[shortcut].output)
            # After the terminal is given back: the banner, then the notice the door gave.
            closing = out[out.rindex(b"\x1b[?1049l") + 8:].split(b"\r\n")
            check(len(closing) == 4 and closing[0].startswith(b"apply ") and
                  closing[1:] == [doorlib.RECEIVED + reference.encode() + b".",
                                  b"Please send samples of your work to " + contact + b".", b""]
                  and b"send the file" not in out,
                  "session %s: the closing lines: %r" % (shortcut, out[-400:]))
            expected = doorlib.artist_file(b"Applicant " + shortcut.upper(), shortcut)
            got = t.read("received", kept)
            check(got == expected, "%s holds %r, not %r" % (kept, got, expected))
            check(os.path.join(t.spool, "received", kept) in told, "notify was not told of %s" %
                  kept)
            logged = t.syslog.matching("session %s from 127.0.0.1: finished, exit 0, " %
                                       reference)
            check(len(logged) == 1 and logged[0].endswith(" s, kept received/" + kept),
                  "the log of %s: %s" % (reference, logged))
        check(len(told) == SESSIONS, "notify was told %d times" % len(told))
        check(not any(b"Applicant".decode() in line for line in t.syslog.lines),
              "answers in the log")
        ids = {name.split("-")[1] for name in received}
        check(len(ids) == SESSIONS, "session ids repeat: %s" % received)
        print("figures: %d sessions in %.1f s; resident peak of one apply %d kB; all the "
              "sessions' processes together %d kB (proportional share), in the form at once" %
              (SESSIONS, elapsed, peak, pss))


def drops(program, contact):
    """Clients killed at random moments: what reached the program is in unfinished/."""
    rng = random.Random(int(os.environ.get("APPLY_DROP_SEED", "0")) or None)
    seed = rng.randrange(1 << 30)
    rng = random.Random(seed)
    print("drop seed %d (APPLY_DROP_SEED=%d repeats it)" % (seed, seed))
    count = 16
    with doorlib.trial(program) as t:
        names = doorlib.shortcuts(count)
        outcome, errors = {}, []

        def find(shortcut):
            """The session's file while it runs, from the session directories."""
            for session in t.listing("sessions"):
                path = os.path.join(t.spool, "sessions", session, "form",
                                    shortcut.decode() + "-art.app")
                if os.path.exists(path):
                    with open(path, "rb") as f:
                        return f.read()
            return None

        def applicant(i, shortcut):
            try:
                c = Client(t.ssh_argv())
                name = b"Dropped " + shortcut.upper()
                handle = b"h" + shortcut
                when = rng.choice(["title", "menu", "typing", "after shortcut", "after handle"])
                pause = rng.uniform(0, 0.4)
                with lock:
                    print("session %s: killed %s, %.2f s later" % (shortcut.decode(), when, pause))
                c.wait_for(doorlib.ALTERNATE_SCREEN)
                versions = []
                if when == "menu":
                    c.pump_for(2.5)
                elif when != "title":
                    c.send(ENTER + ENTER + name + ENTER + DOWN + DOWN + ENTER + shortcut)
                    if when != "typing":
                        c.send(ENTER)
                        # Reading on: a client that stops reading stalls the program's frames.
                        wait_until(lambda: c.pump(0) and find(shortcut),
                                   "the file of " + shortcut.decode())
                        versions.append(doorlib.artist_file(name, shortcut))
                        if when == "after handle":
                            c.send(UP + ENTER + handle + ENTER)
                            versions.append(doorlib.artist_file(name, shortcut, handle))
                c.pump_for(pause)
                c.kill()
                outcome[shortcut] = versions
            except Exception as e:
                errors.append("%s: %s" % (shortcut.decode(), e))

        lock = threading.Lock()
        threads = [threading.Thread(target=applicant, args=(i, s)) for i, s in enumerate(names)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        check(not errors, "sessions failed:\n" + "\n".join(errors))
        t.wait_quiet()

        check(t.listing("received") == [], "received/: %s" % t.listing("received"))
        unfinished = t.listing("unfinished")
        for shortcut, versions in outcome.items():
            kept = [n for n in unfinished if n.endswith("-" + shortcut.decode() + "-art.app")]
            if not versions:
                check(kept == [], "%s left %s before it had a file" % (shortcut, kept))
                continue
            check(len(kept) == 1, "%s: %s in unfinished/" % (shortcut, kept))
            got = t.read("unfinished", kept[0])
            # The last answer may or may not have reached the program before the drop; all
            # earlier ones had been written.
            check(got in versions[-2:] if len(versions) > 1 else got == versions[0],
                  "%s holds %r, not one of %r" % (kept[0], got, versions))
        check(len(unfinished) == sum(1 for v in outcome.values() if v),
              "unexpected files in unfinished/: %s" % unfinished)


def hostile(program, contact):
    """Clients that ask for a command, a shell, a subsystem or a forward get none of them."""
    refusal = b"needs an interactive terminal"
    with doorlib.trial(program) as t:
        # Without a terminal the program says so and nothing runs.
        # sshd refuses a subsystem it has none configured for before the door is asked.
        for extra, command, answers in [
                ([], ["id"], [refusal]), (["-T"], [], [refusal]),
                (["-T"], ["/bin/sh", "-c", "id"], [refusal]),
                ([], ["scp", "-f", "/etc/passwd"], [refusal]),
                (["-s"], ["sftp"], [refusal, b"subsystem request failed"])]:
            argv = t.ssh_argv(*extra, tty=False) + command
            code, out, err = doorlib.run(argv)
            what = " ".join(extra + command) or "nothing"
            check(code != 0, "asking for %s ended with 0" % what)
            check(any(a in err for a in answers), "asking for %s gave %r / %r" % (what, out, err))
            check(b"uid=" not in out + err and b"root:" not in out + err,
                  "asking for %s ran it: %r" % (what, out))

        # With a terminal, a command asked for gives the form, not the command.
        c = Client(t.ssh_argv() + ["id"])
        c.wait_for(doorlib.ALTERNATE_SCREEN)
        c.send(b"\x03")
        check(c.wait_end() == 255, "Ctrl+C in the form over ssh ended with %s" % c.status)
        check(b"uid=" not in c.output, "the command ran: %r" % bytes(c.output))

        # The program sees the terminal type and colours, and nothing else of the client's.
        c = Client(t.ssh_argv("-o", "SetEnv=LD_PRELOAD=/tmp/x LANG=C"), colorterm="truecolor")
        c.wait_for(doorlib.ALTERNATE_SCREEN)
        programs = wait_until(t.programs, "the program of the session")
        env = set(doorlib._environ(programs[0])) - {b""}
        notice = [e for e in env if e.startswith(b"APPLY_CLOSING_NOTICE=")]
        check(env - set(notice) == {b"TERM=xterm-256color", b"COLORTERM=truecolor",
                                    b"PATH=/usr/bin:/bin"} and len(notice) == 1 and
              notice[0].endswith(b"Please send samples of your work to " + contact + b"."),
              "the program's environment: %r" % env)
        c.kill()

        # Forwards: a listener that must never see a connection through the door.
        target = socket.socket()
        target.bind(("127.0.0.1", 0))
        target.listen(8)
        target.settimeout(0.5)
        target_port = target.getsockname()[1]

        local = doorlib.free_port()
        argv = t.ssh_argv("-N", "-L", "%d:127.0.0.1:%d" % (local, target_port), tty=False)
        argv[argv.index("LogLevel=ERROR")] = "LogLevel=INFO"
        forward = doorlib.subprocess.Popen(argv, stdin=doorlib.subprocess.DEVNULL,
                                           stdout=doorlib.subprocess.PIPE,
                                           stderr=doorlib.subprocess.PIPE)
        try:
            wait_until(lambda: t._listening(local), "ssh's local forward to listen")
            with socket.create_connection(("127.0.0.1", local), 5) as through:
                through.sendall(b"hello\n")
                through.settimeout(5)
                try:
                    answer = through.recv(100)
                except ConnectionResetError:
                    answer = b""
                check(answer == b"", "the local forward carried %r" % answer)
        finally:
            # On a loaded machine OpenSSH's client once outlived a SIGTERM by 30 s: what it
            # printed is all this needs, so after a while it goes by force.
            forward.terminate()
            try:
                _, err = forward.communicate(timeout=5)
            except doorlib.subprocess.TimeoutExpired:
                forward.kill()
                _, err = forward.communicate(timeout=30)
        check(b"administratively prohibited" in err, "ssh -L was told: %r" % err)

        remote = doorlib.free_port()
        code, _, err = doorlib.run(t.ssh_argv("-N", "-o", "ExitOnForwardFailure=yes", "-R",
                                              "%d:127.0.0.1:%d" % (remote, target_port),
                                              tty=False))
        check(code != 0 and b"remote port forwarding failed" in err, "ssh -R: %d %r" % (code, err))
        check(not t._listening(remote), "the remote forward listens on %d" % remote)

        code, out, err = doorlib.run(t.ssh_argv("-W", "127.0.0.1:%d" % target_port, tty=False))
        check(code != 0 and out == b"", "ssh -W: %d %r %r" % (code, out, err))

        try:
            target.accept()
            raise Failure("a forward reached the listener")
        except socket.timeout:
            pass
        target.close()
        t.wait_quiet()
        check(t.listing("received") + t.listing("unfinished") == [],
              "files kept: %s" % (t.listing("received") + t.listing("unfinished")))


def idle(program, contact):
    """A session whose applicant stops typing ends by itself and keeps the answers."""
    with doorlib.trial(program, idle=12) as t:
        c = Client(t.ssh_argv())
        c.wait_for(doorlib.ALTERNATE_SCREEN)
        c.send(ENTER + ENTER + b"Idle Applicant" + ENTER + DOWN + DOWN + ENTER + b"zz" + ENTER)
        c.wait_for(b"without a key", patience=60)
        code = c.wait_end()
        check(code != 0, "the idle session ended with 0")
        t.wait_quiet()
        unfinished = t.listing("unfinished")
        check(len(unfinished) == 1 and unfinished[0].endswith("-zz-art.app"),
              "unfinished/: %s" % unfinished)
        check(t.read("unfinished", unfinished[0]) == doorlib.artist_file(b"Idle Applicant", b"zz"),
              "the kept answers: %r" % t.read("unfinished", unfinished[0]))
        reference = unfinished[0].split("-")[1]
        line = (b"The session has ended after 12 seconds without a key. The form was not "
                b"finished; your answers so far are kept under the reference " +
                reference.encode() + b".\r\n")
        check(c.output.endswith(line), "the applicant was not told: %r" % bytes(c.output[-500:]))
        # The terminal was given back before the door's line: the alternate screen was left.
        check(c.output.rfind(b"\x1b[?1049l") < c.output.find(b"without a key"),
              "the door wrote before the program gave the terminal back")
        logged = t.syslog.matching("session %s from 127.0.0.1: idle, exit " % reference)
        check(len(logged) == 1 and "kept unfinished/" + unfinished[0] in logged[0] and
              "Idle Applicant" not in logged[0], "the log: %s" % t.syslog.lines)


def changed(program, contact):
    """An applicant who changes the shortcut leaves a file under the old name: the application
    under the new name is received, the old one is kept in unfinished/, both of one session. The
    old shortcut, typed as UTF-8, is in code page 437 in the file and in UTF-8 letters in the
    kept name, its DEL (which ⌂ is typed as) as "_"."""
    with doorlib.trial(program) as t:
        c = Client(t.ssh_argv())
        c.wait_for(doorlib.ALTERNATE_SCREEN)
        # The real name, the shortcut "é⌂"; once that is on the disk and a moment has
        # passed, as a person takes it, the shortcut again, "cd"; then finished. (The door tells
        # the newer file by its time, which the file system keeps to a few milliseconds.)
        c.send(ENTER + ENTER + b"Changed Mind" + ENTER + DOWN + DOWN + ENTER +
               "é⌂".encode() + ENTER)
        sessions = os.path.join(t.spool, "sessions").encode()
        wait_until(lambda: c.pump(0) and any(
            os.path.exists(os.path.join(sessions, d, b"form", b"\x82\x7f-art.app"))
            for d in os.listdir(sessions)), "the first file")
        c.pump_for(0.2)
        c.send(ENTER + b"cd" + ENTER + UP + UP + UP + ENTER)
        reference = c.reference()
        check(c.wait_end() == 0, "the session ended with %s" % c.status)
        t.wait_quiet()
        received, unfinished = t.listing("received"), t.listing("unfinished")
        kept = t.kept("received", reference)
        check(received == [kept] and kept.endswith("-cd-art.app"), "received/: %s" % received)
        check(len(unfinished) == 1 and unfinished[0].endswith("-é_-art.app"),
              "unfinished/: %s" % unfinished)
        check(unfinished[0].split("-")[1] == kept.split("-")[1], "two sessions' ids: %s %s" %
              (kept, unfinished[0]))
        check(t.read("received", kept) == doorlib.artist_file(b"Changed Mind", b"cd"),
              "the application: %r" % t.read("received", kept))
        check(t.read("unfinished", unfinished[0]) ==
              doorlib.artist_file(b"Changed Mind", b"\x82\x7f"),
              "the older file: %r" % t.read("unfinished", unfinished[0]))


def stop(program, contact):
    """try-door stopped while an applicant is in the form, by SIGTERM or by Ctrl+C in its
    terminal (SIGINT to its process group): the answers are kept, and nothing is left running."""
    for how in ["SIGTERM", "Ctrl+C"]:
        t = doorlib.Trial(program)
        try:
            c = Client(t.ssh_argv())
            c.wait_for(doorlib.ALTERNATE_SCREEN)
            c.send(ENTER + ENTER + b"Stopped Applicant" + ENTER + DOWN + DOWN + ENTER + b"st" +
                   ENTER)
            c.wait_for(b"!finished!")
            if how == "SIGTERM":
                os.kill(t.process.pid, signal.SIGTERM)
            else:
                os.killpg(t.process.pid, signal.SIGINT)
            code = c.wait_end()
            check(code != 0, "%s: the session ended with 0" % how)
            t.process.wait(timeout=60)
            left = t.stop()
            check(not left, "%s: left running: %s\n%s" % (how, left, t.log_text()))
            unfinished = t.listing("unfinished")
            check(len(unfinished) == 1 and unfinished[0].endswith("-st-art.app"),
                  "%s: unfinished/: %s\n%s" % (how, unfinished, t.log_text()))
            check(t.read("unfinished", unfinished[0]) ==
                  doorlib.artist_file(b"Stopped Applicant", b"st"), "%s: the kept answers" % how)
            check(t.listing("sessions") == [], "%s: sessions/: %s" % (how, t.listing("sessions")))
        finally:
            t.stop()
            t.close()


def taken(program, contact):
    """try-door on a port that another program listens on says so and fails, on 127.0.0.1 and
    on every address, and starts nothing."""
    for address in ["127.0.0.1", "0.0.0.0"]:
        with socket.socket() as other, tempfile.TemporaryDirectory() as root:
            other.bind((address, 0))
            other.listen()
            port = other.getsockname()[1]
            spool = os.path.join(root, "spool")
            code, out, err = doorlib.run([doorlib.TRY_DOOR, "--port", str(port), "--spool", spool,
                                          "--program", program])
            check(code != 0, "try-door on a taken port (%s) ended with 0" % address)
            check(b"port %d is taken" % port in err, "try-door said: %r" % err)
            check(not os.path.exists(spool), "try-door made its spool on a taken port")


def _lines(path, count):
    """The lines of the file at path once it has `count` of them."""
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return None
    return lines if len(lines) >= count else None


def limits(program, contact):
    """Beyond APPLY_DOOR_MAX_SESSIONS sessions in all, or APPLY_DOOR_MAX_PER_ADDRESS from one
    address (but a shared one), the door says so and starts nothing; a place that comes free is
    taken again. Clients come from several loopback addresses."""
    settings = ["APPLY_DOOR_MAX_SESSIONS=3", "APPLY_DOOR_MAX_PER_ADDRESS=2"]
    busy = b"The application form is busy (3 applicants at once); please try again in a few"
    crowded = b"There are already 2 sessions from your address; please finish one of them first."
    with doorlib.trial(program, settings=settings) as t:
        held = []

        def session(address, refused=None):
            c = Client(t.ssh_argv("-b", address))
            if refused is None:
                c.wait_for(doorlib.ALTERNATE_SCREEN)
                wait_until(lambda: c.pump(0) and len(t.sessions_running()) == len(held) + 1,
                           "the session from %s to be counted" % address)
                held.append(c)
                return c
            c.wait_for(refused)
            code = c.wait_end()
            check(code == 1 and doorlib.ALTERNATE_SCREEN not in c.output,
                  "refused from %s: %d %r" % (address, code, bytes(c.output)))
            check(len(t.sessions_running()) == len(held) and
                  len(t.listing("sessions")) == len(held),
                  "a refused session left %s" % t.listing("sessions"))
            return c

        # (from, refused with): two from one address, a third from it refused; one from
        # another; then the door is full for everyone, the shared address too.
        for address, refused in [("127.0.0.2", None), ("127.0.0.2", None),
                                 ("127.0.0.2", crowded), ("127.0.0.3", None),
                                 ("127.0.0.4", busy), ("127.0.0.1", busy)]:
            session(address, refused)
        # A place comes free: the next applicant gets it.
        first = held.pop(0)
        first.send(b"\x03")
        check(first.wait_end() == 255, "Ctrl+C ended with %s" % first.status)
        wait_until(lambda: len(t.sessions_running()) == 2, "the place to come free")
        session("127.0.0.4")
        session("127.0.0.2", busy)
        for c in held:
            c.send(b"\x03")
            check(c.wait_end() == 255, "Ctrl+C ended with %s" % c.status)
        t.wait_quiet()
        refusals = [line.split(": ", 1)[1] for line in t.syslog.matching("refused a session")]
        check(refusals == ["refused a session from 127.0.0.2: 2 sessions from 127.0.0.2 at once",
                           "refused a session from 127.0.0.4: 3 sessions at once",
                           "refused a session from 127.0.0.1: 3 sessions at once",
                           "refused a session from 127.0.0.2: 3 sessions at once"],
              "the log of the refusals: %s" % refusals)


if __name__ == "__main__":
    doorlib.main({"load": load, "drops": drops, "hostile": hostile, "idle": idle, "stop": stop,
                  "changed": changed, "limits": limits, "taken": taken})
