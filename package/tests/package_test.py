#!/usr/bin/env python3
"""The Debian packages as an operator installs them, in a throwaway root: a private mount
namespace whose /etc, /usr and /var are overlays of this machine's (the changes land in a tmpfs)
and whose /run is empty, with process ids of its own, so that dpkg, the maintainer scripts and
the servers they set up change nothing of the machine. Needs root.

    package_test.py CASE --build DIR

CASE is one of:
  build    the packages, from the build directory DIR (cmake --build DIR --target package)
  install  install them; the account, the spool, the units, the settings, su apply with hostile
           environments, the BBS door; nothing started; the administrator's sshd untouched;
           purge (while a process of the account's number runs outside), and nothing is left
  settings every setting the door reads in door.conf and the README, with its default (no root)
  load     fifty applicants at once through the door's own sshd, started as its unit says, with
           the administrator's sshd on its port of its own answering throughout, also while a
           crowd that never logs in fills the door's limits"""

import glob
import hashlib
import os
import select
import shlex
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "serve", "tests"))
import doorlib  # noqa: E402
from doorlib import ENTER, DOWN, UP, Client, Failure, check, wait_until  # noqa: E402

SESSIONS = 50
# Connections that never log in: the door's MaxStartups full mark. Past its start mark sshd drops
# new ones at random, so the crowd keeps coming (at most CROWD_TRIES times) until that many hold.
CROWD = 150
CROWD_TRIES = 4000
INSIDE = "APPLY_PACKAGE_TEST_ROOT"
BYSTANDER = "APPLY_PACKAGE_TEST_BYSTANDER"
UNITS = "/usr/lib/systemd/system"


def run(argv, check_ok=True, **kwargs):
    done = subprocess.run(argv, capture_output=True, timeout=120, **kwargs)
    if check_ok and done.returncode != 0:
        raise Failure("%s ended with %d:\n%s%s" % (" ".join(argv), done.returncode,
                                                   done.stdout.decode(errors="replace"),
                                                   done.stderr.decode(errors="replace")))
    return done


def debs(build):
    """The package files of the build directory, by package name."""
    found = {}
    for path in glob.glob(os.path.join(build, "*.deb")):
        found[os.path.basename(path).split("_")[0]] = path
    for name in ("apply", "apply-door"):
        check(name in found, "no %s package in %s: the build case makes them" % (name, build))
    return found


# --- the throwaway root ----------------------------------------------------------------------

def enter_throwaway_root():
    """Inside the private namespace: the overlays and an empty /run."""
    scratch = os.environ[INSIDE]
    run(["mount", "-t", "tmpfs", "-o", "mode=0700", "tmpfs", scratch])
    for top in ("etc", "usr", "var"):
        upper, work = os.path.join(scratch, top), os.path.join(scratch, top + ".work")
        os.makedirs(upper)
        os.makedirs(work)
        run(["mount", "-t", "overlay", "overlay", "-o",
             "lowerdir=/%s,upperdir=%s,workdir=%s" % (top, upper, work), "/" + top])
    run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", "/run"])
    os.makedirs("/run/sshd", mode=0o755)  # sshd -t and -T want it, as Debian's ssh.service makes it


