#!/usr/bin/env bash
# One step from a fresh Debian 12 machine to the running window: installs the
# packages, builds the three programs into build/ and starts TAVOK on the
# virtual handset (no device needed). The tests and benchmarks are built by
# scripts/test.sh (or `cmake --build build`), not here, so the window comes
# up as soon as the programs are ready. Extra arguments go to the program, e.g.
#   scripts/setup.sh --device hid
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" --target tavok tavokctl tavok-handset sample_data sample_registry
if [ $# -eq 0 ]; then set -- --device virtual; fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "setup.sh: built into $root/build/src; the window needs a graphical session (no DISPLAY or WAYLAND_DISPLAY here)." >&2
    echo "setup.sh: on this terminal use the command line, e.g. $root/build/src/tavokctl --device virtual download all readback all" >&2
    exit 0
fi
exec "$root/build/src/tavok" "$@"
