#!/usr/bin/env bash
# Builds apply and runs every test: unit tests, the whole program on a scripted host, and the
# end-to-end tests that drive the real binary through a terminal emulator in a pseudo-terminal.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
preset="${1:-default}"
"$root/scripts/ensure-packages" cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libvterm-dev
cd "$root"
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"