def in_throwaway_root(case, build):
    """Runs the case in a private mount namespace and ends whatever it left running there. The
    namespace has its own process ids too, with a shell as its first process that reaps what
    is left to it: userdel, which refuses to remove an account while a process of its user id
    runs, sees only the throwaway root's processes, not those that another test (or anything
    else on this machine) runs under the number the account got here."""
    check(os.getuid() == 0, "needs root: it installs packages in a private mount namespace "
          "(./test.sh runs as root in CI)")
    scratch = tempfile.mkdtemp(prefix="apply-package-test-")
    asks, asked = os.pipe()
    answered, answers = os.pipe()
    bystander = None
    try:
        child = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", "--pid", "--fork", "--mount-proc",
             "--kill-child", "--", "/bin/sh", "-c", '"$@" & wait $!', "sh", sys.executable,
             os.path.abspath(__file__), case, "--build", build],
            env=dict(os.environ, **{INSIDE: scratch, BYSTANDER: "%d %d" % (asked, answered)}),
            start_new_session=True, pass_fds=(asked, answered))
        os.close(asked)
        os.close(answered)
        asked = answered = None
        namespace = None
        try:
            wait_until(lambda: child.poll() is not None or _namespace_of(child.pid) !=
                       _namespace_of(os.getpid()), "the namespace", patience=30)
            namespace = _namespace_of(child.pid)
            # The case may ask for a process under a user id outside the namespace, once.
            request, end = b"", time.monotonic() + 1200
            while not request.endswith(b"\n") and time.monotonic() < end:
                if select.select([asks], [], [], 1)[0]:
                    got = os.read(asks, 64)
                    if not got:
                        break  # the case has ended without asking
                    request += got
            if request.endswith(b"\n"):
                uid, gid = (int(n) for n in request.split())
                bystander = subprocess.Popen(
                    ["setpriv", "--reuid=%d" % uid, "--regid=%d" % gid, "--clear-groups",
                     "sleep", "600"], start_new_session=True)
                wait_until(lambda: _uid_of(bystander.pid) == uid, "the bystander")
                os.write(answers, b"started\n")
            code = child.wait(timeout=1200)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
            left = [pid for pid in doorlib._pids()
                    if namespace and pid != os.getpid() and _namespace_of(pid) == namespace]
            for pid in left:
                try:
                    os.kill(pid, 9)
                except OSError:
                    pass
        check(not left, "processes left in the throwaway root: %s" % left)
        return code
    finally:
        if bystander is not None:
            bystander.kill()
            bystander.wait()
        for fd in (asks, asked, answered, answers):
            if fd is not None:
                os.close(fd)
        shutil.rmtree(scratch, ignore_errors=True)


