#!/usr/bin/env bash
# real-server.sh ROOT PORT PROGRAM CONTACT
# (with APPLY_REAL_SERVER_OPEN=1 the limits on connections not yet logged in are lifted)
#
# The door as README.md installs it on a real server, on this machine without changing it: in a
# private mount namespace, over a copy of /etc and empty /usr/local, /var/spool and /run, it runs
# the README's commands (the apply account with an empty password, the spool, the program and
# the door, sshd_config.example as a drop-in) and then the system's sshd with Debian's own
# configuration, on 127.0.0.1:PORT, in the foreground. Needs root; everything lives under ROOT.
set -euo pipefail
[[ $# -eq 4 ]] || { sed -n '2p' "$0" >&2; exit 2; }
root=$1 port=$2 program=$3 contact=$4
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

# The README's commands, as an administrator types them (the build step aside).
install -D -m 0755 "$program" /usr/local/bin/apply
install -D -m 0755 "$serve/apply-door" /usr/local/lib/apply/apply-door
useradd --system --user-group --home-dir /var/spool/apply --no-create-home \
  --shell /usr/local/lib/apply/apply-door apply
passwd --quiet --delete apply
install -d -o root -g apply -m 0750 /var/spool/apply
install -d -o apply -g apply -m 0700 /var/spool/apply/sessions
install -d -o apply -g apply -m 0750 /var/spool/apply/received /var/spool/apply/unfinished
# The example with this build's address, which may be any text: inside double quotes sshd takes
# \" and \\ for " and \.
quoted=${contact//\\/\\\\}
quoted=${quoted//\"/\\\"}
while IFS= read -r line; do
  if [[ $line == *" SetEnv "*'"APPLY_DOOR_CONTACT='* ]]; then
    line="${line%%\"APPLY_DOOR_CONTACT=*}\"APPLY_DOOR_CONTACT=$quoted\""
  fi
  printf '%s\n' "$line"
done <"$serve/sshd_config.example" >/etc/ssh/sshd_config.d/apply.conf
grep -qF "APPLY_DOOR_CONTACT=$quoted\"" /etc/ssh/sshd_config.d/apply.conf

# This trial's own place on the network, and its pid file under ROOT.
cat >/etc/ssh/sshd_config.d/00-trial.conf <<EOF
ListenAddress 127.0.0.1:$port
PidFile $root/sshd.pid
EOF
if [[ -n ${APPLY_REAL_SERVER_OPEN:-} ]]; then
  # For the benchmark's crowds from one address; read after the example, so these win.
  printf 'MaxStartups 400\nPerSourceMaxStartups none\n' >/etc/ssh/sshd_config.d/zz-open.conf
fi
[[ -d /run/sshd ]] || mkdir -m 0755 /run/sshd
/usr/sbin/sshd -t
echo "spool: $root/var-spool/apply"
exec env "APPLY_REAL_SERVER=$root" /usr/sbin/sshd -D -e
