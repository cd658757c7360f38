#!/usr/bin/env bash
# The two .deb packages of a build, unpacked into a folder of their own (dpkg-deb -x) and run
# from there.
#
#   packages_test.sh STEP WORK BUILD_DIR VERSION
#
# STEP `build` makes the packages with cpack from BUILD_DIR, checks what they hold and declare,
# and unpacks them into WORK/root; the other steps use that tree: `app`, `server`,
# `server-version`, `desktop`, `unit`; `clean` removes WORK. STEP `prefix` installs BUILD_DIR
# with `cmake --install --prefix` into a folder of its own instead and runs the app from there.
set -euo pipefail
step="$1" work="$2" build="$3" version="$4"
root="$work/root"

# Each step cleans up what it started, also when a check fails.
source "$(dirname "${BASH_SOURCE[0]}")/../support/scratch.sh"

# The app looks for its files beside itself, never through this variable.
unset KIVORA_LAYOUT

control_field() { dpkg-deb --field "$2" "$1"; }

# The width and height of a PNG file, from its header.
png_size() {
  od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d\n", $1*16777216 + $2*65536 + $3*256 + $4, $5*16777216 + $6*65536 + $7*256 + $8 }'
}

step_build() {
  rm -rf "$work"
  mkdir -p "$work/cpack" "$root"
  if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    fail "cpack did not make the packages"
  fi
  local app server
  app=$(ls "$work"/cpack/kivora_*.deb)
  server=$(ls "$work"/cpack/kivora-server_*.deb)

  # What each package declares: shlibdeps found the libraries, the rest is listed by hand.
  local depends
  depends=$(control_field Depends "$app")
  for want in libc6 libsdl2 libcurl fonts-dejavu-core; do
    [[ "$depends" == *"$want"* ]] || fail "kivora does not depend on $want: $depends"
  done
  for want in xdg-utils zenity; do
    [[ "$(control_field Recommends "$app")" == *"$want"* ]] || fail "kivora does not recommend $want"
  done
  depends=$(control_field Depends "$server")
  for want in libc6 libsqlite3 libpq5 adduser; do
    [[ "$depends" == *"$want"* ]] || fail "kivora-server does not depend on $want: $depends"
  done
  [[ "$(control_field Version "$app")" == "$version"-* ]] || fail "kivora's version is not $version"

  dpkg-deb --control "$server" "$scratch/control"
  for script in postinst prerm postrm; do
    [[ -x "$scratch/control/$script" ]] || fail "kivora-server has no executable $script"
  done
  [[ "$(sort "$scratch/control/conffiles")" == $'/etc/kivora-server.conf\n/etc/logrotate.d/kivora-server' ]] ||
    fail "kivora-server's conffiles: $(cat "$scratch/control/conffiles")"

  dpkg-deb --extract "$app" "$root"
  dpkg-deb --extract "$server" "$root"
  local file
  for file in usr/bin/kivora usr/lib/kivora/kivora-window.so usr/share/kivora/kivora.layout.json \
      usr/share/applications/example.orvanta.Kivora.desktop \
      usr/share/metainfo/example.orvanta.Kivora.metainfo.xml \
      usr/share/icons/hicolor/scalable/apps/example.orvanta.Kivora.svg \
      usr/bin/kivora-server usr/lib/systemd/system/kivora-server.service \
      etc/kivora-server.conf etc/logrotate.d/kivora-server usr/share/doc/kivora-server/README.md; do
    [[ -f "$root/$file" ]] || fail "the packages do not install /$file"
  done
  local size
  for size in 16 22 24 32 48 64 128 256; do
    file="$root/usr/share/icons/hicolor/${size}x${size}/apps/example.orvanta.Kivora.png"
    [[ -f "$file" ]] || fail "no ${size}x${size} icon"
    [[ "$(png_size "$file")" == "${size}x${size}" ]] || fail "the ${size}x${size} icon is $(png_size "$file")"
  done
  # Nothing of the build's or the source's folders is baked into the programs.
  if grep -q -F -e "$build/share" -e "$(cd "$(dirname "$0")/../.." && pwd)/layout" "$root/usr/bin/kivora"; then
    fail "the installed kivora names a path of the build or the source tree"
  fi
}

# Runs `kivora --headless` at $1 with two commands; prints its answers.
headless_state() {
  local data
  data=$(mktemp -d "$scratch/app.XXXXXX")
  printf '%s\n' '{"cmd":"state"}' '{"cmd":"exit"}' | timeout 120 "$1" --headless --data-dir "$data" 2>"$data.err"
}

