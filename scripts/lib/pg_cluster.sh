# Sourced by benchmarks and shell tests: a throwaway PostgreSQL cluster on a free loopback port,
# with trust authentication and an empty database `kivora`.
#
#   source "$root/scripts/lib/pg_cluster.sh"
#   pg_cluster_start DIR   # prints the database's URL and exports it as KIVORA_PG_URL
#   pg_cluster_stop DIR    # stops the server (immediate shutdown)
#
# The cluster lives in DIR/cluster. PostgreSQL refuses to run as root, so as root initdb and
# postgres run as the `postgres` user (Debian's postgresql package creates it); when that user
# cannot reach DIR (a folder from `mktemp -d` is root's alone), DIR/cluster links to a folder of
# its own under /tmp, which pg_cluster_stop removes. A watchdog stops the server should the
# calling shell end without pg_cluster_stop.

pg_cluster_bindir() {
  local dir
  dir=$(pg_config --bindir 2>/dev/null || true)
  [[ -x "$dir/initdb" && -x "$dir/postgres" ]] || dir=/usr/lib/postgresql/15/bin
  if [[ ! -x "$dir/initdb" || ! -x "$dir/postgres" ]]; then
    echo "PostgreSQL is not installed (no initdb in \`pg_config --bindir\` nor in $dir): run scripts/setup" >&2
    return 1
  fi
  printf '%s' "$dir"
}

# Runs a command as the cluster's owner, in a clean environment (no PG* variable of the caller's).
pg_cluster_as_owner() {
  local run=()
  ((EUID == 0)) && run=(setpriv --reuid=postgres --regid=postgres --init-groups --)
  "${run[@]}" env -i LC_ALL=C TZ=UTC PATH=/usr/bin:/bin "$@"
}

pg_cluster_start() {
  local dir="$1" bindir cluster port started=""
  bindir=$(pg_cluster_bindir) || return 1
  mkdir -p "$dir/cluster" || return 1
  cluster=$(cd "$dir/cluster" && pwd)
  if ((EUID == 0)); then
    chown postgres: "$cluster"
    if ! pg_cluster_as_owner test -w "$cluster"; then
      rmdir "$cluster"
      cluster=$(mktemp -d /tmp/kivora-pg-XXXXXX) || return 1
      chown postgres: "$cluster"
      ln -s "$cluster" "$dir/cluster"
    fi
  fi
  chmod 700 "$cluster"
  if ! pg_cluster_as_owner "$bindir/initdb" --pgdata "$cluster/data" --username kivora --auth trust \
      --encoding UTF8 --locale C --no-sync --no-instructions >"$cluster/initdb.log" 2>&1; then
    echo "initdb failed:" >&2
    cat "$cluster/initdb.log" >&2
    return 1
  fi
  # A Unix socket's path has room for about 100 bytes; under a deep folder the cluster goes
  # without one (the URL is TCP on loopback).
  local sockets="-k $cluster"
  ((${#cluster} + 16 > 100)) && sockets="-c unix_socket_directories="
  # A port that looks free may be taken before postgres binds it: then another one.
  for _ in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 30000))
    if pg_cluster_as_owner "$bindir/pg_ctl" start --wait --timeout 60 --pgdata "$cluster/data" \
        --log "$cluster/postgres.log" \
        -o "-p $port -h 127.0.0.1 $sockets -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
        >/dev/null 2>&1; then
      started=1
      break
    fi
    grep -q -e 'could not bind' -e 'already in use' "$cluster/postgres.log" 2>/dev/null || break
  done
  if [[ -z "$started" ]]; then
    echo "postgres did not start:" >&2
    tail -n 20 "$cluster/postgres.log" >&2
    return 1
  fi
  # setsid -f: the watchdog is not one of the calling shell's jobs, so that shell's `wait` does
  # not wait for it. It ends once the server stopped or the shell is gone; then it stops the
  # server and removes a folder under /tmp that the caller's own clean-up would not reach.
  setsid -f bash -c '
    shell=$1 cluster=$2 link=$3
    while kill -0 "$shell" 2>/dev/null && [[ -f "$cluster/data/postmaster.pid" ]]; do sleep 1; done
    pid=$(head -n 1 "$cluster/data/postmaster.pid" 2>/dev/null) || exit 0
    kill -QUIT "$pid" 2>/dev/null
    for _ in $(seq 100); do [[ -f "$cluster/data/postmaster.pid" ]] || break; sleep 0.1; done
    [[ -n "$link" ]] && rm -rf "$cluster"' \
    pg_cluster_watchdog "$$" "$cluster" "$([[ -L "$dir/cluster" ]] && echo 1)" </dev/null >/dev/null 2>&1
  pg_cluster_as_owner "$bindir/createdb" --host 127.0.0.1 --port "$port" --username kivora kivora || return 1
  export KIVORA_PG_URL="postgresql://kivora@127.0.0.1:$port/kivora"
  printf '%s\n' "$KIVORA_PG_URL"
}

pg_cluster_stop() {
  local dir="$1" cluster pid
  cluster=$(readlink -f "$dir/cluster") || return 0
  pid=$(head -n 1 "$cluster/data/postmaster.pid" 2>/dev/null)
  if [[ -n "$pid" ]] && kill -QUIT "$pid" 2>/dev/null; then
    # postmaster.pid goes when the server has stopped.
    for _ in $(seq 200); do
      [[ -f "$cluster/data/postmaster.pid" ]] || break
      sleep 0.05
    done
    [[ -f "$cluster/data/postmaster.pid" ]] && kill -KILL "$pid" 2>/dev/null
  fi
  if [[ -L "$dir/cluster" ]]; then
    rm -rf "$cluster"
    rm -f "$dir/cluster"
  fi
  return 0
}
