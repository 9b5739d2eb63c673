"""What the tests of real terminals on a private Xvfb share: apply-shot's pictures, screenshots,
their cells held against each other, the wrapper that runs the program inside the terminal and
asks the terminal about itself, the title fade as the bytes a terminal recorded show it, and
bounded waits.

Every wait gives up after PATIENCE seconds (generous: CI runs many tests at once); everything a
test starts goes into its Processes, which stops it all on every way out.
"""

import collections
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
import zlib

PATIENCE = 20.0
COLUMNS, ROWS = 80, 25
# The screens the tests show, with the keys apply-shot takes to reach them.
SCREENS = (("menu", []), ("form", ["Enter"]))

# The modes the program sets, asked for by DECRQM.
MODES = (1049, 2004, 7, 25)

# Runs inside the terminal: records the window, the terminal's size and its own and the
# program's process ids (so that the test can stop them if the terminal leaves them behind),
# sends what the modes are to be before the program (--before HEX), asks the terminal for its
# palette, cursor style and modes, runs the program, asks again, and writes both answers down.
# With --card it also shows a card (the 16 palette entries as backgrounds, the cursor below
# them) before and after the program, each time until the test has looked at it (the file
# card-WHEN holds the answers, the test writes seen-WHEN). With --start-after NAME it starts the
# program only once the test has written the file NAME (a test that watches the title fade is
# ready for it).
WRAPPER = r'''
import fcntl, json, os, select, struct, subprocess, sys, termios, time, tty
out_dir, program, card = sys.argv[1], sys.argv[2], "--card" in sys.argv[3:]
before_modes = bytes.fromhex(sys.argv[sys.argv.index("--before") + 1]) if "--before" in sys.argv else b""
def write(name, value):
    with open(os.path.join(out_dir, name + ".part"), "w") as f:
        json.dump(value, f)
    os.rename(os.path.join(out_dir, name + ".part"), os.path.join(out_dir, name))
def ask():
    fd = sys.stdin.fileno()
    old = termios.tcgetattr(fd)
    tty.setraw(fd)
    try:
        q = b"".join(b"\x1b]4;%d;?\x1b\\" % n for n in range(16)) + b"\x1bP$q q\x1b\\"
        q += b"".join(b"\x1b[?%d$p" % n for n in (1049, 2004, 7, 25)) + b"\x1b[5n"
        os.write(1, q)
        got = b""
        while not got.endswith(b"\x1b[0n"):
            r, _, _ = select.select([fd], [], [], 5)
            if not r:
                break
            got += os.read(fd, 4096)
        return got
    finally:
        termios.tcsetattr(fd, termios.TCSADRAIN, old)
def wait_for(name):
    deadline = time.monotonic() + 300
    while not os.path.exists(os.path.join(out_dir, name)) and time.monotonic() < deadline:
        time.sleep(0.05)
def show_card(when, answers):
    os.write(1, b"\x1b[0m\x1b[H\x1b[2J" + b"".join(
        b"\x1b[%dm  " % (40 + n if n < 8 else 92 + n) for n in range(16)) + b"\x1b[0m\x1b[3;1H")
    write("card-" + when, answers.hex())
    wait_for("seen-" + when)
    os.write(1, b"\x1b[H\x1b[2J")
rows, columns, xpixels, ypixels = struct.unpack("4H", fcntl.ioctl(0, termios.TIOCGWINSZ, bytes(8)))
write("window", {"id": os.environ.get("WINDOWID", ""), "columns": columns, "rows": rows,
                 "xpixels": xpixels, "ypixels": ypixels, "pid": os.getpid(),
                 "command": [sys.executable, sys.argv[0]]})
os.write(1, before_modes)
before = ask()
if card:
    show_card("before", before)
if "--start-after" in sys.argv:
    wait_for(sys.argv[sys.argv.index("--start-after") + 1])
child = subprocess.Popen([program])
write("program", {"pid": child.pid, "command": [program]})
code = child.wait()
after = ask()
if card:
    show_card("after", after)
write("terminal", {"code": code, "before": before.hex(), "after": after.hex()})
'''


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def need(*tools):
    for tool in tools:
        if shutil.which(tool) is None:
            fail(tool + " is missing: run ./test.sh, which installs it")


