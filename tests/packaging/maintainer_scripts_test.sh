#!/usr/bin/env bash
# kivora-server's maintainer scripts through an install, a second configure, a removal and a
# purge, with systemd running and without, in a folder of their own ($DPKG_ROOT) and with the
# account tools and systemctl replaced by stand-ins that keep a log and a user list.
#
#   maintainer_scripts_test.sh PACKAGING_DIR
set -euo pipefail
scripts="$1/debian"

source "$(dirname "${BASH_SOURCE[0]}")/../support/scratch.sh"

# The stand-ins: every call goes to calls.log; adduser/deluser/delgroup keep users and groups in
# two files that getent reads; chown only records (the user does not exist on this machine).
tools="$scratch/tools"
mkdir -p "$tools"
for tool in adduser useradd deluser userdel delgroup groupdel getent chown systemctl; do
  cat >"$tools/$tool" <<EOF
#!/bin/sh
state="$scratch/state"
tool=$tool
EOF
  cat >>"$tools/$tool" <<'EOF'
echo "$tool $*" >>"$state/calls.log"
for last; do :; done
case "$tool" in
  adduser | useradd) echo "$last" >>"$state/users"; echo "$last" >>"$state/groups" ;;
  deluser | userdel) grep -vx "$last" "$state/users" >"$state/users.new" || true; mv "$state/users.new" "$state/users" ;;
  delgroup | groupdel) grep -vx "$last" "$state/groups" >"$state/groups.new" || true; mv "$state/groups.new" "$state/groups" ;;
  getent) [ "$1" = passwd ] && file=users || file=groups; grep -qx "$2" "$state/$file" ;;
esac
EOF
  chmod +x "$tools/$tool"
done

root="$scratch/root"
reset_machine() {
  rm -rf "$scratch/state" "$root"
  mkdir -p "$scratch/state" "$root/etc/systemd/system/multi-user.target.wants"
  echo "smtp = smtps://lab:secret@relay.example:465" >"$root/etc/kivora-server.conf"
  : >"$scratch/state/users"
  : >"$scratch/state/groups"
  : >"$scratch/state/calls.log"
}

# Runs a maintainer script as dpkg does (its own interpreter, the arguments dpkg gives).
run() {
  : >"$scratch/state/calls.log"
  DPKG_ROOT="$root" PATH="$tools:/usr/bin:/bin" "$scripts/$1" "${@:2}" || fail "$* ended with $?"
}
called() { grep -q -x -e "$1" "$scratch/state/calls.log"; }
has_user() { grep -qx kivora-server "$scratch/state/users"; }
has_group() { grep -qx kivora-server "$scratch/state/groups"; }

for systemd in running absent; do
  reset_machine
  [[ $systemd == running ]] && mkdir -p "$root/run/systemd/system"
  state="$root/var/lib/kivora-server" logs="$root/var/log/kivora-server"

  # First install: the user, its folders for it alone.
  run postinst configure
  { has_user && has_group; } || fail "[$systemd] postinst made no kivora-server user and group"
  called 'adduser --system --group .* kivora-server' || fail "[$systemd] postinst did not add a system user"
  for dir in "$state" "$logs"; do
    [[ -d "$dir" && "$(stat -c %a "$dir")" == 750 ]] || fail "[$systemd] $dir is missing or not 0750"
    called "chown kivora-server:kivora-server $dir" || fail "[$systemd] $dir was not given to kivora-server"
  done
  [[ "$(stat -c %a "$root/etc/kivora-server.conf")" == 640 ]] || fail "[$systemd] the settings are readable by everyone"
  called "chown root:kivora-server $root/etc/kivora-server.conf" || fail "[$systemd] the service cannot read its settings"
  if [[ $systemd == running ]]; then
    called 'systemctl daemon-reload' || fail "[$systemd] postinst did not reload systemd"
  elif grep -q '^systemctl' "$scratch/state/calls.log"; then
    fail "[$systemd] postinst called systemctl: $(cat "$scratch/state/calls.log")"
  fi
  ! called 'systemctl enable.*' || fail "[$systemd] postinst enabled the service itself"

  # An upgrade configures again: the user stays the one made first.
  echo "patient data" >"$state/kivora.sqlite3"
  run postinst configure 0.1-1
  ! called 'adduser.*' || fail "[$systemd] postinst added the user a second time"
  [[ "$(grep -c kivora-server "$scratch/state/users")" == 1 ]] || fail "[$systemd] two kivora-server users"
  [[ -f "$state/kivora.sqlite3" ]] || fail "[$systemd] configure lost the data"
  if [[ $systemd == running ]]; then
    called 'systemctl try-restart kivora-server.service' || fail "[$systemd] an upgrade did not restart a running server"
  fi

  # Removal: stopped and disabled where systemd runs; data, log and user stay.
  ln -s /nonexistent/kivora-server.service "$root/etc/systemd/system/multi-user.target.wants/kivora-server.service"
  ln -s /dev/null "$root/etc/systemd/system/multi-user.target.wants/other.service"
  run prerm remove
  if [[ $systemd == running ]]; then
    called 'systemctl stop kivora-server.service' || fail "[$systemd] prerm did not stop the service"
    called 'systemctl disable kivora-server.service' || fail "[$systemd] prerm did not disable the service"
  elif [[ -s "$scratch/state/calls.log" ]]; then
    fail "[$systemd] prerm called: $(cat "$scratch/state/calls.log")"
  fi
  run postrm remove
  [[ -f "$state/kivora.sqlite3" && -d "$logs" ]] || fail "[$systemd] a removal deleted the data or the log"
  has_user || fail "[$systemd] a removal deleted the user"
  [[ ! -L "$root/etc/systemd/system/multi-user.target.wants/kivora-server.service" ]] ||
    fail "[$systemd] a removal left the service's enable link"
  [[ -L "$root/etc/systemd/system/multi-user.target.wants/other.service" ]] ||
    fail "[$systemd] a removal deleted another unit's link"

  # Purge: the data, the log and the user go.
  run postrm purge
  [[ ! -e "$state" && ! -e "$logs" ]] || fail "[$systemd] a purge left $state or $logs"
  { ! has_user && ! has_group; } || fail "[$systemd] a purge left the kivora-server user or group"

  # dpkg runs postrm purge again after a removal that already purged, and on a machine without the user.
  run postrm purge
done

# Without adduser (a minimal system), postinst falls back on useradd.
reset_machine
rm "$tools/adduser"
run postinst configure
called 'useradd --system .* kivora-server' || fail "postinst without adduser did not use useradd"
has_user || fail "postinst without adduser made no user"
echo "maintainer scripts: every case passed"
