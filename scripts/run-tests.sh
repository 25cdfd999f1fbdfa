#!/usr/bin/env bash
# Runs every test: the normal build under a private Xvfb (window tests need a display),
# then the library tests of the sanitizer build, then each fuzz target for a few seconds, then the
# read-ahead's and the pass parts' tests under ThreadSanitizer.
set -uo pipefail
build=${1:-build}
asan=${2:-build-asan}
fuzz=${3:-}
tsan=${4:-}
root=$(cd "$(dirname "$0")/.." && pwd)

xvfb_pid=""
export PIXMO_TEST_HOME
PIXMO_TEST_HOME=$(mktemp -d)
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$PIXMO_TEST_HOME"
}
trap cleanup EXIT

# Our own Xvfb: it picks a free display and writes its number once it accepts clients
# (-displayfd). DISPLAY is set only when our server said so and still runs, so the tests never
# drive another server that answers on that number.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$PIXMO_TEST_HOME/display" \
  >/dev/null 2>&1 &
xvfb_pid=$!
disp=""
for _ in $(seq 100); do
  disp=$(head -n 1 "$PIXMO_TEST_HOME/display" 2>/dev/null)
  [ -n "$disp" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$disp" ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
  echo "run-tests: Xvfb did not start (is the xvfb package installed?)" >&2
  exit 1
fi
export DISPLAY=":$disp"
export HOME="$PIXMO_TEST_HOME"

status=0
# Formatting is part of the build's rules: every C++ file follows .clang-format.
unformatted=$(cd "$root" && git ls-files '*.cpp' '*.h' 2>/dev/null | xargs -r clang-format --dry-run -Werror 2>&1 | grep -c 'error:' || true)
if [ "${unformatted:-0}" != 0 ]; then
  echo "clang-format: $unformatted places do not follow .clang-format (run clang-format -i on the files named by clang-format --dry-run)"
  status=1
fi
(cd "$root/$build" && ctest --output-on-failure -j "$(nproc)" --timeout 600) || status=1
(cd "$root/$asan" && ctest --output-on-failure -j "$(nproc)" --timeout 900) || status=1
if [ -n "$fuzz" ]; then
  (cd "$root/$fuzz" && ctest --output-on-failure -L fuzz -j "$(nproc)" --timeout 300) || status=1
fi
if [ -n "$tsan" ]; then
  (cd "$root/$tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --output-on-failure -R '^(ReadAheadTest|PassParts)\.' -j "$(nproc)" --timeout 300) || status=1
fi
exit $status