def read_png(path):
    """RGB rows of a PNG (8-bit RGB or palette, as apply-shot writes), without a library."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail(path + " is no PNG")
    pos, idat, palette = 8, b"", None
    width = height = colour_type = 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour_type = struct.unpack(">IIBB", body[:10])
            if not ((colour_type == 2 and depth == 8) or (colour_type == 3 and depth in (1, 2, 4, 8))):
                fail("unexpected PNG format in " + path)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    raw = zlib.decompress(idat)
    bpp = 3 if colour_type == 2 else 1
    stride = width * bpp if colour_type == 2 else (width * depth + 7) // 8
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = previous[i]
            c = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        previous = line
        if colour_type == 2:
            rows.append([tuple(line[i:i + 3]) for i in range(0, stride, 3)])
        else:
            per_byte = 8 // depth
            indexes = [(line[x // per_byte] >> (8 - depth * (x % per_byte + 1))) & ((1 << depth) - 1)
                       for x in range(width)]
            rows.append([palette[v] for v in indexes])
    return width, height, rows


def read_xwd(data):
    """RGB rows of an xwd dump of a 24-bit TrueColor window."""
    header_size, version, pixmap_format, depth, width, height = struct.unpack(">6I", data[:24])
    fields = struct.unpack(">25I", data[:100])
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14], fields[15], fields[16]
    ncolors = fields[19]
    if version != 7 or pixmap_format != 2 or bits_per_pixel != 32:
        fail("unexpected xwd format")
    at = header_size + 12 * ncolors
    order = "<" if byte_order == 0 else ">"
    rows = []
    for y in range(height):
        line = data[at + y * bytes_per_line: at + y * bytes_per_line + 4 * width]
        values = struct.unpack(order + "%dI" % width, line)
        shift = lambda mask: (mask & -mask).bit_length() - 1
        rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
        rows.append([((v & red_mask) >> rs, (v & green_mask) >> gs, (v & blue_mask) >> bs)
                     for v in values])
    return width, height, rows


def cell_colours(width, height, rows, cell=None):
    """The pixels of each cell of the 80x25 grid at the picture's top left; `cell` is the size of
    a cell (width, height), by default the picture's size over the grid's."""
    cw, ch = cell or (width // COLUMNS, height // ROWS)
    if cw * COLUMNS > width or ch * ROWS > height:
        fail("a picture of %dx%d has no room for %dx%d cells of %dx%d" %
             (width, height, COLUMNS, ROWS, cw, ch))
    cells = []
    for r in range(ROWS):
        for c in range(COLUMNS):
            cells.append([rows[y][x] for y in range(r * ch, (r + 1) * ch)
                          for x in range(c * cw, (c + 1) * cw)])
    return cells


def on_segment(p, a, b, tolerance=10):
    """Whether p is a blend of a and b (the same share of b in every component)."""
    span = [b[i] - a[i] for i in range(3)]
    longest = max(range(3), key=lambda i: abs(span[i]))
    t = 0.0 if span[longest] == 0 else (p[longest] - a[longest]) / span[longest]
    if t < -0.05 or t > 1.05:
        return False
    return all(abs(p[i] - (a[i] + t * span[i])) <= tolerance for i in range(3))


def problems(shot_cells, screen_cells, tolerance=10):
    """How the screen's cells differ from apply-shot's: a cell of one colour there (a blank, a
    full block) must be that colour in every pixel, so that no seam shows, and the colour it
    shows most must be exactly that one; any other may show only its two colours and their
    blends (`tolerance` off the straight line between them)."""
    found = []
    for i, (want, pixels) in enumerate(zip(shot_cells, screen_cells)):
        colours = sorted(set(want))
        where = "cell %d,%d" % (i % COLUMNS + 1, i // COLUMNS + 1)
        if len(colours) == 1:
            # A colour near the right one (a terminal's own palette, the nearest of 256) is off.
            commonest = collections.Counter(pixels).most_common(1)[0][0]
            if commonest != colours[0]:
                found.append("%s should be %s, is %s" % (where, colours[0], commonest))
                continue
            # Anti-aliasing lets a neighbour's glyph tint the pixels along an edge a little; a
            # seam, a line of the background through a full block, is another colour.
            off = [p for p in pixels if max(abs(p[k] - colours[0][k]) for k in range(3)) > 32]
            if off:
                found.append("%s should be %s throughout, %d pixels are not (%s)" %
                             (where, colours[0], len(off), off[0]))
        else:
            fg_bg = colours[:2]
            off = [p for p in pixels if not on_segment(p, fg_bg[0], fg_bg[1], tolerance)]
            if off:
                found.append("%s should show %s and %s, shows %s" % (where, fg_bg[0], fg_bg[1], off[0]))
    return found


def shot_cells(shot, work):
    """apply-shot's pictures of SCREENS, as the colours of each cell."""
    cells = {}
    for name, keys in SCREENS:
        path = os.path.join(work, name + ".png")
        subprocess.run([shot, path] + keys, check=True, timeout=60)
        cells[name] = cell_colours(*read_png(path))
    return cells


