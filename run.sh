#!/usr/bin/env bash
# Builds apply if needed and runs it in this terminal, in the current directory (where the
# application file is written).
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/ensure-packages" cmake ninja-build g++
(cd "$root" && cmake --preset app >/dev/null && cmake --build --preset app --target apply >/dev/null)
exec "$root/build/app/apply"
