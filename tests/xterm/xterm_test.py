#!/usr/bin/env python3
"""The program in Debian's xterm on a private Xvfb, seen by screenshot.

    xterm_test.py FONT --program APPLY --shot APPLY_SHOT

FONT is "truetype" (DejaVu Sans Mono, anti-aliased) or "bitmap" (Terminus). The test shows the
menu and the artist form and holds every cell of xterm's window against apply-shot's picture of
the same screen: a cell that is one colour there (a blank, a full block) must be that colour in
every pixel (within the tint a neighbour's anti-aliased edge gives), so that no seam shows; any other cell may show only its two colours and
their blends. A wrapper inside xterm asks the terminal for its palette, cursor style and the
modes the program sets (DECRQM) before and after the program: they must be the same. In the
bitmap run the cursor is hidden and autowrap off before the program, as another program may leave
them. Every wait is bounded; Xvfb, xterm and the program are stopped on every way out.
"""

import argparse
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

PATIENCE = 20.0
COLUMNS, ROWS = 80, 25
FONTS = {
    "truetype": ["-fa", "DejaVu Sans Mono", "-fs", "11"],
    "bitmap": ["-fn", "-xos4-terminus-medium-r-normal--16-160-72-72-c-80-iso10646-1"],
}

# The modes the program sets, asked for by DECRQM.
MODES = (1049, 2004, 7, 25)
# What the bitmap run sends before the program: the cursor hidden, autowrap off.
BEFORE = {"truetype": b"", "bitmap": b"\x1b[?25l\x1b[?7l"}

# Runs inside xterm: records the window, sends what the modes are to be before the program, asks
# the terminal for its palette, cursor style and modes, runs the program, asks again, and writes
# both answers down.
WRAPPER = r'''
import os, select, subprocess, sys, termios, tty
out_dir, program, before_modes = sys.argv[1], sys.argv[2], bytes.fromhex(sys.argv[3])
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
with open(os.path.join(out_dir, "window"), "w") as f:
    f.write(os.environ.get("WINDOWID", ""))
os.write(1, before_modes)
before = ask()
code = subprocess.call([program])
after = ask()
with open(os.path.join(out_dir, "terminal"), "wb") as f:
    f.write(b"%d\n" % code + before.hex().encode() + b"\n" + after.hex().encode() + b"\n")
'''


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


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


def cell_colours(width, height, rows):
    cw, ch = width // COLUMNS, height // ROWS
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


def problems(shot_cells, screen_cells):
    found = []
    for i, (want, pixels) in enumerate(zip(shot_cells, screen_cells)):
        colours = sorted(set(want))
        where = "cell %d,%d" % (i % COLUMNS + 1, i // COLUMNS + 1)
        if len(colours) == 1:
            # Anti-aliasing lets a neighbour's glyph tint the pixels along an edge a little; a
            # seam, a line of the background through a full block, is another colour.
            off = [p for p in pixels if max(abs(p[k] - colours[0][k]) for k in range(3)) > 32]
            if off:
                found.append("%s should be %s throughout, %d pixels are not (%s)" %
                             (where, colours[0], len(off), off[0]))
        else:
            fg_bg = colours[:2]
            off = [p for p in pixels if not on_segment(p, fg_bg[0], fg_bg[1])]
            if off:
                found.append("%s should show %s and %s, shows %s" % (where, fg_bg[0], fg_bg[1], off[0]))
    return found


def wait_for_screen(display, window, shot_cells, what):
    deadline = time.monotonic() + PATIENCE
    last = ["no screenshot"]
    while time.monotonic() < deadline:
        dump = subprocess.run(["xwd", "-display", display, "-id", window, "-silent", "-nobdrs"],
                              capture_output=True, timeout=10)
        if dump.returncode == 0:
            width, height, rows = read_xwd(dump.stdout)
            if width % COLUMNS or height % ROWS:
                fail("xterm's window is %dx%d, not a whole number of cells" % (width, height))
            last = problems(shot_cells, cell_colours(width, height, rows))
            if not last:
                return
        time.sleep(0.2)
    fail(what + ": " + "; ".join(last[:5]) + (" (%d cells)" % len(last)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("font", choices=sorted(FONTS))
    parser.add_argument("--program", required=True)
    parser.add_argument("--shot", required=True)
    args = parser.parse_args()
    for tool in ("Xvfb", "xterm", "xwd", "xdotool"):
        if shutil.which(tool) is None:
            fail(tool + " is missing: run ./test.sh, which installs it")

    work = tempfile.mkdtemp(prefix="apply-xterm-")
    started = []
    try:
        for name, keys in (("menu", []), ("form", ["Enter"])):
            subprocess.run([args.shot, os.path.join(work, name + ".png")] + keys, check=True,
                           timeout=60)
        shots = {}
        for name in ("menu", "form"):
            shots[name] = cell_colours(*read_png(os.path.join(work, name + ".png")))

        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                                 "1600x1000x24", "-nolisten", "tcp"], pass_fds=[write_fd],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started.append(xvfb)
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
        display = ":" + ready.decode().strip()

        wrapper = os.path.join(work, "wrapper.py")
        open(wrapper, "w").write(WRAPPER)
        env = dict(os.environ, DISPLAY=display, LC_ALL="C.UTF-8")
        for name in ("COLORTERM", "TMUX", "STY"):
            env.pop(name, None)
        xterm = subprocess.Popen(
            ["xterm", "-geometry", "%dx%d+0+0" % (COLUMNS, ROWS), "-b", "0", "+sb", "-u8",
             "-xrm", "XTerm*cursorBlink: false", "-xrm", "XTerm*cursorUnderLine: false"]
            + FONTS[args.font]
            + ["-e", sys.executable, wrapper, work, args.program, BEFORE[args.font].hex()],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started.append(xterm)
        window_file = os.path.join(work, "window")
        deadline = time.monotonic() + PATIENCE
        while not (os.path.exists(window_file) and open(window_file).read()):
            if time.monotonic() > deadline:
                fail("xterm did not start the program")
            time.sleep(0.05)
        window = open(window_file).read().strip()

        def key(name):
            subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, timeout=10)
            subprocess.run(["xdotool", "key", name], env=env, check=True, timeout=10)

        wait_for_screen(display, window, shots["menu"], "the menu")
        key("Return")
        wait_for_screen(display, window, shots["form"], "the artist form")
        key("ctrl+c")
        try:
            xterm.wait(timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            fail("the program did not end at Ctrl+C")
        lines = open(os.path.join(work, "terminal"), "rb").read().split(b"\n")
        code, before, after = int(lines[0]), bytes.fromhex(lines[1].decode()), bytes.fromhex(
            lines[2].decode())
        if code != 255:
            fail("exit code %d after Ctrl+C" % code)
        if before.count(b"\x1b]4;") != 16 or b"$r" not in before:
            fail("xterm did not report its palette and cursor style: %r" % before)
        if before.count(b"$y") != len(MODES):
            fail("xterm did not report the modes: %r" % before)
        hidden = BEFORE[args.font] != b""
        for mode, state in ((25, 2 if hidden else 1), (7, 2 if hidden else 1), (1049, 2)):
            if b"\x1b[?%d;%d$y" % (mode, state) not in before:
                fail("mode %d was not %d before the program: %r" % (mode, state, before))
        if before != after:
            fail("the terminal is not as it was: before %r, after %r" % (before, after))
        print("ok: menu and artist form as apply-shot shows them, palette, cursor and modes as "
              "before")
    finally:
        for process in reversed(started):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
