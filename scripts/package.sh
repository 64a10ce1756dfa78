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

# Every hardening feature: besides the defaults (stack protector, format
# checks, fortified functions, RELRO) full RELRO through BIND_NOW. Fortified
# functions at level 3 (dpkg 1.22's default; gcc 12 and glibc 2.36 have it)
# also check copies whose bounds are known only at run time. glibc keeps the
# plain function where the bound is proven at compile time (poll on one
# descriptor) or not known at all (read into a heap buffer), and those are the
# programs' only calls lintian counts (it leaves out memcpy and memset, which
# are fortified): its hardening-no-fortify-functions would name all three
# programs, so packaging/tavok.lintian-overrides says why, and lintian -I
# --pedantic shows no hardening tag. The flags are taken from the source
# folder, so -ffile-prefix-map maps the sources.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
CPPFLAGS="$(cd "$root" && dpkg-buildflags --get CPPFLAGS)"
export CPPFLAGS="${CPPFLAGS/-D_FORTIFY_SOURCE=2/-D_FORTIFY_SOURCE=3}"
export CXXFLAGS="$(cd "$root" && dpkg-buildflags --get CXXFLAGS) $CPPFLAGS"
export LDFLAGS="$(cd "$root" && dpkg-buildflags --get LDFLAGS)"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# CMake reads CXXFLAGS and LDFLAGS from the environment only when it makes a
# build folder; given on the command line they reach a reused one as well.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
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
