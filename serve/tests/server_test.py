#!/usr/bin/env python3
"""The door as a real server has it: serve/sshd_config.example in Debian's sshd configuration,
and the apply account that README.md makes, reached with an empty password.

    server_test.py CASE --program PATH --contact ADDRESS

CASE is one of: example (what sshd makes of the example), account (the whole server in a
private mount namespace; needs root)."""

import hashlib
import os
import signal
import subprocess
import tempfile
import shutil

import doorlib
from doorlib import Client, check, wait_until

EXAMPLE = os.path.join(doorlib.SERVE, "sshd_config.example")
REAL_SERVER = os.path.join(doorlib.HERE, "real-server.sh")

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
    check(os.getuid() == 0, "this test needs root: it makes a system account and runs sshd "
          "in a private mount namespace (./test.sh runs as root in CI)")
    before = _passwd_digest()
    root = tempfile.mkdtemp(prefix="apply-real-server-test-")
    port = doorlib.free_port()
    log_path = os.path.join(root, "sshd.log")
    log = open(log_path, "wb")
    server = subprocess.Popen([REAL_SERVER, root, str(port), program, contact.decode()],
                              stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                              start_new_session=True)
    spool = os.path.join(root, "var-spool", "apply")
    namespace = None

    def log_text():
        with open(log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def ssh(user="apply", *extra, tty=True):
        argv = ["ssh", "-p", str(port), "-F", "/dev/null", "-o", "StrictHostKeyChecking=no",
                "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
                "-o", "BatchMode=yes", "-o", "IdentityFile=none", "-o", "SendEnv=COLORTERM"]
        return argv + (["-tt"] if tty else []) + list(extra) + [user + "@127.0.0.1"]

    try:
        wait_until(lambda: doorlib.Trial._listening(port) or server.poll() is not None,
                   "sshd in the namespace", patience=120)
        check(server.poll() is None, "the server did not start:\n" + log_text())
        namespace = os.readlink("/proc/%d/ns/mnt" % server.pid)

        # Anyone: no key, no password asked (BatchMode would refuse a prompt).
        c = Client(ssh())
        c.wait_for(doorlib.ALTERNATE_SCREEN)
        c.send(doorlib.artist_keys(b"Real Server", b"rs"))
        kept = c.kept_name().decode()
        check(c.wait_end() == 0, "the session ended with %s" % c.status)
        check(b"please send samples of your work to " + contact in c.output,
              "the door's line: %r" % bytes(c.output[-300:]))
        path = os.path.join(spool, "received", kept)
        check(os.path.exists(path), "%s is not in received/" % kept)
        with open(path, "rb") as f:
            check(f.read() == doorlib.artist_file(b"Real Server", b"rs"), "%s differs" % kept)
        with open(os.path.join(root, "etc", "passwd")) as f:
            uid = next(int(l.split(":")[2]) for l in f if l.startswith("apply:"))
        st = os.stat(path)
        check(st.st_uid == uid and st.st_mode & 0o777 == 0o600,
              "%s: owner %d, mode %o" % (kept, st.st_uid, st.st_mode & 0o777))

        # A command or a shell: the refusal. sftp, which Debian's configuration offers, gets the
        # door too, whose word sshd drops for a subsystem: nothing comes back at all.
        refusal = b"needs an interactive terminal"
        for options, command, says in [([], ["id"], refusal), (["-T"], [], refusal),
                                       (["-s"], ["sftp"], b"")]:
            code, out, err = doorlib.run(ssh("apply", *options, tty=False) + command)
            check(code != 0 and says in err and out == b"",
                  "asking for %s: %d %r %r" % (options + command, code, out, err))
        code, out, err = doorlib.run(["sftp", "-b", "-", "-P", str(port)] + ssh("apply", tty=False)
                                     [3:-1] + ["apply@127.0.0.1"], stdin=b"ls /\n")
        check(code != 0 and b"etc" not in out, "sftp: %d %r %r" % (code, out, err))

        # Other accounts keep their own rules: no empty password there.
        code, _, err = doorlib.run(ssh("root", tty=False) + ["true"])
        check(code == 255 and b"Permission denied" in err, "root without a key: %d %r" % (code, err))

        # No forward, even for the open account.
        code, _, err = doorlib.run(ssh("apply", "-N", "-o", "ExitOnForwardFailure=yes", "-R",
                                       "%d:127.0.0.1:9" % doorlib.free_port(), tty=False))
        check(code != 0 and b"remote port forwarding failed" in err, "-R: %d %r" % (code, err))
        code, out, err = doorlib.run(ssh("apply", "-W", "127.0.0.1:%d" % port, tty=False))
        check(code != 0 and b"SSH-2.0" not in out, "-W reached sshd itself: %r" % out)

        wait_until(lambda: os.listdir(os.path.join(spool, "sessions")) == [],
                   "the session directories to go")
    except BaseException:
        print("the server's log:\n" + log_text())
        raise
    finally:
        if server.poll() is None:
            os.killpg(server.pid, signal.SIGTERM)
        try:
            server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(server.pid, signal.SIGKILL)
            server.wait()
        log.close()
        needle = root.encode()
        left = []
        try:
            wait_until(lambda: not _mentioning(needle, namespace), "", patience=10)
        except doorlib.Failure:
            left = _mentioning(needle, namespace)
        for pid in left:
            os.kill(pid, signal.SIGKILL)
        shutil.rmtree(root, ignore_errors=True)
        check(not left, "left running: %s" % left)
        check(_passwd_digest() == before, "the machine's /etc/passwd changed")


def _mentioning(needle, namespace):
    """The processes that name `needle` or live in the mount namespace `namespace`."""
    found = []
    for pid in doorlib._pids():
        if pid == os.getpid():
            continue
        try:
            inside = namespace is not None and os.readlink("/proc/%d/ns/mnt" % pid) == namespace
        except OSError:
            inside = False
        if inside or needle in doorlib._cmdline(pid) or any(needle in e for e in
                                                            doorlib._environ(pid)):
            found.append(pid)
    return found


if __name__ == "__main__":
    doorlib.main({"example": example, "account": account})
