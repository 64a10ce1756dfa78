#!/usr/bin/env bash
# Installs the built .deb and runs the first job the way a technician does:
# as an ordinary user, no --folder, on the virtual handset. Every step must
# succeed, the data must land in the user's folder, and nothing may be
# written where the package installed its files.
#   scripts/package-smoke.sh [DEB]    (default: build-package/tavok_*.deb)
# Needs root (apt-get install; the steps run as the user "tavok-smoke", made
# when missing, with a fresh home). KEEP_INSTALLED=1 leaves the package in.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deb="${1:-$(ls "$root"/build-package/tavok_*.deb 2>/dev/null | head -n1)}"
[ -f "$deb" ] || { echo "package-smoke: no .deb (run scripts/package.sh first)" >&2; exit 2; }
case "$deb" in /*) ;; *) deb="$PWD/$deb" ;; esac
[ "$(id -u)" -eq 0 ] || { echo "package-smoke: must run as root" >&2; exit 2; }

user=tavok-smoke
id "$user" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
home="$(mktemp -d /tmp/tavok-smoke.XXXXXX)"
chown "$user" "$home"
stamp="$(mktemp)"
cleanup() {
  rm -rf "$home" "$stamp"
  [ "${KEEP_INSTALLED:-0}" = 1 ] || DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq tavok >/dev/null 2>&1 || true
}
trap cleanup EXIT

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
# Every folder the package put files into: none of them may change.
mapfile -t dirs < <(dpkg -L tavok | while read -r f; do [ -d "$f" ] || dirname "$f"; done | sort -u)
sleep 1
touch "$stamp"

step() {
  echo "+ tavokctl $*"
  runuser -u "$user" -- env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 tavokctl "$@"
}
step --device virtual sample
step --device virtual download all readback all
step --device virtual registry init
step --device virtual serial write TVK 2026 001 --user smoke --remark package-smoke
step registry list | grep -q TVK2026001 || { echo "package-smoke: TVK2026001 is not registered" >&2; exit 1; }

data="$home/.local/share/tavok"
for f in TXT/菜品表.TXT TXT1/菜品表.TXT Database/TAVOK.mdb; do
  [ -s "$data/$f" ] || { echo "package-smoke: $data/$f is missing" >&2; exit 1; }
done
# What came back is what was sent (read-back pads records with spaces).
for f in "$data"/TXT/*; do
  diff -q -Z "$f" "$data/TXT1/$(basename "$f")" >/dev/null ||
    { echo "package-smoke: $(basename "$f") came back different" >&2; exit 1; }
done
changed="$(find "${dirs[@]}" -maxdepth 1 -newer "$stamp" 2>/dev/null || true)"
if [ -n "$changed" ]; then
  echo "package-smoke: written under the install prefix:" >&2
  echo "$changed" >&2
  exit 1
fi
echo "package-smoke: passed"
