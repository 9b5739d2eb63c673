#!/usr/bin/env python3
"""The SSH door under load, faults and hostile clients, through a private sshd on loopback.

    door_test.py CASE --program PATH

CASE is one of: load, drops, hostile, idle, stop, changed. The contact address is the one the program
was built with."""

import os
import random
import signal
import socket
import threading
import time

import doorlib
from doorlib import ENTER, DOWN, UP, Client, Failure, check, wait_until

SESSIONS = 50


def load(program, contact):
    """Many applicants at once, each finishing the artist form with its own shortcut. All of
    them are in the form at one moment, when the memory of their processes is measured."""
    with doorlib.trial(program, contact.decode()) as t:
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
                c.kept_name()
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
        for shortcut in names:
            kept = clients[shortcut].kept_name()
            check(kept.endswith(b"-" + shortcut + b"-art.app"), "session %s was told %r" %
                  (shortcut, kept))
            check(kept.decode() in received, "%r is not in received/" % kept)
            out = bytes(clients[shortcut].output)
            notice = b"send the file " + shortcut + b"-art.app to " + contact
            line = b"received as " + kept + b"; please send samples of your work to " + contact
            check(notice in out and line in out and out.index(notice) < out.index(line),
                  "session %s: the closing lines and the door's line: %r" %
                  (shortcut, out[-400:]))
            expected = doorlib.artist_file(b"Applicant " + shortcut.upper(), shortcut)
            got = t.read("received", kept.decode())
            check(got == expected, "%s holds %r, not %r" % (kept, got, expected))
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
    with doorlib.trial(program, contact.decode()) as t:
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
    with doorlib.trial(program, contact.decode()) as t:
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
        check(env == {b"TERM=xterm-256color", b"COLORTERM=truecolor", b"PATH=/usr/bin:/bin"},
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
            forward.terminate()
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
    with doorlib.trial(program, contact.decode(), idle=12) as t:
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
        check(unfinished[0].encode() in c.output, "the applicant was not told where: %r" %
              bytes(c.output[-500:]))
        # The terminal was given back before the door's line: the alternate screen was left.
        check(c.output.rfind(b"\x1b[?1049l") < c.output.find(b"without a key"),
              "the door wrote before the program gave the terminal back")


def changed(program, contact):
    """An applicant who changes the shortcut leaves a file under the old name: the application
    under the new name is received, the old one is kept in unfinished/, both of one session."""
    with doorlib.trial(program, contact.decode()) as t:
        c = Client(t.ssh_argv())
        c.wait_for(doorlib.ALTERNATE_SCREEN)
        # The real name, the shortcut "ab"; once that is on the disk and a moment has passed, as
        # a person takes it, the shortcut again, "cd"; then finished. (The door tells the newer
        # file by its time, which the file system keeps to a few milliseconds.)
        c.send(ENTER + ENTER + b"Changed Mind" + ENTER + DOWN + DOWN + ENTER + b"ab" + ENTER)
        wait_until(lambda: c.pump(0) and any(
            os.path.exists(os.path.join(t.spool, "sessions", d, "form", "ab-art.app"))
            for d in t.listing("sessions")), "the first file")
        c.pump_for(0.2)
        c.send(ENTER + b"cd" + ENTER + UP + UP + UP + ENTER)
        kept = c.kept_name().decode()
        check(c.wait_end() == 0, "the session ended with %s" % c.status)
        t.wait_quiet()
        received, unfinished = t.listing("received"), t.listing("unfinished")
        check(received == [kept] and kept.endswith("-cd-art.app"), "received/: %s" % received)
        check(len(unfinished) == 1 and unfinished[0].endswith("-ab-art.app"),
              "unfinished/: %s" % unfinished)
        check(unfinished[0].split("-")[1] == kept.split("-")[1], "two sessions' ids: %s %s" %
              (kept, unfinished[0]))
        check(t.read("received", kept) == doorlib.artist_file(b"Changed Mind", b"cd"),
              "the application: %r" % t.read("received", kept))
        check(t.read("unfinished", unfinished[0]) == doorlib.artist_file(b"Changed Mind", b"ab"),
              "the older file: %r" % t.read("unfinished", unfinished[0]))


def stop(program, contact):
    """try-door stopped while an applicant is in the form, by SIGTERM or by Ctrl+C in its
    terminal (SIGINT to its process group): the answers are kept, and nothing is left running."""
    for how in ["SIGTERM", "Ctrl+C"]:
        t = doorlib.Trial(program, contact.decode())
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


if __name__ == "__main__":
    doorlib.main({"load": load, "drops": drops, "hostile": hostile, "idle": idle, "stop": stop,
                  "changed": changed})
