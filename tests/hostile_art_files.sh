#!/usr/bin/env bash
# Files made to exhaust the picture tools or to reach the terminal through their messages, each
# run under a memory limit far below the files' sizes: every one is refused with a short message
# that holds no control byte, and exit code 1, never a crash.
#
#   hostile_art_files.sh APPLY_ART CRUNCH_IMAGES WORK_DIR LIMIT
#
# LIMIT: "ulimit:KB", the address space a run may take, or "asan:MB" for a sanitizer build,
# whose shadow memory no address-space limit leaves room for: there the sanitizer's allocator
# fails allocations beyond MB and ends a process whose memory grows past it.
set -euo pipefail
apply_art="$(realpath "$1")" crunch_images="$(realpath "$2")" work="$3" limit="$4"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# Every flood is this big: several times what the limit leaves a reader.
flood=$((32 * 1024 * 1024))
repeat() { # TEXT BYTES: TEXT again and again, as many whole times as BYTES holds
  yes "$1" | tr -d '\n' | head -c $(($2 / ${#1} * ${#1})) || true
}
esc=$'\e' bel=$'\a'
sevens="$(printf '7%.0s' {1..39})" # as much of a sequence as a message shows

# name | what the file holds | the message
cases=(
  "semicolons.ans|ESC[ and 32 MiB of semicolons|byte 0: the escape sequence ESC[;;;;;;;;;;;;;;;; has more than 16 parameters"
  "digits.ans|ESC[ and 32 MiB of digits|byte 0: the escape sequence ESC[$sevens... is longer than 128 bytes"
  "cleared.ans|32 MiB of ESC[2J, then text below the screen|the picture runs on below the screen's 25 rows"
  "painted.ans|32 MiB of colours and erases, then a sequence not understood|the escape sequence ESC[6n is not understood"
  "title.art|sequences that set the title and the clipboard|line 2: unknown line: \\x1B]0;owned\\x07\\x1B]52;c;ZXZpbA==\\x07"
  "long-line.art|one line of 32 MiB|line 1: longer than 4096 bytes: zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz..."
  "comments.art|32 MiB of comment lines, then an unknown one|unknown line: at the end"
  "tall.bin|32 MiB of cells|the picture is 209716 rows high, taller than the screen's 25"
  "trailing.xb|an XBin picture and 32 MiB after it|33554432 bytes follow the image data"
  "${esc}]0;name${bel}.ans|a name that sets the title, for a file that is not there|\\x1B]0;name\\x07.ans: cannot be read"
  "folder.ans|a directory|folder.ans: cannot be read: not a regular file"
)

make_file() { # NAME
  case "$1" in
    semicolons.ans) { printf '\e['; repeat ';' "$flood"; printf 'm'; } >"$1" ;;
    digits.ans) { printf '\e['; repeat 7 "$flood"; printf 'm'; } >"$1" ;;
    cleared.ans) { repeat $'\e[2J' "$flood"; printf '%026dx' 0 | tr 0 '\n'; } >"$1" ;;
    painted.ans) { repeat $'\e[41m\e[2J\e[42mx\e[K\r\e[5;5H\e[J' "$flood"; printf '\e[6n'; } >"$1" ;;
    title.art) printf 'title safe\n\e]0;owned\a\e]52;c;ZXZpbA==\a\n' >"$1" ;;
    long-line.art) repeat z "$flood" >"$1" ;;
    comments.art) { yes '# a comment' | head -c "$flood" || true; printf '\nat the end\n'; } >"$1" ;;
    tall.bin) repeat x $((160 * 209716)) >"$1" ;;
    trailing.xb)
      { printf 'XBIN\x1a\x50\x00\x01\x00\x10\x00'; repeat 'x' 160; repeat '!' "$flood"; } >"$1" ;;
    folder.ans) mkdir "$1" ;;
  esac
}

run_limited() { # COMMAND...
  case "$limit" in
    ulimit:*) (ulimit -v "${limit#ulimit:}" && exec "$@") ;;
    asan:*)
      ASAN_OPTIONS="allocator_may_return_null=1:max_allocation_size_mb=${limit#asan:}:hard_rss_limit_mb=$((${limit#asan:} * 4)):${ASAN_OPTIONS:-}" \
        "$@" ;;
    *) echo "unknown limit $limit" >&2; exit 2 ;;
  esac
}

failures=0
check() { # WHAT STATUS STDOUT-FILE STDERR-FILE EXPECTED
  local what="$1" status="$2" out="$3" err="$4" expected="$5" problem=""
  if [ "$status" -ne 1 ]; then problem="exit code $status, not 1"; fi
  if ! grep -qF -- "$expected" "$err"; then problem="$problem; the message does not say: $expected"; fi
  # No C0 control but the line feed, no DEL, no C1 control, and nothing but UTF-8.
  if LC_ALL=C grep -qaP '[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]' "$err" ||
    ! iconv -f UTF-8 -t UTF-8 "$err" >/dev/null 2>&1; then
    problem="$problem; the message holds control bytes"
  fi
  if [ "$(wc -c <"$err")" -gt 400 ]; then problem="$problem; the message is $(wc -c <"$err") bytes long"; fi
  if [ -s "$out" ]; then problem="$problem; something was shown"; fi
  if [ -n "$problem" ]; then
    echo "FAIL $what: ${problem#; }" >&2
    LC_ALL=C cat -v "$err" | head -c 600 >&2
    echo >&2
    failures=$((failures + 1))
  else
    echo "ok   $what"
  fi
}

for entry in "${cases[@]}"; do
  IFS='|' read -r name what expected <<<"$entry"
  make_file "$name"
  for command in show convert crunch; do
    status=0
    case "$command" in
      show) run_limited "$apply_art" show "./$name" >out 2>err || status=$? ;;
      convert) run_limited "$apply_art" convert "./$name" converted.art >out 2>err || status=$? ;;
      crunch)
        run_limited "$crunch_images" --output images.cpp "SiteFormImage=./$name" >out 2>err ||
          status=$? ;;
    esac
    check "$command: $what" "$status" out err "$expected"
  done
  rm -rf "./$name" converted.art
done

if [ "$failures" -ne 0 ]; then
  echo "$failures runs went wrong" >&2
  exit 1
fi
