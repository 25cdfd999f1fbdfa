#!/usr/bin/env bash
# make run: a short animation of four beats with a click track, made once into the build
# folder by samplegen, played in pixmo's window; without a display, the analysis of a sample
# picture and one line saying how to watch the animation.
set -euo pipefail
# Arguments: the build folder (build), the folder of the generated files (BUILD/demo).
build=${1:-build}
bin="$build/bin"
out=${2:-$build/demo}
if [ ! -x "$bin/samplegen" ] || [ ! -x "$bin/pixmo" ]; then
  echo "demo: pixmo and samplegen are not built yet (make build)" >&2
  exit 1
fi
mkdir -p "$out"

# The pictures and the sound come from the same samplegen run, so they always agree; a new
# samplegen makes them anew. The track's name must not begin with "beat.": every name that does
# counts as a frame of the animation.
if [ ! -s "$out/clicks.wav" ] || [ "$bin/samplegen" -nt "$out/clicks.wav" ]; then
  rm -f "$out"/beat.*
  "$bin/samplegen" -p beat -W 480 -H 270 -o "$out/beat.@" -n 1 96 -S "$out/clicks.wav"
fi

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  pixmo=$(cd "$bin" && pwd)/pixmo
  echo "demo: playing $out/beat.1 to beat.96 at 24 frames per second with clicks.wav (close the window to end)"
  echo "demo: while the sound plays, space, S, the arrows and scrubbing are locked: File > Toggle Sound turns it off"
  cd "$out"
  exec "$pixmo" --sound clicks.wav --control-bar -r 24 beat.
fi

"$bin/samplegen" > "$out/sample.iff"
"$bin/pixmo" -v -c "$out/sample.iff"
echo "demo: no display here; to watch the animation with its sound, run make run on a desktop, or there: cd $out && $(cd "$bin" && pwd)/pixmo --sound clicks.wav --control-bar -r 24 beat."
echo "demo: while the sound plays, space, S, the arrows and scrubbing are locked: File > Toggle Sound turns it off"
