#!/usr/bin/env bash
# Builds apply if needed and runs it in this terminal.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/ensure-packages" cmake ninja-build g++
cmake --preset app -S "$root" >/dev/null
cmake --build --preset app --target apply >/dev/null
exec "$root/build/app/apply"
