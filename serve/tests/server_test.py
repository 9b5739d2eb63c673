#!/usr/bin/env python3
"""The door as a real server has it: serve/sshd_config.example in Debian's sshd configuration,
and the apply account that README.md makes, reached with an empty password.

    server_test.py CASE --program PATH

CASE is one of: example (what sshd makes of the example), account (the whole server in a
private mount namespace; needs root). The contact address is the one the program was built
with."""

import hashlib
import os
import shutil
import subprocess
import tempfile

import doorlib
from doorlib import Client, check, wait_until

EXAMPLE = os.path.join(doorlib.SERVE, "sshd_config.example")

# The lines of Debian's own sshd_config that matter here.
DEBIAN_MAIN = """Include {dropins}/*.conf
KbdInteractiveAuthentication no
UsePAM yes
X11Forwarding yes
PrintMotd no
AcceptEnv LANG LC_*
Subsystem sftp /usr/lib/openssh/sftp-server
HostKey {key}
"""

# What sshd must use for the apply account, and for any other account.
FOR_APPLY = [
    "forcecommand /usr/local/lib/apply/apply-door",
    "setenv APPLY_DOOR_SPOOL=/var/spool/apply",
    "setenv APPLY_DOOR_PROGRAM=/usr/local/bin/apply",
    "setenv APPLY_DOOR_IDLE=1800",
    "setenv APPLY_DOOR_CONTACT=apply@example.org",
    "permitemptypasswords yes",
    "passwordauthentication yes",
    "pubkeyauthentication no",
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
    "maxsessions 1",
    "acceptenv COLORTERM",
    "unusedconnectiontimeout 60",
    "maxstartups 10:30:60",
    "persourcemaxstartups 4",
    "logingracetime 20",
]
FOR_OTHERS = [
    "forcecommand none",
    "permitemptypasswords no",
    "x11forwarding yes",
    "disableforwarding no",
    "permittty yes",
    "maxsessions 10",
]


def example(program, contact):
    """sshd accepts the example and applies its Match block to the apply account alone."""
    root = tempfile.mkdtemp(prefix="apply-sshd-config-test-")
    try:
        dropins = os.path.join(root, "sshd_config.d")
        os.mkdir(dropins)
        shutil.copy(EXAMPLE, os.path.join(dropins, "apply.conf"))
        key = os.path.join(root, "host_key")
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
        main = os.path.join(root, "sshd_config")
        with open(main, "w") as f:
            f.write(DEBIAN_MAIN.format(dropins=dropins, key=key))
        # sshd checks its privilege separation directory, which only a booted system makes.
        if os.geteuid() == 0 and not os.path.isdir("/run/sshd"):
            os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        code, _, err = doorlib.run(["/usr/sbin/sshd", "-t", "-f", main])
        check(code == 0, "sshd -t: %r" % err)
        for user, expected in [("apply", FOR_APPLY), ("ann", FOR_OTHERS)]:
            code, out, err = doorlib.run(["/usr/sbin/sshd", "-T", "-f", main, "-C",
                                          "user=%s,host=client.example,addr=192.0.2.7" % user])
            check(code == 0, "sshd -T: %r" % err)
            lines = set(out.decode().splitlines())
            wrong = [line for line in expected if line not in lines]
            check(not wrong, "for %s sshd lacks %s" % (user, wrong))
        # For the apply account the only environment a client can pass is the colours.
        out = doorlib.run(["/usr/sbin/sshd", "-T", "-f", main, "-C",
                           "user=apply,host=h,addr=192.0.2.7"])[1].decode()
        accepted = [l for l in out.splitlines() if l.startswith("acceptenv ")]
        check("acceptenv COLORTERM" in accepted, "acceptenv: %s" % accepted)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def _passwd_digest():
    with open("/etc/passwd", "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def account(program, contact):
    """The apply account on Debian's sshd: anyone gets the form and nothing else."""
    before = _passwd_digest()
    with doorlib.real_server(program, contact.decode()) as s:
        # Anyone: no key, no password asked (BatchMode would refuse a prompt).
        c = Client(s.ssh_argv())
        c.wait_for(doorlib.ALTERNATE_SCREEN)
        c.send(doorlib.artist_keys(b"Real Server", b"rs"))
        kept = c.kept_name().decode()
        check(c.wait_end() == 0, "the session ended with %s" % c.status)
        check(b"please send samples of your work to " + contact in c.output,
              "the door's line: %r" % bytes(c.output[-300:]))
        check(s.listing("received") == [kept], "received/: %s" % s.listing("received"))
        check(s.read("received", kept) == doorlib.artist_file(b"Real Server", b"rs"),
              "%s differs" % kept)
        with open(os.path.join(s.root, "etc", "passwd")) as f:
            uid = next(int(l.split(":")[2]) for l in f if l.startswith("apply:"))
        st = os.stat(os.path.join(s.spool, "received", kept))
        check(st.st_uid == uid and st.st_mode & 0o777 == 0o600,
              "%s: owner %d, mode %o" % (kept, st.st_uid, st.st_mode & 0o777))

        # A command or a shell: the refusal. sftp, which Debian's configuration offers, gets the
        # door too, whose word sshd drops for a subsystem: nothing comes back at all.
        refusal = b"needs an interactive terminal"
        for options, command, says in [([], ["id"], refusal), (["-T"], [], refusal),
                                       (["-s"], ["sftp"], b"")]:
            code, out, err = doorlib.run(s.ssh_argv(*options, tty=False) + command)
            check(code != 0 and says in err and out == b"",
                  "asking for %s: %d %r %r" % (options + command, code, out, err))
        sftp = ["sftp", "-b", "-", "-P", str(s.port)] + s.ssh_argv(tty=False)[3:]
        code, out, err = doorlib.run(sftp, stdin=b"ls /\n")
        check(code != 0 and b"etc" not in out, "sftp: %d %r %r" % (code, out, err))

        # Other accounts keep their own rules: no empty password there.
        code, _, err = doorlib.run(s.ssh_argv(tty=False, user="root") + ["true"])
        check(code == 255 and b"Permission denied" in err, "root without a key: %d %r" % (code, err))

        # No forward, even for the open account.
        code, _, err = doorlib.run(s.ssh_argv("-N", "-o", "ExitOnForwardFailure=yes", "-R",
                                              "%d:127.0.0.1:9" % doorlib.free_port(), tty=False))
        check(code != 0 and b"remote port forwarding failed" in err, "-R: %d %r" % (code, err))
        code, out, err = doorlib.run(s.ssh_argv("-W", "127.0.0.1:%d" % s.port, tty=False))
        check(code != 0 and b"SSH-2.0" not in out, "-W reached sshd itself: %r" % out)
        s.wait_quiet()
    check(_passwd_digest() == before, "the machine's /etc/passwd changed")


if __name__ == "__main__":
    doorlib.main({"example": example, "account": account})
