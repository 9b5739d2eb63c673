# Shared by try-door and try-web: finding and ending the processes a trial started.
# Each trial puts a mark of its own (NAME=VALUE) into the environment of what it starts; sshd
# sessions, the door, the web terminal and its ssh clients all inherit it.

# Prints the ids of the processes whose environment holds the mark $1.
marked_processes() {
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [[ $pid == "$$" || $pid == "$BASHPID" ]] && continue
    if grep -qzxF -- "$1" "$environ" 2>/dev/null; then printf '%s\n' "$pid"; fi
  done
  return 0
}

# Prints the ids of the processes whose working directory is under $1.
processes_in() {
  local cwd target
  for cwd in /proc/[0-9]*/cwd; do
    target=$(readlink -- "$cwd" 2>/dev/null) || continue
    if [[ $target == "$1"/* ]]; then
      cwd=${cwd#/proc/}
      printf '%s\n' "${cwd%/cwd}"
    fi
  done
  return 0
}

# Prints the ids of the processes descended from process $1 (sshd's sessions: sshd rewrites
# its processes' titles over their environment, so they carry no readable mark).
descendants() {
  local stat line pid rest
  declare -A children=()
  for stat in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null <"$stat" || continue
    pid=${line%% *}
    rest=${line##*) }
    read -r _ rest _ <<<"$rest" # the state, then the parent's id
    children[$rest]+=" $pid"
  done
  local queue=("$1") next
  while ((${#queue[@]} > 0)); do
    next=${queue[0]}
    queue=("${queue[@]:1}")
    for pid in ${children[$next]:-}; do
      printf '%s\n' "$pid"
      queue+=("$pid")
    done
  done
  return 0
}

# When process $1 started (clock ticks since boot); nothing, and failure, when there is none.
started_at() {
  local line fields
  { read -r line <"/proc/$1/stat"; } 2>/dev/null || return 1
  read -r -a fields <<<"${line##*) }"
  printf '%s\n' "${fields[19]}"
}

# Ends every process that carries the mark $1, works under the directory $2 (if not empty) or
# is one of the further ids given: SIGTERM first, so that a door still keeps what was typed,
# then SIGKILL for what is left after a few seconds. A given id counts only while it names the
# process it named at the start: once that has ended, the id may be another program's.
end_processes() {
  local mark=$1 under=${2:-} round pids list pid
  shift 2 || shift $#
  local given=()
  for pid in "$@"; do given+=("$pid:$(started_at "$pid")"); done
  for round in $(seq 1 60); do
    pids=$( (marked_processes "$mark"; [[ -z $under ]] || processes_in "$under"
      for pid in "${given[@]}"; do
        [[ -n ${pid#*:} && $(started_at "${pid%%:*}") == "${pid#*:}" ]] && printf '%s\n' "${pid%%:*}"
      done
      true) | sort -u)
    [[ -z $pids ]] && return 0
    mapfile -t list <<<"$pids"
    if ((round == 1)); then
      kill -TERM "${list[@]}" 2>/dev/null
    elif ((round == 50)); then
      kill -KILL "${list[@]}" 2>/dev/null
    fi
    sleep 0.1
  done
  echo "try: processes still running: $pids" >&2
  return 1
}

# Whether any socket listens on TCP port $1, on any address: a trial could not have it then, and
# waiting for the port would find the other program's socket.
port_taken() {
  local hex
  printf -v hex '%04X' "$1"
  awk -v port="$hex" '$4 == "0A" && substr($2, length($2) - 3) == port { found = 1; exit }
    END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

# Waits until a socket listens on 127.0.0.1 port $1, or process $2 has ended; fails then.
# It looks in the kernel's table rather than connecting, so sshd logs no stray connection.
wait_for_port() {
  local round entry
  printf -v entry '0100007F:%04X 00000000:0000 0A' "$1"
  for round in $(seq 1 200); do
    kill -0 "$2" 2>/dev/null || return 1
    grep -q " $entry " /proc/net/tcp && return 0
    sleep 0.05
  done
  return 1
}
