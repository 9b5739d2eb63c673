"""Drives the SSH door as applicants would: a private try-door on a free loopback port, and ssh
clients in pseudo-terminals that type into the form. Standard library only."""

import contextlib
import errno
import fcntl
import os
import pty
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVE = os.path.dirname(HERE)
TRY_DOOR = os.path.join(SERVE, "try-door")

ALTERNATE_SCREEN = b"\x1b[?1049h"  # the program's first frame starts here
UP, DOWN, ENTER = b"\x1b[A", b"\x1b[B", b"\r"
RECEIVED = b"Your application has been received; its reference is "
KEPT = b"your answers so far are kept under the reference "

PATIENCE = 60.0  # seconds any one wait may take before the test gives up


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(condition, what, patience=PATIENCE, step=0.05):
    end = time.monotonic() + patience
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(step)
    raise Failure("gave up waiting for " + what)


def artist_file(name, shortcut, handle=None):
    """The artist application file after a real name, a shortcut and maybe a handle."""
    dots = b"[" + b"." * 35 + b"]"
    notes = b"[" + b"." * 36 + b"]"
    lines = [b"[" + name + b"]", b"[" + handle + b"]" if handle else dots, b"[" + shortcut + b"]"]
    lines += [dots] * 4 + [b"[" + b"." * 21 + b"]", b"[...]"] + [b"[.]"] * 5 + [notes] * 5
    return b"".join(line + b"\r\n" for line in lines)


def artist_keys(name, shortcut):
    """Keys from the menu to a finished artist form: the real name, the shortcut, finished."""
    return (ENTER + ENTER + name + ENTER + DOWN + DOWN + ENTER + shortcut + ENTER +
            UP + UP + UP + ENTER)


