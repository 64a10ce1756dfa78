#!/usr/bin/env bash
# Builds the Debian package and checks it.
#   scripts/package.sh [BUILD_DIR]      (default: build-package)
# Prints the path of the .deb on the last line. The programs are built with
# Debian's hardening flags and installed under /usr; the package depends on
# the Debian runtime packages it links with (dpkg-shlibdeps) plus the Qt
# platform plugins, a CJK font and Qt's Chinese translations. Checks: lintian
# (no errors), desktop-file-validate and appstreamcli validate on the files
# as packaged.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-package}"
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
"$root/scripts/install-deps.sh" --packaging

export CPPFLAGS="$(dpkg-buildflags --get CPPFLAGS)"
export CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $CPPFLAGS"
export LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DTAVOK_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
# Only what gets installed; the tests are built and run by scripts/test.sh.
cmake --build "$build" -j "${TAVOK_JOBS:-2}" --target tavok tavokctl tavok-handset packaging_files installed_sample
rm -f "$build"/tavok_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb="$(ls "$build"/tavok_*.deb)"

# The files as they are in the package.
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"
desktop-file-validate "$tree"/usr/share/applications/*.desktop
appstreamcli validate --no-net "$tree"/usr/share/metainfo/*.metainfo.xml
lintian --fail-on error "$deb"
dpkg-deb --field "$deb" Package Version Depends
echo "$deb"