step_app() {
  local bin="$root/usr/bin/kivora" out
  [[ "$("$bin" --version)" == "kivora $version" ]] || fail "kivora --version: $("$bin" --version)"

  out=$(headless_state "$bin") || fail "kivora --headless failed: $(cat "$scratch"/app.*.err)"
  [[ "$(wc -l <<<"$out")" == 2 && "$(head -1 <<<"$out")" == '{"ok":true,"state":'* &&
     "$(tail -1 <<<"$out")" == '{"ok":true}' ]] || fail "kivora --headless answered: $out"

  # Started through a link from another folder, it still finds its files beside the program.
  mkdir -p "$scratch/elsewhere"
  ln -s "$bin" "$scratch/elsewhere/kivora"
  out=$(headless_state "$scratch/elsewhere/kivora") || fail "kivora through a link failed: $out"

  # The window comes from the module beside the program: a frame drawn on a virtual display.
  if command -v xvfb-run >/dev/null; then
    local shot="$scratch/window.png"
    LIBGL_ALWAYS_SOFTWARE=1 timeout 60 xvfb-run -a -s "-screen 0 1280x1024x24" \
      "$bin" --data-dir "$(mktemp -d "$scratch/window.XXXXXX")" --screenshot "$shot" --after 0.5 \
      >"$scratch/window.log" 2>&1 || fail "the installed kivora's window failed: $(tail -5 "$scratch/window.log")"
    [[ -s "$shot" ]] || fail "the installed kivora's window drew nothing"
  fi

  # A copy of the program without its data folder beside it finds no layout, and says where it looked.
  mkdir -p "$scratch/alone/bin"
  cp "$bin" "$scratch/alone/bin/"
  if headless_state "$scratch/alone/bin/kivora" >/dev/null; then
    fail "kivora without share/kivora beside it started anyway"
  fi
  grep -q -F "$scratch/alone/share/kivora/kivora.layout.json" "$scratch"/app.*.err ||
    fail "kivora without its layout did not name $scratch/alone/share/kivora/kivora.layout.json"
}

step_prefix() {
  local prefix="$scratch/prefix" out
  cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" || fail "cmake --install: $(cat "$scratch/install.log")"
  # The settings follow the prefix too, so that an install stays inside it.
  [[ -f "$prefix/etc/kivora-server.conf" ]] || fail "the settings were not installed into $prefix/etc"
  [[ "$("$prefix/bin/kivora" --version)" == "kivora $version" ]] || fail "kivora --version in $prefix"
  out=$(headless_state "$prefix/bin/kivora") || fail "kivora --headless in $prefix failed: $(cat "$scratch"/app.*.err)"
  [[ "$(head -1 <<<"$out")" == '{"ok":true,"state":'* ]] || fail "kivora --headless in $prefix answered: $out"
}

step_server() {
  local bin="$root/usr/bin/kivora-server" log="$scratch/server.log" port="" status
  "$bin" serve --listen 127.0.0.1:0 --data "$scratch/server-data" >/dev/null 2>"$log" &
  pids+=($!)
  for _ in $(seq 600); do
    port=$(sed -n 's|^kivora-server: listening on http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$log" | head -1)
    [[ -n "$port" ]] && break
    kill -0 "${pids[0]}" 2>/dev/null || break
    sleep 0.1
  done
  [[ -n "$port" ]] || fail "the installed kivora-server did not start: $(cat "$log")"
  status=$(curl -s -o /dev/null -w '%{http_code}' --max-time 60 "http://127.0.0.1:$port/healthz")
  [[ "$status" == 200 ]] || fail "/healthz answered $status"
}

step_server_version() {
  local bin="$root/usr/bin/kivora-server" out rc=0
  out=$("$bin" --version 2>"$scratch/err") || rc=$?
  if ((rc == 2)) && grep -q '^usage:' "$scratch/err"; then
    echo "this kivora-server has no --version yet"
    exit 77
  fi
  ((rc == 0)) || fail "kivora-server --version ended with $rc: $(cat "$scratch/err")"
  [[ "$(head -1 <<<"$out")" == "kivora-server $version"* ]] || fail "kivora-server --version: $out"
}

step_desktop() {
  local entry="$root/usr/share/applications/example.orvanta.Kivora.desktop"
  local metainfo="$root/usr/share/metainfo/example.orvanta.Kivora.metainfo.xml" out
  out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
  [[ -z "$out" ]] || fail "desktop-file-validate: $out"
  out=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
  # The entry starts the installed program and shows the installed icon; the metainfo launches the entry.
  local exec icon
  exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [[ -x "$root/usr/bin/$exec" ]] || fail "the entry's Exec=$exec is not an installed program"
  [[ -f "$root/usr/share/icons/hicolor/48x48/apps/$icon.png" ]] || fail "the entry's Icon=$icon is not installed"
  grep -q "<launchable type=\"desktop-id\">$(basename "$entry")</launchable>" "$metainfo" ||
    fail "the metainfo does not launch $(basename "$entry")"
}

step_unit() {
  local unit="$scratch/kivora-server.service" out
  # systemd-analyze refuses a unit whose program is missing: the copy runs the unpacked one.
  grep -q '^ExecStart=/usr/bin/kivora-server serve ' "$root/usr/lib/systemd/system/kivora-server.service" ||
    fail "the unit does not start /usr/bin/kivora-server serve"
  sed "s|^ExecStart=/usr/bin/kivora-server |ExecStart=$root/usr/bin/kivora-server |" \
    "$root/usr/lib/systemd/system/kivora-server.service" >"$unit"
  out=$(SYSTEMD_LOG_LEVEL=notice systemd-analyze verify "$unit" 2>&1) || fail "systemd-analyze verify: $out"
  [[ "$out" != *kivora-server* ]] || fail "systemd-analyze verify: $out"
}

case "$step" in
  build) step_build ;;
  app) step_app ;;
  server) step_server ;;
  server-version) step_server_version ;;
  desktop) step_desktop ;;
  unit) step_unit ;;
  prefix) step_prefix ;;
  clean) rm -rf "$work" ;;
  *) fail "unknown step $step" ;;
esac
