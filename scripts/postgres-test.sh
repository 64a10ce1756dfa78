#!/usr/bin/env bash
# A throw-away PostgreSQL server on 127.0.0.1 for the registry's store tests.
#
#   eval "$(scripts/postgres-test.sh start)"   # exports TAVOK_TEST_PG and TAVOK_TEST_PG_DIR
#   scripts/postgres-test.sh stop              # stops it and removes its folder
#   scripts/postgres-test.sh run CMD [ARGS]    # start, run CMD with TAVOK_TEST_PG set, stop;
#                                              # exits with CMD's status
#
# The cluster lives in a temporary folder, listens on loopback only, trusts
# local connections and runs as a non-root user ("postgres" when started as
# root). PostgreSQL is installed with apt-get when it is missing.
set -euo pipefail

log() { echo "postgres-test: $*" >&2; }

find_bin() {
    local d
    d=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
    [ -n "$d" ] && [ -x "$d/initdb" ] && echo "$d"
}

ensure_installed() {
    if [ -z "$(find_bin)" ]; then
        if [ "$(id -u)" -ne 0 ]; then
            log "PostgreSQL is not installed (run as root: apt-get install -y postgresql)"
            exit 1
        fi
        log "installing PostgreSQL"
        export DEBIAN_FRONTEND=noninteractive
        apt-get install -y postgresql >&2 || { apt-get update >&2 && apt-get install -y postgresql >&2; }
    fi
    if [ -z "$(find_bin)" ]; then
        log "no initdb found after installing PostgreSQL"
        exit 1
    fi
}

# Runs a command as the cluster's owner.
as_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

start() {
    ensure_installed
    local bin dir port tries=0
    bin=$(find_bin)
    if [ "$(id -u)" -eq 0 ] && ! id postgres >/dev/null 2>&1; then
        useradd --system --home-dir /nonexistent --shell /usr/sbin/nologin postgres
    fi
    dir=$(mktemp -d "${TMPDIR:-/tmp}/tavok-pg.XXXXXX")
    chmod 700 "$dir"
    [ "$(id -u)" -eq 0 ] && chown postgres "$dir"
    as_owner "$bin/initdb" -D "$dir/data" -U postgres -A trust -E UTF8 --locale=C --no-sync >"$dir/initdb.log" 2>&1 ||
        { log "initdb failed:"; cat "$dir/initdb.log" >&2; exit 1; }
    while :; do
        port=$((20000 + RANDOM % 40000))
        if as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
            -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c fsync=off -c full_page_writes=off -c synchronous_commit=off" \
            start >/dev/null 2>&1; then
            break
        fi
        tries=$((tries + 1))
        if [ "$tries" -ge 5 ]; then
            log "the server did not start:"
            cat "$dir/server.log" >&2 || true
            exit 1
        fi
    done
    "$bin/createdb" -h 127.0.0.1 -p "$port" -U postgres tavok_test
    log "server on 127.0.0.1:$port, folder $dir"
    echo "export TAVOK_TEST_PG='host=127.0.0.1 port=$port dbname=tavok_test user=postgres'"
    echo "export TAVOK_TEST_PG_DIR='$dir'"
}

stop() {
    local dir=${1:-${TAVOK_TEST_PG_DIR:-}}
    if [ -z "$dir" ] || [ ! -d "$dir/data" ]; then
        log "nothing to stop"
        return 0
    fi
    local bin
    bin=$(find_bin)
    as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
    rm -rf "$dir"
}

case "${1:-start}" in
start)
    start
    ;;
stop)
    stop "${2:-}"
    ;;
run)
    shift
    [ $# -gt 0 ] || { log "usage: $0 run CMD [ARGS]"; exit 2; }
    eval "$(start)"
    trap 'stop "$TAVOK_TEST_PG_DIR"' EXIT
    set +e
    "$@"
    status=$?
    set -e
    exit "$status"
    ;;
*)
    log "usage: $0 start | stop [DIR] | run CMD [ARGS]"
    exit 2
    ;;
esac
