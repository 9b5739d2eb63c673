#!/usr/bin/env python3
"""The door as a real server has it: serve/sshd_config.example as the door's own sshd, the apply
account that README.md makes, reached with an empty password, and the administrators' own sshd
beside it.

    server_test.py CASE --program PATH

CASE is one of: example (what sshd makes of the example), account (the whole server in a
private mount namespace; needs root), su (a local user's su apply with a hostile environment;
needs root), flood (the door's sshd flooded while the administrators' still answers; needs
root). The contact address is the one the program was built with."""

import hashlib
import os
import select
import shlex
import shutil
import socket
import subprocess
import tempfile
import time

import doorlib
from doorlib import Client, check, wait_until

EXAMPLE = os.path.join(doorlib.SERVE, "sshd_config.example")

# What sshd must use for the apply account.
FOR_APPLY = [
    "port 2222",
    "pidfile /run/apply-sshd.pid",
    "allowusers apply",
    "permitrootlogin no",
    "usepam no",
    "forcecommand /usr/local/lib/apply/apply-door-session",
    "permitemptypasswords yes",
    "passwordauthentication yes",
    "pubkeyauthentication no",
    "kbdinteractiveauthentication no",
    "maxauthtries 2",
    "permittty yes",
    "disableforwarding yes",
    "allowagentforwarding no",
    "allowtcpforwarding no",
    "allowstreamlocalforwarding no",
    "x11forwarding no",
    "permittunnel no",
    "permitlisten none",
    "permitopen none",
    "permituserrc no",
    "permituserenvironment no",
    "maxsessions 1",
    "acceptenv COLORTERM",
    "unusedconnectiontimeout 60",
    "maxstartups 50:30:150",
    "persourcemaxstartups 5",
    "logingracetime 20",
]


def example(program, contact):
    """sshd accepts the example as a whole configuration of its own: the door for the account
    apply, no other account, no subsystem, and its own limits on connections."""
    root = tempfile.mkdtemp(prefix="apply-sshd-config-test-")
    try:
        key = os.path.join(root, "host_key")
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
        config = os.path.join(root, "sshd_config")
        with open(EXAMPLE) as f:
            lines = [line if not line.startswith("HostKey ") else "HostKey " + key + "\n"
                     for line in f]
        with open(config, "w") as f:
            f.writelines(lines)
        # sshd checks its privilege separation directory, which only a booted system makes.
        if os.geteuid() == 0 and not os.path.isdir("/run/sshd"):
            os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        code, _, err = doorlib.run(["/usr/sbin/sshd", "-t", "-f", config])
        check(code == 0, "sshd -t: %r" % err)
        for user in ("apply", "root", "ann"):
            code, out, err = doorlib.run(["/usr/sbin/sshd", "-T", "-f", config, "-C",
                                          "user=%s,host=client.example,addr=192.0.2.7" % user])
            check(code == 0, "sshd -T: %r" % err)
            lines = set(out.decode().splitlines())
            wrong = [line for line in FOR_APPLY if line not in lines]
            check(not wrong, "for %s sshd lacks %s" % (user, wrong))
            # The only environment a client can pass is the colours; no subsystem at all.
            accepted = [l for l in lines if l.startswith("acceptenv ")]
            check(accepted == ["acceptenv COLORTERM"], "acceptenv: %s" % accepted)
            check(not any(l.startswith("subsystem ") for l in lines), "a subsystem: %s" %
                  [l for l in lines if l.startswith("subsystem ")])
            # The door's settings are door.conf's alone: a SetEnv would count for nothing.
            check(not any(l.startswith("setenv ") for l in lines), "setenv: %s" %
                  [l for l in lines if l.startswith("setenv ")])
    finally:
        shutil.rmtree(root, ignore_errors=True)


