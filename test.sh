#!/usr/bin/env bash
# Builds apply and runs every test: unit tests, the whole program on a scripted host, the
# end-to-end tests that drive the real binary through a terminal emulator in a pseudo-terminal,
# the program's own web page in Chromium, and the tests of serve/: the SSH door through a
# private sshd, the BBS door through telnetd, and the web terminal in Chromium.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
preset="${1:-default}"
packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libvterm-dev libpng-dev zlib1g-dev console-data)
# ansilove, a reader of ANSI art of its own, draws apply-art's files in the tests.
packages+=(ansilove)
# The tests of serve/: OpenSSH for the door, Python for their drivers, Chromium for the page,
# and the two monospace fonts the page is tried with.
packages+=(openssh-server openssh-client python3 chromium fonts-noto-mono fonts-dejavu)
# The Debian packages' tests: CPack's dependency scan, and what the maintainer scripts, the units
# and their checks use.
packages+=(dpkg-dev adduser passwd systemd man-db)
# The end-to-end tests inside the terminal multiplexers people run the program in.
packages+=(tmux screen)
# The web page: Debian's emscripten builds it, Chromium runs it, with a common desktop font
# installed so that its layout is tried as people see it.
packages+=(emscripten fonts-noto-mono)
# The end-to-end tests in xterm on Xvfb, by screenshot, in a TrueType and a bitmap font.
packages+=(xterm xvfb x11-apps xdotool fonts-dejavu-core xfonts-terminus)
# The same in kitty and Alacritty, terminals drawn by OpenGL, there on Mesa's software renderer.
packages+=(kitty alacritty libgl1-mesa-dri)
# The BBS door's tests: Debian's telnetd run from socat, and Debian's telnet client.
packages+=(socat inetutils-telnetd inetutils-telnet)
# The sanitizer build also runs the fuzz targets, which clang and its libFuzzer build.
if [ "$preset" = sanitize ]; then packages+=(clang libclang-rt-dev); fi
"$root/scripts/ensure-packages" "${packages[@]}"
# The web page of serve/ and the browser driver of its tests, from serve/web's lock file.
"$root/serve/ensure-web"
# The browser driver of the web page's tests, from tests/web's lock file.
"$root/tests/web/ensure"
# xterm.js and node-pty for the test that runs the program in xterm.js, from their lock file.
"$root/tests/xterm_js/ensure"
cd "$root"
cmake --preset "$preset"
cmake --build --preset "$preset"
# As many tests at once as there are cores: more only make each one slower, and the sanitizer
# build's heavy tests then run out of time on a small machine. The tests of serve/, which start
# fifty sessions at once, and the fuzz targets, which take every core they get, run after the
# others, not beside them.
jobs="$(nproc)"
ctest --preset "$preset" -j "$jobs" --label-exclude 'fuzz|serve'
ctest --preset "$preset" -j "$jobs" --label-regex serve
if [ "$preset" = sanitize ]; then
  ctest --preset "$preset" -j "$jobs" --label-regex fuzz
fi
