#!/usr/bin/env python3
"""The program in kitty or Alacritty, terminals drawn by OpenGL, on a private Xvfb with Mesa's
software renderer (llvmpipe), seen by screenshot.

    gl_terminal_test.py TERMINAL --program APPLY --shot APPLY_SHOT

TERMINAL is "kitty" or "alacritty". Each runs with a configuration of the test's own (none of the
user's or the machine's), in DejaVu Sans Mono from a font directory of the test's own (a
fontconfig file that names only it), at 80x25 cells. As in xterm_test.py, the menu and the
artist form must show apply-shot's colours in every cell, with no seam through a one-colour
cell, and the terminal must answer about its palette (and cursor style, where it answers that)
after the program as before. Besides, a card of the 16 palette entries and the cursor is
shown before and after the program and must look the same, pixel for pixel (the cursor's shape
and colour, the default colours). Both terminals take palette changes (OSC 4), so the program
draws in palette indexes and fades by loading the palette: the bytes the terminal got, by its
own record (kitty's --dump-bytes, Alacritty's reference test recording), must load the title's
light blue (entry 12) through every level of the fade, and the screenshots show that the
terminal took them, since the menu's exact colours come from nothing else. Every wait is
bounded; Xvfb, the terminal and the program are stopped on every way out.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import x_screens as xs

FONT_FILE = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
FONT_FAMILY = "DejaVu Sans Mono"
FONT_SIZE = 11

ALACRITTY_CONFIG = """\
font:
  normal:
    family: %(family)s
  size: %(size)d
  builtin_box_drawing: true
window:
  dimensions:
    columns: %(columns)d
    lines: %(rows)d
  padding:
    x: 0
    y: 0
  dynamic_padding: false
scrolling:
  history: 0
cursor:
  style:
    shape: Beam
    blinking: Never
  unfocused_hollow: true
bell:
  duration: 0
ipc_socket: false
live_config_reload: false
"""


def kitty(work, command):
    """kitty's command line, and the file in which it records the bytes it gets."""
    options = {
        "font_family": FONT_FAMILY, "font_size": FONT_SIZE,
        "initial_window_width": "%dc" % xs.COLUMNS, "initial_window_height": "%dc" % xs.ROWS,
        "remember_window_size": "no", "placement_strategy": "top-left",
        "window_padding_width": 0, "scrollback_lines": 0,
        "cursor_shape": "beam", "cursor_blink_interval": 0,
        "shell_integration": "disabled", "allow_remote_control": "no",
        "update_check_interval": 0, "enable_audio_bell": "no", "visual_bell_duration": 0,
        "linux_display_server": "x11",
    }
    record = os.path.join(work, "received")
    argv = ["kitty", "--config", "NONE", "--dump-bytes", record]
    for name, value in options.items():
        argv += ["-o", "%s=%s" % (name, value)]
    return argv + command, record


def alacritty(work, command):
    """Alacritty's command line, and the file in which it records the bytes it gets (its
    reference test mode writes them to alacritty.recording in the working directory)."""
    config = os.path.join(work, "alacritty.yml")
    with open(config, "w") as f:
        f.write(ALACRITTY_CONFIG % {"family": FONT_FAMILY, "size": FONT_SIZE,
                                    "columns": xs.COLUMNS, "rows": xs.ROWS})
    argv = ["alacritty", "--config-file", config, "--ref-test", "-e"]
    return argv + command, os.path.join(work, "alacritty.recording")


# Each terminal's command line, and whether it reports its cursor style (DECRQSS): Alacritty
# does not, and there the card alone shows the cursor as it was.
TERMINALS = {"kitty": (kitty, True), "alacritty": (alacritty, False)}


def private_fonts(work):
    """A fontconfig file that knows only DejaVu Sans Mono, copied into the test's directory."""
    if not os.path.exists(FONT_FILE):
        xs.fail(FONT_FILE + " is missing: run ./test.sh, which installs fonts-dejavu-core")
    fonts = os.path.join(work, "fonts")
    os.mkdir(fonts)
    shutil.copy(FONT_FILE, fonts)
    config = os.path.join(work, "fonts.conf")
    with open(config, "w") as f:
        f.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n'
                "<fontconfig><dir>%s</dir><cachedir>%s</cachedir></fontconfig>\n" %
                (fonts, os.path.join(work, "font-cache")))
    return config


def gl_environment(display, work):
    """The terminal's environment: Mesa's software renderer, the private fonts, and directories
    of the test's own for whatever the terminal keeps between runs."""
    env = xs.terminal_environment(display)
    for name in list(env):
        if name.startswith(("KITTY_", "ALACRITTY_")):
            del env[name]
    env.update(LIBGL_ALWAYS_SOFTWARE="1", GALLIUM_DRIVER="llvmpipe",
               FONTCONFIG_FILE=private_fonts(work))
    for name in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                 "XDG_RUNTIME_DIR"):
        path = os.path.join(work, name.lower())
        os.mkdir(path, 0o700)
        env[name] = path
    return env


def card_cells(palette):
    """What the wrapper's card shows in its first row: each entry's colour in two cells."""
    cells = [[(0, 0, 0), (255, 255, 255)] for _ in range(xs.COLUMNS * xs.ROWS)]
    for n in range(16):
        cells[2 * n] = cells[2 * n + 1] = [palette[n]]
    return cells


def steady_picture(display, window, terminal):
    """A screenshot that the next one repeats: the terminal has drawn all it was given."""
    deadline = time.monotonic() + xs.PATIENCE
    last = None
    while time.monotonic() < deadline:
        if terminal.poll() is not None:
            xs.fail("the terminal ended (exit code %d)" % terminal.returncode)
        dump = xs.screenshot(display, window)
        if dump and dump == last:
            return xs.read_xwd(dump)
        last = dump
        time.sleep(0.2)
    xs.fail("the window did not stop changing" if last else "the window cannot be dumped")


