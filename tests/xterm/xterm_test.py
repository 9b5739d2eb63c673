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
them. Every wait is bounded; Xvfb, xterm and the program are stopped on every way out. What the
tests of terminals on Xvfb share is in x_screens.py.
"""

import argparse
import shutil
import subprocess
import tempfile

import x_screens as xs

FONTS = {
    "truetype": ["-fa", "DejaVu Sans Mono", "-fs", "11"],
    "bitmap": ["-fn", "-xos4-terminus-medium-r-normal--16-160-72-72-c-80-iso10646-1"],
}
# What each run sends before the program: in the bitmap run the cursor hidden, autowrap off.
BEFORE = {"truetype": b"", "bitmap": b"\x1b[?25l\x1b[?7l"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("font", choices=sorted(FONTS))
    parser.add_argument("--program", required=True)
    parser.add_argument("--shot", required=True)
    args = parser.parse_args()
    xs.need("Xvfb", "xterm", "xwd", "xdotool")

    work = tempfile.mkdtemp(prefix="apply-xterm-")
    try:
        with xs.Processes(work) as processes:
            shots = xs.shot_cells(args.shot, work)
            display = xs.start_xvfb(processes)
            env = xs.terminal_environment(display)
            xterm = processes.start(
                ["xterm", "-geometry", "%dx%d+0+0" % (xs.COLUMNS, xs.ROWS), "-b", "0", "+sb", "-u8",
                 "-xrm", "XTerm*cursorBlink: false", "-xrm", "XTerm*cursorUnderLine: false"]
                + FONTS[args.font] + ["-e"]
                + xs.wrapper_command(work, args.program, before=BEFORE[args.font]),
                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            window = xs.wait_for_file(work, "window", "xterm did not start the program", xterm)["id"]

            xs.wait_for_screen(display, window, shots["menu"], "the menu", xterm)
            xs.key(env, window, "Return")
            xs.wait_for_screen(display, window, shots["form"], "the artist form", xterm)
            xs.key(env, window, "ctrl+c")
            xs.wait_for_end(xterm, "the program did not end at Ctrl+C")
            before = xs.check_ending(
                xs.wait_for_file(work, "terminal", "the wrapper wrote no record", xterm), "xterm")
            if before.count(b"$y") != len(xs.MODES):
                xs.fail("xterm did not report the modes: %r" % before)
            hidden = BEFORE[args.font] != b""
            for mode, state in ((25, 2 if hidden else 1), (7, 2 if hidden else 1), (1049, 2)):
                if b"\x1b[?%d;%d$y" % (mode, state) not in before:
                    xs.fail("mode %d was not %d before the program: %r" % (mode, state, before))
        print("ok: menu and artist form as apply-shot shows them, palette, cursor and modes as "
              "before")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
