#!/usr/bin/env bash
# check.sh SOURCE WORK TESTS: builds the Debian package from SOURCE with tools/package-linux into
# WORK, checks it with lintian, desktop-file-validate and appstreamcli, checks that it holds what
# it should and nothing else, unpacks it into a temporary root and runs TESTS (installed_test.cpp)
# against that root on a headless display large enough for the window at twice the scale.
# The release build is SOURCE/build-package, the one tools/package-linux makes by default: a
# package built before is only brought up to date, and ccache shares the compiled objects with
# other trees of the sources.
set -euo pipefail
source=$1 work=$2 tests=$3
here=$(cd "$(dirname "$0")" && pwd)

started=$(date +%s)
deb=$("$source/tools/package-linux" --build "$source/build-package" --out "$work/out" | tail -n1)
echo "package: $deb ($(($(date +%s) - started)) s to build)"

# lintian: no error, and no warning but those tests/package/lintian-warnings names (with why).
allowed=$(sed -n 's/^\([a-z0-9-]\+\) .*/\1/p' "$here/lintian-warnings" | sort -u)
report=$(lintian --no-cfg --display-level '>=warning' "$deb" || true)
echo "$report"
if grep -q '^E: ' <<<"$report"; then
  echo "lintian: errors" >&2
  exit 1
fi
warned=$(sed -n 's/^W: [^:]*: \([a-z0-9-]\+\).*/\1/p' <<<"$report" | sort -u)
unexpected=$(comm -23 <(echo "$warned") <(echo "$allowed") | grep . || true)
if [ -n "$unexpected" ]; then
  echo "lintian: warnings not in tests/package/lintian-warnings: $unexpected" >&2
  exit 1
fi

# What the package holds, and nothing else.
expected=$(cat <<'LIST'
./usr/bin/kestol -> ../lib/kestol-desktop/kestol
./usr/lib/kestol-desktop/kestol
./usr/lib/kestol-desktop/kestol-app
./usr/lib/kestol-desktop/web-process/libkestol-web-process.so
./usr/share/applications/com.kestol.desktop.desktop
./usr/share/doc/kestol-desktop/changelog.gz
./usr/share/doc/kestol-desktop/copyright
./usr/share/icons/hicolor/128x128/apps/com.kestol.desktop.png
./usr/share/icons/hicolor/16x16/apps/com.kestol.desktop.png
./usr/share/icons/hicolor/24x24/apps/com.kestol.desktop.png
./usr/share/icons/hicolor/256x256/apps/com.kestol.desktop.png
./usr/share/icons/hicolor/32x32/apps/com.kestol.desktop.png
./usr/share/icons/hicolor/48x48/apps/com.kestol.desktop.png
./usr/share/icons/hicolor/512x512/apps/com.kestol.desktop.png
./usr/share/icons/hicolor/64x64/apps/com.kestol.desktop.png
./usr/share/icons/hicolor/scalable/apps/com.kestol.desktop.svg
./usr/share/metainfo/com.kestol.desktop.metainfo.xml
LIST
)
held=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { $1=$2=$3=$4=$5=""; sub(/^ +/, ""); print }' | sort)
if [ "$held" != "$expected" ]; then
  echo "the package holds other files than it should:" >&2
  diff <(echo "$expected") <(echo "$held") >&2 || true
  exit 1
fi
# Its dependencies come from dpkg-shlibdeps: the engine's library among them.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
grep -q 'libwebkit2gtk-4.1-0' <<<"$depends" || { echo "no dependency on the engine" >&2; exit 1; }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/com.kestol.desktop.desktop"
appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/com.kestol.desktop.metainfo.xml"

# The publisher and the licence are the build's packager settings wherever the package names them.
setting() { sed -n "s/^$1:[A-Z]*=//p" "$source/build-package/CMakeCache.txt"; }
maintainer=$(setting KESTOL_PACKAGE_MAINTAINER)
license=$(setting KESTOL_PACKAGE_LICENSE)
copyright=$root/usr/share/doc/kestol-desktop/copyright
metainfo=$root/usr/share/metainfo/com.kestol.desktop.metainfo.xml
mismatch=()
[ "$(dpkg-deb -f "$deb" Maintainer)" = "$maintainer" ] || mismatch+=("control: Maintainer")
grep -qxF "Upstream-Contact: $maintainer" "$copyright" || mismatch+=("copyright: Upstream-Contact")
grep -qxF "License: $license" "$copyright" || mismatch+=("copyright: License")
grep -qxF "Copyright: $(setting KESTOL_PACKAGE_COPYRIGHT)" "$copyright" ||
  mismatch+=("copyright: Copyright")
grep -qF "<project_license>$license</project_license>" "$metainfo" ||
  mismatch+=("metainfo: project_license")
if ((${#mismatch[@]})); then
  echo "not as the packager settings say: ${mismatch[*]}" >&2
  exit 1
fi

KESTOL_INSTALLED_ROOT=$root "$source/tools/with-display" --screen 3840x2160 "$tests"
