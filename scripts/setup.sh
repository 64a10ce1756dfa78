#!/usr/bin/env bash
# One step from a fresh Debian 12 machine to the running window: installs the
# packages, builds everything into build/ and starts TAVOK on the virtual
# handset (no device needed). Extra arguments go to the program, e.g.
#   scripts/setup.sh --device hid
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build"
cmake --build "$root/build" --target sample_registry
if [ $# -eq 0 ]; then set -- --device virtual; fi
exec "$root/build/src/tavok" "$@"
