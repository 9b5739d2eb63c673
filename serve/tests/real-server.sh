#!/usr/bin/env bash
# real-server.sh ROOT PORT ADMIN_PORT PROGRAM
# (with APPLY_REAL_SERVER_OPEN=1 the door's limits on connections not yet logged in are lifted)
#
# The door as README.md installs it on a real server, on this machine without changing it: in a
# private mount namespace, over a copy of /etc and empty /usr/local, /var/spool and /run, it runs
# the README's commands (the apply account with an empty password, the spool, the program and
# the door, sshd_config.example as the door's own sshd) and then two sshd in the foreground: the
# door's on 127.0.0.1:PORT, and the administrators' own (Debian's configuration, for root with
# the key ROOT/admin_key) on 127.0.0.1:ADMIN_PORT. Needs root; everything lives under ROOT.
set -euo pipefail
[[ $# -eq 4 ]] || { sed -n '2p' "$0" >&2; exit 2; }
root=$1 port=$2 admin_port=$3 program=$4
serve=$(cd "$(dirname "$0")/.." && pwd)
if [[ $(id -u) -ne 0 ]]; then
  echo "real-server.sh: needs root (a mount namespace, a system account, sshd)" >&2
  exit 1
fi

if [[ ${APPLY_REAL_SERVER_INSIDE:-} != "$root" ]]; then
  mkdir -p "$root/etc" "$root/usr-local" "$root/var-spool" "$root/run"
  cp -a /etc/. "$root/etc/"
  rm -f "$root"/etc/ssh/ssh_host_* # the trial makes host keys of its own
  APPLY_REAL_SERVER_INSIDE=$root exec unshare --mount --propagation private -- "$0" "$@"
fi

# Inside the namespace: what the processes here see as /etc, /usr/local and /var/spool is ours.
mount --bind "$root/etc" /etc
mount --bind "$root/usr-local" /usr/local
mount --bind "$root/var-spool" /var/spool
mount --bind "$root/run" /run # the login records and PAM's notes of the sessions
ssh-keygen -q -A
[[ -d /run/sshd ]] || mkdir -m 0755 /run/sshd

# The README's commands, as an administrator types them (the build step aside).
install -D -m 0755 "$program" /usr/local/bin/apply
install -D -m 0755 "$serve/apply-door" /usr/local/lib/apply/apply-door
install -D -m 0755 "$serve/apply-door-session" /usr/local/lib/apply/apply-door-session
useradd --system --user-group --home-dir /var/spool/apply --no-create-home \
  --shell /usr/local/lib/apply/apply-door-session apply
passwd --quiet --delete apply
install -d -o root -g apply -m 0750 /var/spool/apply
install -d -o apply -g apply -m 2700 /var/spool/apply/sessions
install -d -o apply -g apply -m 2750 /var/spool/apply/received /var/spool/apply/unfinished
install -D -m 0644 "$serve/../package/door/door.conf" /etc/apply/door.conf
install -D -m 0644 "$serve/sshd_config.example" /etc/apply/sshd_config
/usr/sbin/sshd -t -f /etc/apply/sshd_config

# This trial's own places on the network, pid files under ROOT, its syslog socket and the
# administrators' key. sshd takes the first value it reads of most settings, so these go first;
# for the benchmark's crowds from one address, the limits on connections, which the last value
# sets, go last, and the door's limits are lifted (the last line of a setting in door.conf
# counts).
echo "APPLY_DOOR_LOG_SOCKET=$root/log.sock" >>/etc/apply/door.conf
if [[ -n ${APPLY_REAL_SERVER_OPEN:-} ]]; then
  printf 'APPLY_DOOR_MAX_SESSIONS=0\nAPPLY_DOOR_MAX_PER_ADDRESS=0\n' >>/etc/apply/door.conf
fi
{
  echo "ListenAddress 127.0.0.1:$port"
  echo "PidFile $root/door-sshd.pid"
  grep -v -e '^Port ' -e '^PidFile ' /etc/apply/sshd_config
  if [[ -n ${APPLY_REAL_SERVER_OPEN:-} ]]; then
    printf 'MaxStartups 400\nPerSourceMaxStartups none\n'
  fi
} >"$root/door-sshd_config"
ssh-keygen -q -t ed25519 -N '' -C "apply trial admin" -f "$root/admin_key"
cat >/etc/ssh/sshd_config.d/00-trial.conf <<EOF
ListenAddress 127.0.0.1:$admin_port
PidFile $root/admin-sshd.pid
AuthorizedKeysFile $root/admin_key.pub
StrictModes no
EOF
/usr/sbin/sshd -t
/usr/sbin/sshd -t -f "$root/door-sshd_config"
echo "spool: $root/var-spool/apply"

pids=()
trap 'kill -TERM "${pids[@]}" 2>/dev/null; wait' EXIT
trap 'exit 143' TERM
trap 'exit 129' HUP
trap 'exit 130' INT
env "APPLY_REAL_SERVER=$root" /usr/sbin/sshd -D -e &
pids+=($!)
env "APPLY_REAL_SERVER=$root" /usr/sbin/sshd -D -e -f "$root/door-sshd_config" &
pids+=($!)
wait -n
