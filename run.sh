#!/usr/bin/env bash
# Builds apply if needed and runs it in this terminal, in the current directory (where the
# application file is written). A build that fails shows its own messages and nothing runs.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/ensure-packages" cmake ninja-build g++
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! (cd "$root" && cmake --preset app && cmake --build --preset app --target apply) >"$log" 2>&1; then
  cat "$log" >&2
  echo "run.sh: the build failed (above); nothing was run" >&2
  exit 1
fi
rm -f "$log"
trap - EXIT
exec "$root/build/app/apply" "$@"