class Processes:
    """What a test started, stopped in reverse order on every way out (SIGTERM, then SIGKILL),
    and after them whatever the wrapper in `work` started and recorded, should it be left."""

    def __init__(self, work):
        self.work = work
        self.started = []

    def start(self, command, **kwargs):
        process = subprocess.Popen(command, **kwargs)
        self.started.append(process)
        return process

    def __enter__(self):
        # SIGTERM and SIGHUP (a timeout, a closed session) end the test through __exit__ too.
        for sig in (signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, lambda number, frame: fail("stopped by signal %d" % number))
        return self

    def __exit__(self, *exc):
        for process in reversed(self.started):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        for name in ("program", "window"):
            try:
                with open(os.path.join(self.work, name)) as f:
                    record = json.load(f)
                stop_left_behind(record["pid"], record["command"])
            except (OSError, ValueError, KeyError):
                pass
        return False


def stop_left_behind(pid, command):
    """Stops the process `pid` if it still runs `command` (the wrapper or the program, whose
    command lines name this test's own files): SIGTERM, then SIGKILL."""
    def running():
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                if not {c.encode() for c in command} <= set(f.read().split(b"\0")):
                    return False
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False
    for sig in (signal.SIGTERM, signal.SIGKILL):
        if not running():
            return
        try:
            os.kill(pid, sig)
        except OSError:
            return
        deadline = time.monotonic() + 5
        while running() and time.monotonic() < deadline:
            time.sleep(0.05)


def start_xvfb(processes):
    """A private Xvfb (its own display number, no TCP); its display name."""
    read_fd, write_fd = os.pipe()
    processes.start(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24",
                     "-nolisten", "tcp"], pass_fds=[write_fd],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    ready = b""
    deadline = time.monotonic() + PATIENCE
    while not ready.endswith(b"\n") and time.monotonic() < deadline:
        chunk = os.read(read_fd, 16)
        if not chunk:
            break
        ready += chunk
    os.close(read_fd)
    if not ready.strip():
        fail("Xvfb did not start")
    return ":" + ready.decode().strip()


def terminal_environment(display):
    """The environment of a terminal on `display`: a UTF-8 locale whatever the machine's, and
    nothing that says the program runs inside a multiplexer or what colours the outer terminal
    had."""
    env = dict(os.environ, DISPLAY=display, LC_ALL="C.UTF-8")
    for name in ("COLORTERM", "TMUX", "STY", "WINDOWID"):
        env.pop(name, None)
    return env


def wrapper_command(work, program, card=False, before=b"", start_after=None):
    """The command the terminal runs: the wrapper around the program, which first sends
    `before` (modes as another program may leave them) and, given `start_after`, waits for the
    test to write that file before it starts the program."""
    wrapper = os.path.join(work, "wrapper.py")
    with open(wrapper, "w") as f:
        f.write(WRAPPER)
    return ([sys.executable, wrapper, work, os.path.abspath(program)] +
            (["--card"] if card else []) + (["--before", before.hex()] if before else []) +
            (["--start-after", start_after] if start_after else []))


def wait_for_file(work, name, what, terminal):
    """The JSON the wrapper wrote to `name`, once it is there; fails if the terminal ended."""
    path = os.path.join(work, name)
    deadline = time.monotonic() + PATIENCE
    while not os.path.exists(path):
        if time.monotonic() > deadline or terminal.poll() is not None:
            fail(what)
        time.sleep(0.05)
    with open(path) as f:
        return json.load(f)


def screenshot(display, window):
    """The window as xwd dumps it, or None while it cannot be dumped."""
    dump = subprocess.run(["xwd", "-display", display, "-id", window, "-silent", "-nobdrs"],
                          capture_output=True, timeout=30)
    return dump.stdout if dump.returncode == 0 else None


def wait_for_screen(display, window, shot, what, terminal, cell=None, tolerance=10):
    """Screenshots until the window shows apply-shot's cells `shot`; fails with what differs,
    or at once if the terminal ends.
    A screenshot is looked at closely only once the next one repeats it (or every few seconds
    if none does): while a fade runs, the test takes little of the machine from the terminal
    and the program."""
    deadline = time.monotonic() + PATIENCE
    last, previous, looked = ["no screenshot"], None, time.monotonic()
    while True:
        if terminal.poll() is not None:
            fail(what + ": the terminal ended (exit code %d)" % terminal.returncode)
        dump = screenshot(display, window)
        now = time.monotonic()
        if dump and (dump == previous or now - looked > 3 or now > deadline):
            looked = now
            width, height, rows = read_xwd(dump)
            if cell is None and (width % COLUMNS or height % ROWS):
                fail("the window is %dx%d, not a whole number of cells" % (width, height))
            last = problems(shot, cell_colours(width, height, rows, cell), tolerance)
            if not last:
                return
        if now > deadline:
            fail(what + ": " + "; ".join(last[:5]) + (" (%d cells)" % len(last)))
        previous = dump
        time.sleep(0.2)


