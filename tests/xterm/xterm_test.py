#!/usr/bin/env python3
"""The program in Debian's xterm on a private Xvfb, seen by screenshot.

    xterm_test.py FONT --program APPLY --shot APPLY_SHOT

FONT is "truetype" (DejaVu Sans Mono, anti-aliased) or "bitmap" (Terminus). The test shows the
menu and the artist form and holds every cell of xterm's window against apply-shot's picture of
the same screen: a cell that is one colour there (a blank, a full block) must be exactly that
colour and that colour in every pixel (within the tint a neighbour's anti-aliased edge gives), so
that no seam shows; any other cell may show only its two colours and their blends. A wrapper
inside xterm asks the terminal for its palette, cursor style and the modes the program sets
(DECRQM) before and after the program: they must be the same. In the bitmap run the cursor is
hidden and autowrap off before the program, as another program may leave them.
xterm answers OSC 4, so the program draws in palette indexes and fades by loading the palette:
the bytes xterm got, by its own log (-l -lf), must hold no colour of the program's own and load
the title's light blue (entry 12) through every level of the fade. The program draws the title
once, while the entry is black, so a pixel of the title read many times a second during the fade
(over the X protocol, cheaper than a screenshot) must go through those levels in order, at least
one between black and the end: xterm recolours the cells on the screen as the entry changes.
Every wait is bounded; Xvfb, xterm and the program are stopped on every way out. What the
tests of terminals on Xvfb share is in x_screens.py.
"""

import argparse
import os
import shutil
import subprocess
import tempfile
import time

import x_pixel
import x_screens as xs

FONTS = {
    "truetype": ["-fa", "DejaVu Sans Mono", "-fs", "11"],
    "bitmap": ["-fn", "-xos4-terminus-medium-r-normal--16-160-72-72-c-80-iso10646-1"],
}
# What each run sends before the program: in the bitmap run the cursor hidden, autowrap off.
BEFORE = {"truetype": b"", "bitmap": b"\x1b[?25l\x1b[?7l"}


def watch_title(display, window, shot, ready, terminal):
    """Reads one pixel of a cell of the title's light blue (in apply-shot's menu `shot`) every
    few milliseconds from before the program starts (the file `ready` lets the wrapper start it)
    until the pixel shows that colour; returns the colours it showed, in order, each change
    once (none while the window cannot be read)."""
    cell = next((i for i, pixels in enumerate(shot) if set(pixels) == {xs.TITLE_COLOUR}), None)
    if cell is None:
        xs.fail("apply-shot's menu has no cell of the title's %s alone" % (xs.TITLE_COLOUR,))
    with x_pixel.Display(display) as x:
        width, height = x.size(window)
        if width % xs.COLUMNS or height % xs.ROWS:
            xs.fail("the window is %dx%d, not a whole number of cells" % (width, height))
        cw, ch = width // xs.COLUMNS, height // xs.ROWS
        at = (cell % xs.COLUMNS * cw + cw // 2, cell // xs.COLUMNS * ch + ch // 2)
        shown = []
        open(ready, "w").close()
        deadline = time.monotonic() + xs.PATIENCE
        while not shown or shown[-1] != xs.TITLE_COLOUR:
            if terminal.poll() is not None or time.monotonic() > deadline:
                xs.fail("cell %d,%d of the title never showed %s, but %s" % (
                    cell % xs.COLUMNS + 1, cell // xs.COLUMNS + 1, xs.TITLE_COLOUR, shown[-8:]))
            colour = x.pixel(window, *at)
            if colour is not None and colour != (shown[-1] if shown else None):
                shown.append(colour)
            time.sleep(0.01)
    return shown


def check_title(shown, fade):
    """The colours a pixel of the title showed, held against the colours xterm was given for its
    entry (`fade`, in order): once it shows one of them (black, as the program starts), only
    those, never one given earlier than the one before, and at least one between the first and
    the last. Returns how many it showed."""
    if not any(colour in fade for colour in shown):
        xs.fail("the title showed none of its entry's colours: %s" % shown)
    shown = shown[next(i for i, colour in enumerate(shown) if colour in fade):]
    off = [colour for colour in shown if colour not in fade]
    if off:
        xs.fail("the title showed %s, which its entry never had (it showed %s)" % (off[0], shown))
    order = [fade.index(colour) for colour in shown]
    if order != sorted(order):
        xs.fail("the title's colours went back during the fade: %s" % shown)
    if not any(0 < n < len(fade) - 1 for n in order):
        xs.fail("the title showed no level of the fade between %s and %s: %s" %
                (fade[0], fade[-1], shown))
    return len(shown)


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
            # xterm's log holds every byte it read from the program, as it read them.
            record = os.path.join(work, "received")
            xterm = processes.start(
                ["xterm", "-geometry", "%dx%d+0+0" % (xs.COLUMNS, xs.ROWS), "-b", "0", "+sb", "-u8",
                 "-xrm", "XTerm*cursorBlink: false", "-xrm", "XTerm*cursorUnderLine: false",
                 "-l", "-lf", record]
                + FONTS[args.font] + ["-e"]
                + xs.wrapper_command(work, args.program, before=BEFORE[args.font],
                                     start_after="watching"),
                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            window = xs.wait_for_file(work, "window", "xterm did not start the program", xterm)["id"]

            shown = watch_title(display, int(window, 0), shots["menu"],
                                os.path.join(work, "watching"), xterm)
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

            # The screen in palette indexes alone, the title's entry through every level, and
            # the title on the screen with it.
            fade = xs.check_palette_fade(xs.read_record(record, "xterm"), "xterm")
            levels_shown = check_title(shown, fade)
        print("ok: menu and artist form as apply-shot shows them, the fade's %d colours of entry "
              "%d, %d of them seen on the title as xterm showed it; palette, cursor and modes as "
              "before" % (len(fade), xs.TITLE_ENTRY, levels_shown))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