def _uid_of(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("Uid:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def bystander(uid, gid):
    """Inside: has a process run under uid and gid outside the namespace, as another test
    running an account of that number would, until the case ends."""
    asked, answered = (int(n) for n in os.environ[BYSTANDER].split())
    os.write(asked, b"%d %d\n" % (uid, gid))
    os.close(asked)
    with os.fdopen(answered, "rb", buffering=0) as answers:
        check(answers.readline() == b"started\n", "no bystander under user id %d" % uid)


def _namespace_of(pid):
    try:
        return os.readlink("/proc/%d/ns/mnt" % pid)
    except OSError:
        return None


def processes_here():
    """Every process of this namespace but this one and those it was started by."""
    mine = _namespace_of(os.getpid())
    ours = {os.getpid()}
    pid = os.getppid()
    while pid and pid not in ours:
        ours.add(pid)
        pid = doorlib._parent(pid)
    return [pid for pid in doorlib._pids() if pid not in ours and _namespace_of(pid) == mine]


# --- installing and purging ------------------------------------------------------------------

def install(found):
    names = ["apply", "apply-door"] + (["apply-web"] if "apply-web" in found else [])
    run(["dpkg", "-i"] + [found[n] for n in names], env=dict(os.environ, DEBIAN_FRONTEND=
                                                               "noninteractive"))
    for name in names:
        status = run(["dpkg-query", "-W", "-f=${Status}", name]).stdout
        check(status == b"install ok installed", "%s: %r" % (name, status))
    return names


def purge(names):
    run(["dpkg", "--purge"] + list(reversed(names)))
    for name in names:
        done = run(["dpkg-query", "-W", "-f=${Status}", name], check_ok=False)
        check(b"installed" not in done.stdout or b"not-installed" in done.stdout,
              "%s after purge: %r" % (name, done.stdout))


def account():
    done = run(["getent", "passwd", "apply"], check_ok=False)
    return done.stdout.decode().strip().split(":") if done.returncode == 0 else None


def upper_files():
    """Every file the throwaway root has gained or changed since it began: the overlays' upper
    layers, without whiteouts, as paths of the root."""
    scratch = os.environ[INSIDE]
    found = set()
    for top in ("etc", "usr", "var"):
        base = os.path.join(scratch, top)
        for folder, _, files in os.walk(base):
            for name in files:
                path = os.path.join(folder, name)
                st = os.lstat(path)
                if stat.S_ISCHR(st.st_mode) and st.st_rdev == 0:
                    continue  # a whiteout: something removed
                found.add("/" + top + path[len(base):])
    return found


# Bookkeeping that any dpkg run leaves, and the account files, whose contents are compared.
def _bookkeeping(path):
    return (path.startswith(("/var/lib/dpkg/", "/var/log/", "/var/cache/", "/var/lib/ucf/")) or
            path in ("/etc/passwd", "/etc/group", "/etc/shadow", "/etc/gshadow", "/etc/.pwd.lock",
                     "/etc/ld.so.cache", "/etc/subuid", "/etc/subgid") or
            path.endswith("-") and path.startswith("/etc/"))


ACCOUNT_FILES = ("/etc/passwd", "/etc/group", "/etc/shadow", "/etc/gshadow")


def digests(paths):
    result = {}
    for path in paths:
        with open(path, "rb") as f:
            result[path] = hashlib.sha256(f.read()).hexdigest()
    return result


def sshd_settings(*config):
    """sshd -T: the settings sshd would run with, as lines."""
    argv = ["/usr/sbin/sshd", "-T"] + (["-f", config[0]] if config else [])
    return run(argv).stdout.decode().splitlines()


def host_keys():
    if not glob.glob("/etc/ssh/ssh_host_*_key"):
        run(["ssh-keygen", "-q", "-A"])


# --- the cases -------------------------------------------------------------------------------

def case_build(build):
    done = subprocess.run(["cmake", "--build", build, "--target", "package"], capture_output=True,
                          timeout=900)
    check(done.returncode == 0, "the package build failed:\n%s%s" %
          (done.stdout.decode(errors="replace")[-4000:], done.stderr.decode(errors="replace")))
    found = debs(build)
    for name, path in sorted(found.items()):
        print("built %s (%d bytes)" % (os.path.basename(path), os.path.getsize(path)))
    if "apply-web" not in found:
        print("serve/web has no bridge.mjs in this tree: there is no apply-web package yet")


def probe_program(folder):
    """A stand-in for the program that writes one artist line and ends with 0: what the door
    then keeps shows which settings it ran with."""
    path = os.path.join(folder, "probe")
    with open(path, "w") as f:
        f.write("#!/bin/sh\nprintf '[probe]\\r\\n' >pr-art.app\n")
    os.chmod(path, 0o755)
    return path


def check_settings_file(scratch):
    """The door's settings come from /etc/apply/door.conf as systemd reads an EnvironmentFile,
    and from nowhere else."""
    folder = os.path.join(scratch, "settings")
    os.makedirs(folder)
    os.chmod(scratch, 0o755)
    probe = probe_program(folder)
    spaced = os.path.join(folder, "a spool")
    plain = os.path.join(folder, "plain")
    cases = [
        # (the file's lines, the spool the door must use)
        (['APPLY_DOOR_SPOOL="%s"  ' % spaced], spaced),
        (["APPLY_DOOR_SPOOL='%s'" % spaced], spaced),
        (["  APPLY_DOOR_SPOOL=%s   " % plain], plain),
        (["# APPLY_DOOR_SPOOL=/nowhere", "; APPLY_DOOR_SPOOL=/nowhere",
          "APPLY_DOOR_SPOOL=%s" % plain], plain),
        (["NOT_THE_DOORS=1", "APPLY_DOOR_SPOOL=%s" % plain], plain),
        ([], "/var/spool/apply"),  # the default, whatever the environment says
    ]
    original = open("/etc/apply/door.conf").read()
    try:
        for lines, spool in cases:
            for path in (spaced, plain):
                shutil.rmtree(path, ignore_errors=True)
            with open("/etc/apply/door.conf", "w") as f:
                f.write("\n".join(lines + ["APPLY_DOOR_PROGRAM=" + probe]) + "\n")
            for path in (spaced, plain):
                os.makedirs(path)
                shutil.chown(path, "apply", "apply")
            received = os.path.join(spool, "received")
            before = set(os.listdir(received)) if os.path.isdir(received) else set()
            # The environment's settings are not the door's: su passes the caller's on.
            env = dict(os.environ, APPLY_DOOR_SPOOL="/nowhere", APPLY_DOOR_IDLE="x")
            done = run(["runuser", "-u", "apply", "--", "/usr/lib/apply/apply-door-session"],
                       check_ok=False, env=env, stdin=subprocess.DEVNULL)
            check(done.returncode == 0, "%s: the door ended with %d: %r" %
                  (lines, done.returncode, done.stderr))
            kept = set(os.listdir(received)) - before
            check(len(kept) == 1 and next(iter(kept)).endswith("-pr-art.app"),
                  "%s: the door did not keep the probe's file in %s: %s" % (lines, received, kept))
            check(not os.path.exists("/nowhere"), "the environment's spool was used")
            os.remove(os.path.join(received, next(iter(kept))))
    finally:
        with open("/etc/apply/door.conf", "w") as f:
            f.write(original)


def check_su(scratch):
    """A local user's su apply (empty password; su keeps the caller's environment) gets the door
    as the package sets it up, whatever the environment says."""
    folder = os.path.join(scratch, "su")
    os.makedirs(folder)
    for what, env in doorlib.su_environments(folder):
        done = run(["/usr/sbin/runuser", "-u", "nobody", "--", "su", "apply"], check_ok=False,
                   env=env, stdin=subprocess.DEVNULL)
        doorlib.check_su(what, done.returncode, done.stdout, done.stderr, folder)


def check_bbs_door(scratch):
    """The BBS door is there and runs the packaged program: a drop file it cannot read gets the
    program's word and exit code 1, a missing one the door's, and nothing is kept."""
    door = "/usr/lib/apply/apply-bbs-door"
    check(os.access(door, os.X_OK), "%s is not there" % door)
    folder = os.path.join(scratch, "bbs")
    spool = os.path.join(folder, "spool")
    os.makedirs(folder)
    short = os.path.join(folder, "DOOR32.SYS")
    with open(short, "wb") as f:
        f.write(b"2\r\n5\r\n")
    env = {"PATH": "/usr/bin:/bin", "APPLY_DOOR_SPOOL": spool}
    for drop, says in [(short, b"apply: DOOR32.SYS has no line 3 (11 are needed)"),
                       (os.path.join(folder, "missing.sys"), b"the drop file %s is missing" %
                        os.path.join(folder, "missing.sys").encode())]:
        done = run([door, drop], check_ok=False, env=env, stdin=subprocess.DEVNULL)
        check(done.returncode == 1 and says in done.stderr and done.stdout == b"",
              "%s %s: %d %r %r" % (door, drop, done.returncode, done.stdout, done.stderr))
    for sub in ("sessions", "received", "unfinished"):
        check(os.listdir(os.path.join(spool, sub)) == [], "the BBS door left %s/: %s" %
              (sub, os.listdir(os.path.join(spool, sub))))


def case_install(build):
    found = debs(build)
    scratch = os.environ[INSIDE]
    host_keys()
    before_files = upper_files()
    accounts = digests(ACCOUNT_FILES)
    admin = sshd_settings()
    check(account() is None, "this machine has an account apply already; the test needs none")

    names = install(found)
    entry = account()
    check(entry is not None and entry[5] == "/var/spool/apply" and
          entry[6] == "/usr/lib/apply/apply-door-session",
          "the account: %s" % (entry,))
    shadow = run(["getent", "shadow", "apply"]).stdout.decode().split(":")
    check(shadow[1] == "", "the account's password is not empty: %r" % shadow[1])
    # The modes the door gives the folders it makes itself: setgid, so that what is kept there
    # belongs to the group apply.
    for path, mode, owner in [("/var/spool/apply", 0o750, "root"),
                              ("/var/spool/apply/sessions", 0o2700, "apply"),
                              ("/var/spool/apply/received", 0o2750, "apply"),
                              ("/var/spool/apply/unfinished", 0o2750, "apply")]:
        st = os.stat(path)
        got = (stat.S_IMODE(st.st_mode), run(["id", "-nu", str(st.st_uid)]).stdout.decode().strip(),
               run(["getent", "group", str(st.st_gid)]).stdout.decode().split(":")[0])
        check(got == (mode, owner, "apply"), "%s: mode %o, %s:%s" % ((path,) + got))

    # Nothing runs and nothing is enabled until the operator says so.
    check(processes_here() == [], "installing left processes running: %s" %
          [doorlib._cmdline(p) for p in processes_here()])
    units = ["apply-door.service"] + (["apply-web.service"] if "apply-web" in found else [])
    for unit in units:
        wants = glob.glob("/etc/systemd/system/*/%s" % unit)
        check(wants == [], "%s is enabled: %s" % (unit, wants))
        # systemd's own check of the unit, on the installed system (the programs, the manual).
        done = run(["systemd-analyze", "verify", os.path.join(UNITS, unit)], check_ok=False)
        check(done.returncode == 0 and done.stderr.strip() == b"",
              "systemd-analyze verify %s: %d %s" % (unit, done.returncode, done.stderr.decode()))

    # The door's sshd has its own limits and port; the administrator's runs as before.
    run(["/usr/sbin/sshd", "-t", "-f", "/etc/apply/sshd_config"])
    door = sshd_settings("/etc/apply/sshd_config")
    for line in ("port 2222", "maxstartups 50:30:150", "persourcemaxstartups 5",
                 "logingracetime 20", "usepam no", "permitemptypasswords yes", "allowusers apply",
                 "forcecommand /usr/lib/apply/apply-door-session", "disableforwarding yes"):
        check(line in door, "the door's sshd lacks \"%s\"" % line)
    check(sshd_settings() == admin, "installing changed the administrator's sshd settings")
    check("forcecommand none" in admin and "permitemptypasswords no" in admin,
          "the administrator's sshd takes the door's settings")

    check_settings_file(scratch)
    check_su(scratch)
    check_bbs_door(scratch)

    # Something received stays the group's; purge takes everything else away.
    with open("/var/spool/apply/received/20261222T071500Z-0000abcd-ab-art.app", "wb") as f:
        f.write(doorlib.artist_file(b"Kept", b"ab"))
    with open("/var/spool/apply/unfinished/20261222T071500Z-0000abce-cd-art.app", "wb") as f:
        f.write(b"[x]\r\n")
    # Another test's account of the same number, with a session running under it, is no
    # process of this root: purge removes the account all the same.
    bystander(int(entry[2]), int(entry[3]))
    purge(names)
    check(account() is None, "purge left the account")
    check(run(["getent", "group", "apply"], check_ok=False).returncode != 0, "purge left the group")
    check(sorted(os.listdir("/var/spool/apply")) == ["received"],
          "purge left in the spool: %s" % os.listdir("/var/spool/apply"))
    for path in ("/var/spool/apply", "/var/spool/apply/received"):
        st = os.stat(path)
        check((st.st_uid, stat.S_IMODE(st.st_mode)) == (0, 0o700),
              "%s after purge: owner %d, mode %o" % (path, st.st_uid, stat.S_IMODE(st.st_mode)))
    check(os.listdir("/var/spool/apply/received") == ["20261222T071500Z-0000abcd-ab-art.app"],
          "the received file is gone")

    # Again, with nothing received: nothing at all is left.
    shutil.rmtree("/var/spool/apply")
    names = install(found)
    purge(names)
    check(not os.path.exists("/var/spool/apply"), "purge left /var/spool/apply")
    check(digests(ACCOUNT_FILES) == accounts, "the account files differ after purge")
    left = sorted(p for p in upper_files() - before_files if not _bookkeeping(p))
    check(left == [], "purge left files: %s" % left)
    print("installed %s, checked, purged twice; nothing left" % ", ".join(names))


class Server:
    """A foreground sshd in the throwaway root, its log in a file."""

    def __init__(self, argv, log_path, port):
        self.log_path = log_path
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        self.port = port
        wait_until(lambda: doorlib.Trial._listening(port) or self.process.poll() is not None,
                   "sshd on port %d" % port)
        check(self.process.poll() is None, "sshd did not start:\n" + self.log_text())

    def log_text(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def unit_commands(unit):
    """The unit's ExecStartPre and ExecStart commands, and its TemporaryFileSystem paths."""
    pre, start, temporary = [], None, []
    with open(os.path.join(UNITS, unit)) as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            if key == "ExecStartPre":
                pre.append(shlex.split(value))
            elif key == "ExecStart":
                start = shlex.split(value)
            elif key == "TemporaryFileSystem":
                temporary.append(value.split(":", 1))
    check(start is not None, "%s has no ExecStart" % unit)
    return pre, start, temporary


def key_exchange(port):
    """A whole key exchange with the sshd on the port: ssh-keyscan gets its host key."""
    done = run(["ssh-keyscan", "-T", "10", "-p", str(port), "127.0.0.1"], check_ok=False)
    return done.returncode == 0 and b"ssh-" in done.stdout


def case_load(build):
    found = debs(build)
    scratch = os.environ[INSIDE]
    host_keys()
    names = install(found)
    servers = []
    crowd = []
    try:
        # The administrator's sshd, on a port of its own, with the machine's configuration.
        admin_port, door_port = doorlib.free_port(), doorlib.free_port()
        with open("/etc/ssh/sshd_config.d/00-trial.conf", "w") as f:
            f.write("ListenAddress 127.0.0.1:%d\nPidFile none\n" % admin_port)
        servers.append(Server(["/usr/sbin/sshd", "-D", "-e"], os.path.join(scratch, "admin.log"),
                              admin_port))
        # The door's sshd as its unit starts it, on this test's port: the operator's edit of the
        # port, and a drop-in for the address.
        with open("/etc/apply/sshd_config") as f:
            config = f.read()
        check("\nPort 2222\n" in config, "the door's sshd_config has no \"Port 2222\" line")
        with open("/etc/apply/sshd_config", "w") as f:
            f.write(config.replace("\nPort 2222\n", "\nPort %d\n" % door_port))
        with open("/etc/apply/sshd_config.d/address.conf", "w") as f:
            f.write("ListenAddress 127.0.0.1\n")
        pre, start, temporary = unit_commands("apply-door.service")
        for path, options in temporary:  # as systemd mounts them for the unit
            os.makedirs(path, exist_ok=True)
            run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", path])
        for argv in pre:
            run(argv)
        servers.append(Server(start + ["-e"], os.path.join(scratch, "door.log"), door_port))

        shortcuts = doorlib.shortcuts(SESSIONS)
        errors = []
        in_form = threading.Barrier(SESSIONS + 1, timeout=300)
        checked = threading.Barrier(SESSIONS + 1, timeout=120)

        def applicant(number, shortcut):
            try:
                # Each from an address of its own, as applicants come.
                c = Client(["ssh", "-p", str(door_port), "-b", "127.0.0.%d" % (number + 2),
                            "-F", "/dev/null", "-o", "StrictHostKeyChecking=no",
                            "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
                            "-o", "BatchMode=yes", "-o", "IdentityFile=none", "-tt",
                            "apply@127.0.0.1"])
                c.wait_for(doorlib.ALTERNATE_SCREEN, patience=120)
                c.send(ENTER + ENTER + b"Applicant " + shortcut.upper() + ENTER + DOWN + DOWN +
                       ENTER + shortcut + ENTER)
                c.wait_for(b"!finished!", patience=120)
                in_form.wait()
                checked.wait()
                c.send(UP + UP + UP + ENTER)
                check(c.wait_end(patience=120) == 0, "ended with %s" % c.status)
            except Exception as e:  # reported below, with the session's name
                errors.append("%s: %s" % (shortcut.decode(), e))
                in_form.abort()
                checked.abort()

        began = time.monotonic()
        threads = [threading.Thread(target=applicant, args=(i, s)) for i, s in enumerate(shortcuts)]
        for thread in threads:
            thread.start()
        answered, flooded, refused = [], None, None
        try:
            in_form.wait()
            in_form_after = time.monotonic() - began
            answered.append(key_exchange(admin_port))
            # A crowd that never logs in, from many addresses, up to the door's full mark: a
            # connection holds a place when sshd greets it, and was dropped when it is closed.
            for i in range(CROWD_TRIES):
                if len(crowd) >= CROWD:
                    break
                s = socket.socket()
                s.bind(("127.0.1.%d" % (i % 250 + 1), 0))
                s.settimeout(5)
                try:
                    s.connect(("127.0.0.1", door_port))
                    greeted = s.recv(64).startswith(b"SSH-")
                except OSError:
                    greeted = False
                if greeted:
                    crowd.append(s)
                else:
                    s.close()
            flooded = len(crowd)
            check(flooded == CROWD, "only %d of %d connections held the door's sshd after %d "
                  "tries" % (flooded, CROWD, CROWD_TRIES))
            answered += [key_exchange(admin_port) for _ in range(3)]
            refused = not key_exchange(door_port)
            for s in crowd:
                s.close()
            crowd.clear()
            # Once the crowd has gone the door takes connections again.
            wait_until(lambda: key_exchange(door_port), "the door's sshd to answer again")
            checked.wait()
        except Exception as e:
            errors.append("while all were in the form: %s" % e)
            in_form.abort()
            checked.abort()
        for thread in threads:
            thread.join()
        elapsed = time.monotonic() - began
        check(not errors, "sessions failed:\n" + "\n".join(errors) + "\n" + servers[1].log_text()[-3000:])
        check(answered == [True] * 4, "the administrator's sshd did not always answer: %s" % answered)
        check(refused, "the door's sshd still took connections with %d not logged in" % flooded)

        wait_until(lambda: not os.listdir("/var/spool/apply/sessions"), "the sessions to end")
        received = sorted(os.listdir("/var/spool/apply/received"))
        check(len(received) == SESSIONS, "%d files in received/: %s" % (len(received), received))
        check(os.listdir("/var/spool/apply/unfinished") == [],
              "unfinished/: %s" % os.listdir("/var/spool/apply/unfinished"))
        for shortcut in shortcuts:
            kept = [n for n in received if n.endswith("-" + shortcut.decode() + "-art.app")]
            check(len(kept) == 1, "%s: kept as %s" % (shortcut, kept))
            with open(os.path.join("/var/spool/apply/received", kept[0]), "rb") as f:
                got = f.read()
            expected = doorlib.artist_file(b"Applicant " + shortcut.upper(), shortcut)
            check(got == expected, "%s holds %r, not %r" % (kept[0], got, expected))
        print("figures: %d sessions through the packaged door in %.1f s (all in the form after "
              "%.1f s); the administrator's sshd answered 4 key exchanges of 4, 3 of them while "
              "%d connections that never logged in held the door's sshd, which refused more" %
              (SESSIONS, elapsed, in_form_after, flooded))
    finally:
        for s in crowd:
            s.close()
        for server in reversed(servers):
            server.stop()
        wait_until(lambda: not processes_here(), "the sessions' processes to end", patience=30)
    purge(names)


SOURCE = os.path.dirname(os.path.dirname(HERE))
# Where the packaged settings differ from the door's own defaults: apply-door-session's default
# program for a door in /usr/lib/apply (the install test's su cases run it with door.conf as
# shipped).
PACKAGED_DEFAULTS = {"APPLY_DOOR_PROGRAM": "/usr/bin/apply"}


def door_settings():
    """The settings the door reads, with their defaults: every ${APPLY_DOOR_...:-default} (or
    -default) of its code."""
    import re
    with open(os.path.join(SOURCE, "serve", "apply-door")) as f:
        lines = f.read().splitlines()
    code = [line for line in lines if not line.lstrip().startswith("#")]
    read = {}
    for line in code:
        for name, default in re.findall(r"\$\{(APPLY_DOOR_[A-Z0-9_]+):?-([^}]*)\}", line):
            read[name] = default
    # Any other of the door's names in its code is one it gives to another program.
    for line in code:
        for name in re.findall(r"APPLY_DOOR_[A-Z0-9_]+", line):
            check(name in read or re.search(r"\b%s=" % name, line),
                  "the door names %s without a default in ${%s:-...}: %s" % (name, name, line))
    listed = {m.group(1) for line in lines
              for m in [re.match(r"#\s+(APPLY_DOOR_[A-Z0-9_]+)\s", line)] if m}
    check(listed == set(read), "the door's own list of settings %s is not what it reads %s" %
          (sorted(listed), sorted(read)))
    return read


def case_settings(build):
    """Every setting the door reads is in the package's door.conf, commented out with its
    default, and in the README's table of the door's settings with the same default."""
    import re
    read = door_settings()
    check(len(read) >= 2, "found only %s in the door" % read)
    with open(os.path.join(SOURCE, "package", "door", "door.conf")) as f:
        conf = f.read().splitlines()
    with open(os.path.join(SOURCE, "README.md")) as f:
        readme = f.read()
    section = readme.split("\n### The door\n", 1)[-1].split("\n### ", 1)[0]
    faults = []
    for name, default in sorted(read.items()):
        shown = [line for line in conf if re.match(r"#?%s=" % name, line)]
        expected = PACKAGED_DEFAULTS.get(name, default)
        values = [line.split("=", 1)[1] for line in shown]
        values = [v[1:-1] if len(v) > 1 and v[0] == v[-1] and v[0] in "\"'" else v
                  for v in values]
        if len(shown) != 1 or not shown[0].startswith("#") or values != [expected]:
            faults.append("door.conf: %s as %s, not \"#%s=%s\"" % (name, shown, name, expected))
        rows = re.findall(r"^\| `%s` \| ([^|]*) \|" % name, section, re.M)
        cell = "`%s`" % default if default else "none"
        if rows != [cell]:
            faults.append("README, The door: %s has %s, not one row with %s" % (name, rows, cell))
    check(not faults, "\n".join(faults))
    print("%d settings of the door, each in door.conf and the README with its default: %s" %
          (len(read), ", ".join(sorted(read))))


CASES = {"build": case_build, "install": case_install, "load": case_load}


def main():
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES) + ["settings"])
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    try:
        if args.case == "build":
            case_build(build)
        elif args.case == "settings":
            case_settings(build)
        elif INSIDE not in os.environ:
            doorlib.check_tools()
            sys.exit(in_throwaway_root(args.case, build))
        else:
            enter_throwaway_root()
            CASES[args.case](build)
            # This namespace's processes end with it: what the case left running is a fault.
            left = processes_here()
            check(not left, "processes left in the throwaway root: %s" %
                  [doorlib._cmdline(p) for p in left])
    except Failure as e:
        print("FAILED: %s" % e, file=sys.stderr)
        sys.exit(1)
    print("passed: %s" % args.case)


if __name__ == "__main__":
    main()