def key(env, window, name):
    """Types the key `name` (xdotool's name) into the window, focused first."""
    subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, timeout=10)
    subprocess.run(["xdotool", "key", name], env=env, check=True, timeout=10)


def wait_for_end(terminal, what):
    try:
        terminal.wait(timeout=PATIENCE)
    except subprocess.TimeoutExpired:
        fail(what)


def check_ending(result, terminal_name, cursor_style=True):
    """The wrapper's record after Ctrl+C: exit code 255, and the terminal's answers about its
    palette (and, where it answers that, its cursor style) the same after the program as before.
    Returns the answers."""
    code, before, after = result["code"], bytes.fromhex(result["before"]), bytes.fromhex(
        result["after"])
    if code != 255:
        fail("exit code %d after Ctrl+C" % code)
    if before.count(b"\x1b]4;") != 16 or (cursor_style and b"$r" not in before):
        fail("%s did not report its palette%s: %r" %
             (terminal_name, " and cursor style" if cursor_style else "", before))
    if before != after:
        fail("the terminal is not as it was: before %r, after %r" % (before, after))
    return before


# OSC 4, which sets a palette entry (or, with "?", asks for it and is answered in kind).
OSC4 = re.compile(rb"\x1b\]4;([^\x07\x1b]*)(?:\x07|\x1b\\)")
# An SGR with a colour of its own (24-bit or one of 256), not a palette index.
DIRECT_COLOUR = re.compile(rb"\x1b\[[0-9;:]*[34]8[;:][25][0-9;:]*m")
# A question whether the terminal has 24-bit colour: an SGR set, read back (DECRQSS) and reset at
# once, before anything is drawn in it.
COLOUR_QUESTION = re.compile(rb"\x1b\[[0-9;:]*m\x1bP\$qm\x1b\\\x1b\[0?m")
# The title's light blue: the palette entry, its colour at the end of the fade in, and how many
# colours the entry goes through from black to there (one for each value of the DAC's six bits).
TITLE_ENTRY, TITLE_COLOUR, FADE_LEVELS = 12, (85, 85, 255), 64


def palette_settings(data):
    """(entry, colour) for each palette entry that OSC 4 in `data` sets or reports, in order."""
    found = []
    for body in OSC4.findall(data):
        parts = body.split(b";")
        for n, colour in zip(parts[0::2], parts[1::2]):
            m = re.fullmatch(rb"rgb:([0-9a-fA-F]{1,4})/([0-9a-fA-F]{1,4})/([0-9a-fA-F]{1,4})",
                             colour)
            if n.isdigit() and m:
                found.append((int(n), tuple(round(int(v, 16) * 255 / (16 ** len(v) - 1))
                                            for v in m.groups())))
    return found


def check_palette_fade(received, terminal_name):
    """The bytes a terminal recorded, held to palette mode: nothing drawn in colours of the
    program's own (24-bit or the 256), and the title's entry loaded with every level of the fade
    in, and with the terminal's own colour again at the end (FADE_LEVELS + 1 colours at least).
    Returns the colours of the title's entry up to the end of the fade in, in order, each once."""
    direct = DIRECT_COLOUR.findall(COLOUR_QUESTION.sub(b"", received))
    if direct:
        fail("the program drew in colours of its own in %s, not the palette's: %r" %
             (terminal_name, direct[:3]))
    settings = [colour for n, colour in palette_settings(received) if n == TITLE_ENTRY]
    if len(set(settings)) < FADE_LEVELS + 1:
        fail("entry %d went through %d colours in %s, not the fade's %d and its own: %s" %
             (TITLE_ENTRY, len(set(settings)), terminal_name, FADE_LEVELS, sorted(set(settings))))
    if TITLE_COLOUR not in settings:
        fail("entry %d never became %s in %s" % (TITLE_ENTRY, TITLE_COLOUR, terminal_name))
    fade = []
    for colour in settings[:settings.index(TITLE_COLOUR) + 1]:
        if colour not in fade:
            fade.append(colour)
    return fade


def read_record(path, terminal_name):
    """The bytes the terminal recorded in `path`."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        fail(terminal_name + " recorded no bytes in " + path)
