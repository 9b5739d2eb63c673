#!/usr/bin/env bash
# Builds apply and runs every test: unit tests, the whole program on a scripted host, the
# end-to-end tests that drive the real binary through a terminal emulator in a pseudo-terminal,
# and the tests of serve/: the SSH door through a private sshd, and the web page in Chromium.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
preset="${1:-default}"
packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libvterm-dev libpng-dev zlib1g-dev console-data)
# The tests of serve/: OpenSSH for the door, Python for their drivers, Chromium for the page.
packages+=(openssh-server openssh-client python3 chromium)
# The end-to-end tests inside the terminal multiplexers people run the program in.
packages+=(tmux screen)
# The sanitizer build also runs the fuzz targets, which clang and its libFuzzer build.
if [ "$preset" = sanitize ]; then packages+=(clang libclang-rt-dev); fi
"$root/scripts/ensure-packages" "${packages[@]}"
# The web terminal of serve/ and the browser driver of its test, from serve/web's lock file.
"$root/serve/ensure-web"
cd "$root"
cmake --preset "$preset"
cmake --build --preset "$preset"
if [ "$preset" = sanitize ]; then
  # The fuzz targets take every core they get: they run after the other tests, not beside them.
  ctest --preset "$preset" --label-exclude fuzz
  ctest --preset "$preset" --label-regex fuzz
else
  ctest --preset "$preset"
fi
