#!/usr/bin/env bash
# Installs the Debian 12 packages TAVOK needs to build, test and run.
# Only packages that are missing are installed.
#   scripts/install-deps.sh              build, test and run (packages.txt)
#   scripts/install-deps.sh --packaging  also what scripts/package.sh checks
#                                        the .deb with
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mapfile -t wanted < <(grep -v '^\s*#' "$here/packages.txt" | grep -v '^\s*$')
case "${1:-}" in
  "") ;;
  --packaging) wanted+=(dpkg-dev fakeroot file gzip lintian desktop-file-utils appstream) ;;
  *) echo "usage: $0 [--packaging]" >&2; exit 2 ;;
esac
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