def wait_for_card(display, window, terminal, env, palette, cell, what):
    """Waits for the card to show the palette `palette`, then returns its picture."""
    expected = card_cells(palette)
    first_row = list(range(32))
    deadline = time.monotonic() + xs.PATIENCE
    last = ["no screenshot"]
    while time.monotonic() < deadline:
        subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, timeout=10)
        picture = steady_picture(display, window, terminal)
        cells = xs.cell_colours(*picture, cell)
        last = xs.problems([expected[i] for i in first_row], [cells[i] for i in first_row])
        if not last:
            return picture
        time.sleep(0.2)
    xs.fail(what + ": " + "; ".join(last[:5]))


def differences(a, b):
    """Where two pictures differ, in words."""
    if a[:2] != b[:2]:
        return "the window was %dx%d, is %dx%d" % (a[0], a[1], b[0], b[1])
    off = [(x, y) for y, (ra, rb) in enumerate(zip(a[2], b[2])) for x in range(len(ra))
           if ra[x] != rb[x]]
    if not off:
        return ""
    xs_, ys = [p[0] for p in off], [p[1] for p in off]
    x, y = off[0]
    return "%d pixels differ, within x %d-%d, y %d-%d (first at %d,%d: %s, was %s)" % (
        len(off), min(xs_), max(xs_), min(ys), max(ys), x, y, b[2][y][x], a[2][y][x])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("terminal", choices=sorted(TERMINALS))
    parser.add_argument("--program", required=True)
    parser.add_argument("--shot", required=True)
    args = parser.parse_args()
    xs.need("Xvfb", args.terminal, "xwd", "xdotool")

    work = tempfile.mkdtemp(prefix="apply-%s-" % args.terminal)
    try:
        with xs.Processes(work) as processes:
            shots = xs.shot_cells(args.shot, work)
            display = xs.start_xvfb(processes)
            env = gl_environment(display, work)
            command_line, reports_cursor = TERMINALS[args.terminal]
            argv, record = command_line(work, xs.wrapper_command(work, args.program, card=True))
            started = time.monotonic()
            log = open(os.path.join(work, "terminal.log"), "wb")
            # kitty's record of bytes comes with a list of commands on standard output.
            terminal = processes.start(argv, env=env, cwd=work, stdout=subprocess.DEVNULL,
                                       stderr=log)
            log.close()
            window = xs.wait_for_file(work, "window", args.terminal + " did not start the program",
                                      terminal)
            if (window["columns"], window["rows"]) != (xs.COLUMNS, xs.ROWS) or not window["id"]:
                xs.fail("%s opened at %dx%d cells (window %r), not %dx%d" % (
                    args.terminal, window["columns"], window["rows"], window["id"], xs.COLUMNS,
                    xs.ROWS))
            if window["xpixels"] % xs.COLUMNS or window["ypixels"] % xs.ROWS:
                xs.fail("%s reports %dx%d pixels, not a whole number of cells" % (
                    args.terminal, window["xpixels"], window["ypixels"]))
            cell = (window["xpixels"] // xs.COLUMNS, window["ypixels"] // xs.ROWS)
            window = window["id"]
            shown = time.monotonic()

            before = xs.wait_for_file(work, "card-before", "the wrapper showed no card", terminal)
            palette = dict(xs.palette_settings(bytes.fromhex(before)))
            if sorted(palette) != list(range(16)):
                xs.fail("%s did not report its palette: %r" % (args.terminal, before))
            card = wait_for_card(display, window, terminal, env, palette, cell,
                                 "the card before the program")
            open(os.path.join(work, "seen-before"), "w").close()

            xs.wait_for_screen(display, window, shots["menu"], "the menu", terminal, cell)
            menu = time.monotonic()
            xs.key(env, window, "Return")
            xs.wait_for_screen(display, window, shots["form"], "the artist form", terminal, cell)
            xs.key(env, window, "ctrl+c")

            xs.wait_for_file(work, "card-after", "the program did not end at Ctrl+C", terminal)
            after = wait_for_card(display, window, terminal, env, palette, cell,
                                  "the card after the program")
            deadline = time.monotonic() + xs.PATIENCE
            while differences(card, after) and time.monotonic() < deadline:
                time.sleep(0.2)
                after = steady_picture(display, window, terminal)
            if differences(card, after):
                xs.fail("the card looks different after the program (cursor, colours): " +
                        differences(card, after))
            open(os.path.join(work, "seen-after"), "w").close()
            result = xs.wait_for_file(work, "terminal", "the wrapper wrote no record", terminal)
            xs.wait_for_end(terminal, args.terminal + " did not end after the program")
            xs.check_ending(result, args.terminal, cursor_style=reports_cursor)

            # The screen in palette indexes alone, the title's entry through every level.
            levels = xs.check_palette_fade(xs.read_record(record, args.terminal), args.terminal)
        print("ok: %s took %.1f s to run the program and %.1f s more to show the menu; the menu "
              "and artist form as apply-shot shows them, the fade's %d colours of entry 12, the "
              "card, palette%s as before" % (args.terminal, shown - started, menu - shown,
                                             len(levels),
                                             " and cursor style" if reports_cursor else ""))
    except SystemExit:
        # What the terminal said, for a failure that starts there (no OpenGL, no font).
        try:
            with open(os.path.join(work, "terminal.log"), "rb") as f:
                said = f.read()[-2000:].decode(errors="replace")
            if said.strip():
                print("%s said:\n%s" % (args.terminal, said), file=sys.stderr)
        except OSError:
            pass
        raise
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
