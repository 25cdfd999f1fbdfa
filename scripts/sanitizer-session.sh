#!/usr/bin/env bash
# A whole-program LeakSanitizer session: the real pixmo of a sanitizer build without
# PIXMO_LIBS_ONLY, on a private Xvfb, through the menus, a help window, Import Sound twice and
# File > Exit. Leaks of the platform's libraries (fontconfig, Mesa) are suppressed; any other
# is ours, and the status is then not 0.
#   cmake -S . -B build-asan-full -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPIXMO_SANITIZE=ON
#   cmake --build build-asan-full --target pixmo pixmo_window_part samplegen
#   scripts/sanitizer-session.sh build-asan-full
set -uo pipefail
build=${1:-build-asan-full}
bin=$(cd "$build/bin" && pwd) || exit 2
work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 2
"$bin/samplegen" -p shape -W 120 -H 80 -o shot.# -n 1 3 >/dev/null || exit 2
printf 'leak:libfontconfig.so\nleak:swrast_dri.so\n' >suppressions
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>display >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s display ] && break; sleep 0.1; done
[ -s display ] || { echo "sanitizer-session: Xvfb did not start" >&2; exit 2; }
export DISPLAY=":$(head -n 1 display)" HOME="$work"
export ASAN_OPTIONS=detect_leaks=1:malloc_context_size=40
export LSAN_OPTIONS="suppressions=$work/suppressions:print_suppressions=0"
"$bin/pixmo" shot. >out 2>err &
pixmo=$!
step() { xdotool key "$1"; sleep 1; }
seen() { timeout 10 xdotool search --sync --name "$1" >/dev/null && echo "  $1: shown"; }
timeout 30 xdotool search --sync --name "Pixmo:" >/dev/null || { echo "no window" >&2; exit 2; }
sleep 2
for _ in 1 2; do
  xdotool mousemove 640 512
  step alt+f; step u; seen "Import Sound"; step Escape
done
xdotool mousemove 640 512
step alt+h; step Down; step Return; seen "Help"
xdotool mousemove 640 512
step alt+f; step x
for _ in $(seq 150); do kill -0 "$pixmo" 2>/dev/null || break; sleep 0.2; done
kill "$pixmo" 2>/dev/null && echo "sanitizer-session: pixmo did not end at File > Exit" >&2
wait "$pixmo"
status=$?
grep -A30 -E "^(Direct|Indirect) leak" err
[ $status = 0 ] && echo "sanitizer-session: no leak of ours" || echo "sanitizer-session: status $status"
exit $status