def _passwd_digest():
    with open("/etc/passwd", "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def account(program, contact):
    """The apply account on the door's own sshd: anyone gets the form and nothing else; the
    received file is readable by the group's reviewers (members of the group apply), not by
    others, and no reviewer reaches a session while it runs."""
    before = _passwd_digest()
    with doorlib.real_server(program) as s:
        apply_uid, apply_gid = s.account_ids("apply")
        # A session left at the menu while the others run: its directory is the door's alone.
        waiting = Client(s.ssh_argv())
        waiting.wait_for(doorlib.ALTERNATE_SCREEN)

        # Anyone: no key, no password asked (BatchMode would refuse a prompt).
        c = Client(s.ssh_argv())
        c.wait_for(doorlib.ALTERNATE_SCREEN)
        c.send(doorlib.artist_keys(b"Real Server", b"rs"))
        reference = c.reference()
        check(c.wait_end() == 0, "the session ended with %s" % c.status)
        check(b"Please send samples of your work to " + contact + b"." in c.output,
              "the closing notice: %r" % bytes(c.output[-300:]))
        kept = wait_until(lambda: s.kept("received", reference), "the received file")
        check(s.listing("received") == [kept], "received/: %s" % s.listing("received"))
        check(s.read("received", kept) == doorlib.artist_file(b"Real Server", b"rs"),
              "%s differs" % kept)
        st = os.stat(os.path.join(s.spool, "received", kept))
        check(st.st_uid == apply_uid and st.st_gid == apply_gid and
              stat_mode(st) == 0o640, "%s: owner %d, group %d, mode %o" %
              (kept, st.st_uid, st.st_gid, stat_mode(st)))
        c = Client(s.ssh_argv())
        c.wait_for(doorlib.ALTERNATE_SCREEN)
        c.send(doorlib.ENTER + doorlib.ENTER + b"Gave Up" + doorlib.ENTER + doorlib.DOWN +
               doorlib.DOWN + doorlib.ENTER + b"gu" + doorlib.ENTER)
        c.wait_for(b"!finished!")
        c.kill()
        wait_until(lambda: len(s.listing("unfinished")) == 1, "the unfinished file")
        unfinished = s.listing("unfinished")[0]

        # A reviewer (another user in the group apply) reads both; a user outside it neither;
        # the reviewer sees nothing of the session that runs.
        # The killed session's door removes its directory once its file is kept.
        running = wait_until(lambda: len(s.listing("sessions")) == 1 and s.listing("sessions"),
                             "only the waiting session in sessions/")
        form = os.path.join(s.spool, "sessions", running[0], "form")
        in_form = [n for n in os.listdir(form)]
        reviewer = ["setpriv", "--reuid=60001", "--regid=60001",
                    "--groups=%d" % apply_gid, "--"]
        stranger = ["setpriv", "--reuid=60002", "--regid=60002", "--clear-groups", "--"]
        cases = [
            (reviewer, ["cat", os.path.join(s.spool, "received", kept)], True),
            (reviewer, ["cat", os.path.join(s.spool, "unfinished", unfinished)], True),
            (reviewer, ["ls", os.path.join(s.spool, "received")], True),
            (reviewer, ["ls", os.path.join(s.spool, "sessions")], False),
            (reviewer, ["ls", form], False),
            (reviewer, ["touch", os.path.join(s.spool, "received", "forged.app")], False),
            (stranger, ["cat", os.path.join(s.spool, "received", kept)], False),
            (stranger, ["ls", os.path.join(s.spool, "received")], False),
        ]
        for who, command, allowed in cases:
            code, out, err = doorlib.run(who + command)
            check((code == 0) == allowed, "%s %s: %d %r" % (who[1], " ".join(command), code, err))
        for sub in ("received", "unfinished"):
            st = os.stat(os.path.join(s.spool, sub))
            check(stat_mode(st) == 0o2750, "%s/: mode %o" % (sub, stat_mode(st)))
        waiting.send(b"\x03")
        waiting.wait_end()

        # A command or a shell: the refusal. sftp gets no subsystem.
        refusal = b"needs an interactive terminal"
        for options, command, says in [([], ["id"], refusal), (["-T"], [], refusal),
                                       (["-s"], ["sftp"], b"subsystem request failed")]:
            code, out, err = doorlib.run(s.ssh_argv(*options, tty=False) + command)
            check(code != 0 and says in err and out == b"",
                  "asking for %s: %d %r %r" % (options + command, code, out, err))
        sftp = ["sftp", "-b", "-", "-P", str(s.port)] + s.ssh_argv(tty=False)[3:]
        code, out, err = doorlib.run(sftp, stdin=b"ls /\n")
        check(code != 0 and b"etc" not in out, "sftp: %d %r %r" % (code, out, err))

        # No other account on the door's sshd, root with its key neither; the administrators'
        # sshd takes root's key and no empty password.
        code, _, err = doorlib.run(s.ssh_argv(tty=False, user="root") + ["true"])
        check(code == 255 and b"Permission denied" in err, "root at the door: %d %r" % (code, err))
        code, _, err = doorlib.run(s.admin_argv("true", port=s.port))
        check(code == 255 and b"Permission denied" in err, "root's key at the door: %d %r" %
              (code, err))
        code, out, err = doorlib.run(s.admin_argv("echo", "admin"))
        check(code == 0 and out == b"admin\n", "the administrators' sshd: %d %r" % (code, err))
        code, _, err = doorlib.run(s.ssh_argv(tty=False, port=s.admin_port) + ["true"])
        check(code == 255 and b"Permission denied" in err, "apply at the administrators' sshd: "
              "%d %r" % (code, err))

        # No forward, even for the open account.
        code, _, err = doorlib.run(s.ssh_argv("-N", "-o", "ExitOnForwardFailure=yes", "-R",
                                              "%d:127.0.0.1:9" % doorlib.free_port(), tty=False))
        check(code != 0 and b"remote port forwarding failed" in err, "-R: %d %r" % (code, err))
        code, out, err = doorlib.run(s.ssh_argv("-W", "127.0.0.1:%d" % s.port, tty=False))
        check(code != 0 and b"SSH-2.0" not in out, "-W reached sshd itself: %r" % out)
        s.wait_quiet()
        check(len(s.syslog.matching("session ")) >= 3, "the door's log: %s" % s.syslog.lines)
    check(_passwd_digest() == before, "the machine's /etc/passwd changed")


def su(program, contact):
    """A local user's su apply (the password is empty; su keeps the caller's environment) starts
    the door as it is set up, whatever the environment says: each hostile environment of
    doorlib's gets the program's own refusal without a terminal, and nothing of its own runs. A
    door made the account's login shell itself refuses to run."""
    with doorlib.real_server(program) as s:
        folder = os.path.join(s.root, "su")
        os.makedirs(folder)

        def su_apply(env):
            command = "runuser -u nobody -- env -i %s su apply </dev/null" % " ".join(
                shlex.quote("%s=%s" % item) for item in sorted(env.items()))
            return doorlib.run(s.admin_argv(command))

        cases = doorlib.su_environments(folder)
        for what, env in cases:
            code, out, err = su_apply(env)
            doorlib.check_su(what, code, out, err, folder)
        # The door as the account's shell, as this README once said: it refuses.
        code, _, err = doorlib.run(s.admin_argv("usermod -s /usr/local/lib/apply/apply-door apply"))
        check(code == 0, "usermod: %d %r" % (code, err))
        for what, env in cases[:3]:
            code, out, err = su_apply(env)
            doorlib.check_su("the door as the shell and " + what, code, out, err, folder,
                             says=b"has the door as its login shell")
        code, _, err = doorlib.run(s.admin_argv(
            "usermod -s /usr/local/lib/apply/apply-door-session apply"))
        check(code == 0, "usermod: %d %r" % (code, err))
        # And through the door's sshd, as ever, the form.
        c = Client(s.ssh_argv())
        c.wait_for(doorlib.ALTERNATE_SCREEN)
        c.send(b"\x03")
        c.wait_end()
        s.wait_quiet()
        print("figures: %d hostile environments of su apply, each the door's own run" %
              len(cases))


def stat_mode(st):
    return st.st_mode & 0o7777


class Flood:
    """Silent TCP connections to a port from several loopback addresses, as many from each as
    sshd keeps: those it drops are opened again, so that the door's sshd stays full."""

    def __init__(self, port, addresses, per_address):
        self.port, self.addresses, self.per_address = port, addresses, per_address
        self.open = {address: [] for address in addresses}

    @staticmethod
    def waiting(s):
        """What waits to be read: None while the connection waits in the queue, sshd's greeting
        once it took it, b"" or its word ("Exceeded MaxStartups") once it closed or dropped it."""
        if not select.select([s], [], [], 0)[0]:
            return None
        try:
            return s.recv(64, socket.MSG_PEEK)
        except OSError:
            return b""

    def taken(self, s):
        return (self.waiting(s) or b"").startswith(b"SSH-")

    def refill(self):
        for address, sockets in self.open.items():
            for s in [s for s in sockets if self.waiting(s) is not None and not self.taken(s)]:
                sockets.remove(s)
                s.close()
            while len(sockets) < self.per_address:
                s = socket.socket()
                s.bind((address, 0))
                s.settimeout(2)
                try:
                    s.connect(("127.0.0.1", self.port))
                except OSError:
                    s.close()
                    break
                sockets.append(s)

    def held(self):
        """The connections sshd took and holds."""
        return sum(1 for sockets in self.open.values() for s in sockets if self.taken(s))

    def close(self):
        for sockets in self.open.values():
            for s in sockets:
                s.close()


def flood(program, contact):
    """Five silent connections from each of forty loopback addresses fill the door's sshd, as
    its own limits say (MaxStartups 50:30:150, PerSourceMaxStartups 5); the administrators'
    sshd, on its own port with its own limits, still lets root in; once the flood ends the door
    lets applicants in again."""
    with doorlib.real_server(program) as s:
        code, _, err = doorlib.run(s.ssh_argv(tty=False))
        check(b"needs an interactive terminal" in err, "the door before: %d %r" % (code, err))
        f = Flood(s.port, ["127.0.0.%d" % i for i in range(2, 42)], 5)
        try:
            # Until sshd has taken its full mark (150), however busy the machine is.
            end = time.monotonic() + 60
            while f.held() < 150 and time.monotonic() < end:
                f.refill()
                time.sleep(0.1)
            held = f.held()
            check(held >= 150, "the door's sshd took only %d of the flood's connections" % held)
            door_in = 0
            for _ in range(5):
                f.refill()
                code, out, err = doorlib.run(s.admin_argv("echo", "admin"), timeout=30)
                check(code == 0 and out == b"admin\n", "the administrators' sshd during the "
                      "flood: %d %r" % (code, err))
                f.refill()
                code, _, err = doorlib.run(s.ssh_argv(tty=False), timeout=30)
                door_in += b"needs an interactive terminal" in err
            print("figures: the door's sshd held %d of the flood's connections; %d of 5 "
                  "applicants got through meanwhile, 5 of 5 administrators" % (held, door_in))
        finally:
            f.close()
        # The door lets applicants in again (sshd sees the closed connections at once).
        wait_until(lambda: b"needs an interactive terminal" in
                   doorlib.run(s.ssh_argv(tty=False), timeout=30)[2], "the door after the flood",
                   step=0.5)
        s.wait_quiet()


if __name__ == "__main__":
    doorlib.main({"example": example, "account": account, "su": su, "flood": flood})
