#!/usr/bin/env bash
# make package: a Debian package of the installed files, with run-time dependencies computed.
set -euo pipefail
build=$(cd "$1" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 || fail "$(cat "$out/cpack.log")"
deb=$(ls "$out"/pixmo_*.deb)
info=$(dpkg-deb -I "$deb")
depends=$(sed -n 's/^ Depends: //p' <<<"$info")
for lib in libc6 libstdc++6 libfltk1.3 libasound2 libopenimageio2.4 libpng16-16; do
  grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/pixmo ./usr/lib/pixmo/pixmo-window.so ./usr/bin/rendex ./usr/bin/pictrans ./usr/bin/morphix ./usr/bin/samplegen \
         ./usr/share/man/man1/pixmo.1 ./usr/share/applications/pixmo.desktop \
         ./usr/share/mime/packages/pixmo.xml ./usr/share/icons/hicolor/scalable/apps/pixmo.svg; do
  grep -qF " $f" <<<"$contents" || fail "package lacks $f"
done
grep -q "bin/.*_tests\|bin/bench_" <<<"$contents" && fail "tests or benchmarks in the package"
echo "package test passed: $(basename "$deb")"
echo "Depends: $depends"