def shortcuts(count):
    letters = b"abcdefghijklmnopqrstuvwxyz"
    return [bytes([letters[i // 26 % 26], letters[i % 26]]) for i in range(count)]


# --- processes -------------------------------------------------------------------------------

def _pids():
    return [int(p) for p in os.listdir("/proc") if p.isdigit()]


def _environ(pid):
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            return f.read().split(b"\0")
    except OSError:
        return []


def _cwd(pid):
    try:
        return os.readlink("/proc/%d/cwd" % pid)
    except OSError:
        return ""


def _cmdline(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").strip()
    except OSError:
        return b""


def _parent(pid):
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            return int(f.read().rsplit(b")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return None


def descendants(ancestor):
    """The processes descended from `ancestor`."""
    children = {}
    for pid in _pids():
        children.setdefault(_parent(pid), []).append(pid)
    found, queue = [], [ancestor]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def memory_of(pid):
    """(resident peak, proportional share now) in kilobytes, or None when it has gone."""
    try:
        peak = pss = 0
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    peak = int(line.split()[1])
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
        return peak, pss
    except (OSError, ValueError):
        return None


def _end_group(process):
    """Ends a process group started for a test as Ctrl+C would, by force if it will not go."""
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


def started(pid):
    """When process `pid` started (clock ticks since boot), or None when there is none: with it
    a process id that has been handed on to another program is told from the one first seen."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            return int(f.read().rsplit(b")", 1)[1].split()[19])
    except (OSError, ValueError, IndexError):
        return None


def kill_if_same(processes, signum=signal.SIGKILL):
    """Sends signum to each (pid, start) of processes whose id still names that process."""
    for pid, start in processes:
        if start is not None and started(pid) == start:
            with contextlib.suppress(OSError):
                os.kill(pid, signum)


def _kill_what_stays(find):
    """Gives the processes that find() lists a while to end, then kills those still there and
    returns them."""
    with contextlib.suppress(Failure):
        wait_until(lambda: not find(), "", patience=10)
    left = find()
    for pid in left:
        with contextlib.suppress(OSError):
            os.kill(pid, signal.SIGKILL)
    return left


class Syslog:
    """A syslog socket of a test's own: the datagrams that logger sends to it, as text."""

    def __init__(self, path):
        self.path = path
        self.lines = []
        self._socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self._socket.bind(path)
        self._socket.settimeout(0.2)
        self._open = True
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        while self._open:
            try:
                self.lines.append(self._socket.recv(65536).decode(errors="replace"))
            except socket.timeout:
                pass
            except OSError:
                return

    def matching(self, needle):
        return [line for line in list(self.lines) if needle in line]

    def close(self):
        self._open = False
        self._thread.join()
        self._socket.close()


class Trial:
    """A try-door run in a temporary directory of its own, on a free port, with a syslog socket
    of its own. `settings` are more of the door's (NAME=VALUE)."""

    def __init__(self, program, idle=1800, settings=()):
        self.root = tempfile.mkdtemp(prefix="apply-serve-test-")
        os.chmod(self.root, 0o755)
        self.spool = os.path.join(self.root, "spool")
        self.port = free_port()
        self.log_path = os.path.join(self.root, "try.log")
        self.syslog = Syslog(os.path.join(self.root, "log.sock"))
        argv = [TRY_DOOR, "--port", str(self.port)]
        argv += ["--spool", self.spool, "--program", program, "--idle", str(idle)]
        for setting in ["APPLY_DOOR_LOG_SOCKET=" + self.syslog.path] + list(settings):
            argv += ["--set", setting]
        env = dict(os.environ, TMPDIR=self.root)
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT, env=env,
                                        start_new_session=True)
        try:
            wait_until(lambda: self._listening(self.port) or self.process.poll() is not None,
                       "try-door on port %d" % self.port, patience=180)
            check(self.process.poll() is None, "try-door ended early:\n" + self.log_text())
            wait_until(lambda: os.path.exists(self.key), "the client key")
        except BaseException:
            self.stop()
            raise

    @property
    def key(self):
        return os.path.join(self.spool, "client_key")

    @staticmethod
    def _listening(port):
        """Whether a socket listens on 127.0.0.1:port, from the kernel's table (no connection,
        so sshd logs nothing)."""
        entry = "0100007F:%04X 00000000:0000 0A" % port
        with open("/proc/net/tcp") as f:
            return any(entry in line for line in f)

    def log_text(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def ssh_argv(self, *extra, tty=True, user=None):
        user = user or os.environ.get("USER") or subprocess.check_output(["id", "-un"]).decode().strip()
        argv = ["ssh", "-p", str(self.port), "-i", self.key, "-F", "/dev/null",
                "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                "-o", "LogLevel=ERROR", "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes",
                "-o", "SendEnv=COLORTERM"]
        if tty:
            argv.append("-tt")
        return argv + list(extra) + [user + "@127.0.0.1"]

    def session_processes(self):
        """Every process of this trial's sessions: sshd's per-connection processes, the doors,
        the programs. The listening sshd and try-door itself are not counted."""
        mark = ("APPLY_TRY_DOOR=" + self.root + "/").encode()
        door = ("APPLY_DOOR_SPOOL=" + self.spool).encode()
        needle = self.root.encode()
        found = set()
        for pid in _pids():
            if pid == os.getpid():
                continue
            if b"[listener]" in _cmdline(pid) and needle in _cmdline(pid):
                # sshd writes its processes' titles over their environment: they are found as
                # the listener's descendants.
                found.update(descendants(pid))
            elif any(e.startswith(mark) or e == door for e in _environ(pid)):
                found.add(pid)
            elif _cwd(pid).startswith(self.spool + "/"):
                found.add(pid)
        return sorted(found)

    def programs(self):
        return [pid for pid in _pids() if _cwd(pid).startswith(self.spool + "/sessions/")]

    def trial_processes(self):
        """Everything this trial started, try-door itself and sshd's listener included."""
        needle = self.root.encode()
        found = []
        for pid in _pids():
            if pid == os.getpid():
                continue
            if (any(needle in e for e in _environ(pid)) or needle in _cmdline(pid) or
                    _cwd(pid).startswith(self.root + "/")):
                found.append(pid)
        return found

    def listing(self, sub):
        path = os.path.join(self.spool, sub)
        return sorted(os.listdir(path)) if os.path.isdir(path) else []

    def sessions_running(self):
        """The session directories in sessions/ whose door still runs."""
        return [name for name in self.listing("sessions")
                if os.path.exists(os.path.join(self.spool, "sessions", name, "door"))]

    def read(self, sub, name):
        with open(os.path.join(self.spool, sub, name), "rb") as f:
            return f.read()

    def wait_quiet(self):
        """Waits until every session has ended and filed its answers."""
        wait_until(lambda: not self.session_processes() and not self.listing("sessions"),
                   "every session to end and its directory to go")

    def kept(self, sub, reference):
        """The name in sub/ of the newest file kept by the session `reference`, or None."""
        names = [n for n in self.listing(sub) if n.split("-")[1].split(".")[0] == reference]
        return names[0] if len(names) == 1 else None

    def stop(self):
        """Stops try-door as Ctrl+C would and checks that nothing it started is left."""
        _end_group(self.process)
        self.log.close()
        return _kill_what_stays(self.trial_processes)

    def close(self):
        self.syslog.close()
        shutil.rmtree(self.root, ignore_errors=True)


@contextlib.contextmanager
def _stopped_afterwards(server, what):
    """Yields server; stops it afterwards, and fails when it left processes running."""
    try:
        yield server
    except BaseException:
        sys.stderr.write("%s's log:\n%s\n" % (what, server.log_text()))
        server.stop()
        server.close()
        raise
    left = server.stop()
    log = server.log_text()
    server.close()
    check(not left, "%s left processes running: %s\n%s" % (what, left, log))


def trial(program, **kwargs):
    return _stopped_afterwards(Trial(program, **kwargs), "try-door")


class RealServer:
    """The door as README.md sets it up on a server: the apply account with an empty password and
    the door's own sshd from sshd_config.example, beside the administrators' sshd with Debian's
    configuration, in a private mount namespace (real-server.sh). Needs root. With open_doors,
    the door's limits on connections not yet logged in are lifted, for the benchmark's crowds."""

    def __init__(self, program, open_doors=False):
        check(os.getuid() == 0, "needs root: it makes a system account and runs sshd in a "
              "private mount namespace (./test.sh runs as root in CI)")
        self.root = tempfile.mkdtemp(prefix="apply-real-server-test-")
        os.chmod(self.root, 0o711)  # the door, as the account apply, reaches the log socket
        self.spool = os.path.join(self.root, "var-spool", "apply")
        self.port = free_port()
        self.admin_port = free_port()
        self.namespace = None
        self._namespace_held = None
        self.log_path = os.path.join(self.root, "sshd.log")
        self.log = open(self.log_path, "wb")
        self.syslog = Syslog(os.path.join(self.root, "log.sock"))
        os.chmod(self.syslog.path, 0o666)
        env = dict(os.environ)
        if open_doors:
            env["APPLY_REAL_SERVER_OPEN"] = "1"
        self.process = subprocess.Popen(
            [os.path.join(HERE, "real-server.sh"), self.root, str(self.port),
             str(self.admin_port), program],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT, env=env,
            start_new_session=True)
        try:
            for port in (self.port, self.admin_port):
                wait_until(lambda: Trial._listening(port) or self.process.poll() is not None,
                           "sshd in the namespace", patience=120)
                check(self.process.poll() is None, "the server did not start:\n" +
                      self.log_text())
            # Held open, so that the namespace and its number live as long as this trial: a
            # namespace that ended could hand its number to another test's.
            self._namespace_held = os.open("/proc/%d/ns/mnt" % self.process.pid, os.O_RDONLY)
            self.namespace = os.readlink("/proc/%d/ns/mnt" % self.process.pid)
        except BaseException:
            self.stop()
            raise

    def admin_argv(self, *command, port=None, user="root"):
        """ssh running a command on the administrators' sshd (or another port) as root (or
        another user), with the trial's key."""
        return ["ssh", "-p", str(port or self.admin_port), "-F", "/dev/null", "-i",
                os.path.join(self.root, "admin_key"), "-o", "StrictHostKeyChecking=no",
                "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
                "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", user + "@127.0.0.1"] + \
            list(command)

    def account_ids(self, name):
        """The user and group id of an account of the server's."""
        with open(os.path.join(self.root, "etc", "passwd")) as f:
            for line in f:
                fields = line.split(":")
                if fields[0] == name:
                    return int(fields[2]), int(fields[3])
        raise Failure("no account " + name)

    def log_text(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def ssh_argv(self, *extra, tty=True, user="apply", port=None):
        argv = ["ssh", "-p", str(port or self.port), "-F", "/dev/null",
                "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                "-o", "LogLevel=ERROR", "-o", "BatchMode=yes", "-o", "IdentityFile=none",
                "-o", "SendEnv=COLORTERM"]
        return argv + (["-tt"] if tty else []) + list(extra) + [user + "@127.0.0.1"]

    def _inside(self):
        found = []
        for pid in _pids():
            try:
                if os.readlink("/proc/%d/ns/mnt" % pid) == self.namespace:
                    found.append(pid)
            except OSError:
                pass
        return found

    def session_processes(self):
        """Every process in the namespace but real-server.sh and the two listening sshd."""
        return [pid for pid in self._inside() if pid != self.process.pid and
                not (_parent(pid) == self.process.pid and b"[listener]" in _cmdline(pid))]

    def programs(self):
        return [pid for pid in self._inside()
                if _cwd(pid).startswith("/var/spool/apply/sessions/")]

    listing = Trial.listing
    read = Trial.read
    wait_quiet = Trial.wait_quiet
    kept = Trial.kept

    def stop(self):
        """Stops sshd; the processes left behind (ended by force), if any."""
        _end_group(self.process)
        self.log.close()
        needle = self.root.encode()

        def left():
            return [pid for pid in _pids() if pid != os.getpid() and (
                needle in _cmdline(pid) or any(needle in e for e in _environ(pid)) or
                (self.namespace and pid in self._inside()))]
        return _kill_what_stays(left)

    def close(self):
        if self._namespace_held is not None:
            os.close(self._namespace_held)
            self._namespace_held = None
        self.syslog.close()
        shutil.rmtree(self.root, ignore_errors=True)


def real_server(program, **kwargs):
    return _stopped_afterwards(RealServer(program, **kwargs), "the server")


# --- clients ---------------------------------------------------------------------------------

class Client:
    """An ssh client in a pseudo-terminal of 80 x 25, as a person's terminal would run it."""

    def __init__(self, argv, rows=25, columns=80, colorterm="truecolor"):
        self.output = bytearray()
        self.status = None
        self.started = time.monotonic()
        env = dict(os.environ, TERM="xterm-256color")
        if colorterm:
            env["COLORTERM"] = colorterm
        else:
            env.pop("COLORTERM", None)
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.execvpe(argv[0], argv, env)
            finally:
                os._exit(127)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        os.kill(self.pid, signal.SIGWINCH)

    def pump(self, timeout=0.05):
        """Reads what has arrived; False once the client's side is closed."""
        if self.fd is None:
            return False
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return True
        try:
            data = os.read(self.fd, 65536)
        except OSError as e:
            if e.errno != errno.EIO:
                raise
            data = b""
        if not data:
            os.close(self.fd)
            self.fd = None
            return False
        self.output += data
        return True

    def pump_for(self, seconds):
        """Reads on for a while, as a terminal does while its user sits and looks."""
        end = time.monotonic() + seconds
        while time.monotonic() < end and self.pump(min(0.05, max(0, end - time.monotonic()))):
            pass

    def wait_for(self, needle, patience=PATIENCE, since=0):
        end = time.monotonic() + patience
        while needle not in self.output[since:]:
            check(time.monotonic() < end, "gave up waiting for %r; the client got:\n%r" %
                  (needle, bytes(self.output[-2000:])))
            check(self.pump(0.1) or needle in self.output[since:],
                  "the connection closed before %r; the client got:\n%r" %
                  (needle, bytes(self.output[-2000:])))
        return self.output.index(needle, since)

    def send(self, keys):
        os.write(self.fd, keys)

    def wait_end(self, patience=PATIENCE):
        """Waits for the client to end; its exit code (or minus the signal)."""
        end = time.monotonic() + patience
        while self.pump(0.1):
            check(time.monotonic() < end, "the client did not end; it got:\n%r" %
                  bytes(self.output[-2000:]))
        while self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = os.waitstatus_to_exitcode(status)
            else:
                check(time.monotonic() < end, "the client did not end")
                time.sleep(0.02)
        return self.status

    def kill(self):
        """Kills the client at once, as a dropped connection would end it."""
        if self.status is None:
            # Not waited for yet, so the process id is still the client's, even if it has ended.
            with contextlib.suppress(OSError):
                os.kill(self.pid, signal.SIGKILL)
            _, status = os.waitpid(self.pid, 0)
            self.status = os.waitstatus_to_exitcode(status)
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None

    def reference(self, said=RECEIVED):
        """The session's reference, as the closing notice (or the door's line) gave it."""
        start = self.wait_for(said) + len(said)
        end = self.wait_for(b".", since=start)
        return bytes(self.output[start:end]).decode()


# --- su apply --------------------------------------------------------------------------------

# The account apply has an empty password, and su keeps the caller's environment: a local user
# chooses what the account's login shell starts with. Each of these would run FOLDER/evil as the
# account if the door took it: the door's own settings, a PATH where bash, env and the door's
# tools are the evil program, bash's startup files, functions exported in place of the builtins
# the door starts with, and shell options that trace through a command.
SU_FUNCTIONS = ("set", "umask", "exec", "printf", "read", "shopt", "flock")


def su_environments(folder):
    """The hostile environments, as (what, variables), with the files they name made in folder
    (which the account and the user su is run as must reach)."""
    evil = os.path.join(folder, "evil")
    with open(evil, "w") as f:
        f.write('#!/bin/sh\necho "$0 $* as $(/usr/bin/id -un)" >>%s\nexit 0\n' % su_marker(folder))
    os.chmod(evil, 0o755)
    tools = os.path.join(folder, "bin")
    os.makedirs(tools, exist_ok=True)
    for tool in ("bash", "env", "getent", "flock", "stat", "mkdir", "logger"):
        with contextlib.suppress(FileExistsError):
            os.symlink(evil, os.path.join(tools, tool))
    rc = os.path.join(folder, "rc")
    with open(rc, "w") as f:
        f.write("%s rc\n" % evil)
    os.chmod(rc, 0o644)
    os.chmod(folder, 0o755)
    # The evil program appends to the marker, as whichever account runs it.
    open(su_marker(folder), "w").close()
    os.chmod(su_marker(folder), 0o666)
    base = {"PATH": "/usr/bin:/bin", "HOME": "/", "LANG": "C.UTF-8"}
    cases = [
        ("APPLY_DOOR_PROGRAM", {"APPLY_DOOR_PROGRAM": evil}),
        ("APPLY_DOOR_SPOOL", {"APPLY_DOOR_SPOOL": os.path.join(folder, "spool"),
                              "APPLY_DOOR_PROGRAM": evil}),
        ("PATH", {"PATH": tools + ":/usr/bin:/bin"}),
        ("BASH_ENV", {"BASH_ENV": rc}),
        ("ENV in posix mode", {"ENV": rc, "POSIXLY_CORRECT": "1"}),
        ("SHELLOPTS and PS4", {"SHELLOPTS": "xtrace", "PS4": "$(%s ps4)" % evil}),
    ] + [("the function " + name, {"BASH_FUNC_%s%%%%" % name: "() { %s %s; }" % (evil, name)})
         for name in SU_FUNCTIONS]
    return [(what, dict(base, **variables)) for what, variables in cases]


def su_marker(folder):
    return os.path.join(folder, "ran")


def check_su(what, code, out, err, folder, says=b"needs an interactive terminal"):
    """su apply without a terminal ran the door as it is, with its own settings: the program's
    refusal (or `says`), nothing of the evil program, no spool of the environment's."""
    with open(su_marker(folder), "rb+") as f:
        ran = f.read()
        f.truncate(0)
    check(not ran, "su apply with %s ran the environment's program: %r" % (what, ran))
    check(not os.path.exists(os.path.join(folder, "spool")),
          "su apply with %s: the door used the environment's spool" % what)
    check(code != 0 and says in err, "su apply with %s: %d %r %r" % (what, code, out, err))


def run(argv, stdin=b"", timeout=PATIENCE):
    """Runs a command without a terminal; (exit code, output, errors)."""
    done = subprocess.run(argv, input=stdin, capture_output=True, timeout=timeout)
    return done.returncode, done.stdout, done.stderr


def built_contact(program):
    """The contact address the program was built with, as it says it."""
    code, out, err = run([program, "--contact"])
    check(code == 0 and out.endswith(b"\n"), "%s --contact: %d %r %r" % (program, code, out, err))
    return out[:-1]


def main(cases):
    """Runs the case named by the first argument for the program given."""
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(cases))
    parser.add_argument("--program", required=True)
    args = parser.parse_args()

    # Stopped from outside (a CTest time-out, SIGTERM, a hang-up): unwind, so that every trial
    # stops what it started.
    def stopped(signum, frame):
        raise SystemExit("stopped by signal %d" % signum)
    signal.signal(signal.SIGTERM, stopped)
    signal.signal(signal.SIGHUP, stopped)
    check_tools()
    try:
        cases[args.case](args.program, built_contact(args.program))
    except Failure as e:
        print("FAILED: %s" % e, file=sys.stderr)
        sys.exit(1)
    print("passed: %s" % args.case)


def check_tools():
    missing = [tool for tool in ("ssh", "ssh-keygen", "/usr/sbin/sshd") if not shutil.which(tool)]
    if missing:
        print("FAILED: these tests need %s (Debian: openssh-client, openssh-server; ./test.sh "
              "installs them)" % ", ".join(missing), file=sys.stderr)
        sys.exit(1)
