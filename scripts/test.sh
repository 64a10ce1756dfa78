#!/usr/bin/env bash
# Runs every test: installs what is missing, builds into build/, starts a
# throw-away PostgreSQL on loopback for the shared-registry tests and runs
# ctest. Usage: scripts/test.sh [BUILD_DIR [extra cmake options...]]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
shift || true
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build"
if [ -x "$root/scripts/postgres-test.sh" ] && [ -z "${TAVOK_TEST_PG:-}" ]; then
  # shellcheck disable=SC1090
  eval "$("$root/scripts/postgres-test.sh" start)"
  trap '"$root/scripts/postgres-test.sh" stop >/dev/null 2>&1 || true' EXIT
fi
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 --timeout 300
