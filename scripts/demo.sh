#!/usr/bin/env bash
# Generates a sample picture and hands it to pixmo.
set -euo pipefail
build=${1:-build}
bin="$build/bin"
out="$build/demo"
mkdir -p "$out"
if [ -x "$bin/samplegen" ]; then
  "$bin/samplegen" > "$out/sample.iff"
  "$bin/pixmo" -v -c "$out/sample.iff"
else
  echo "demo: samplegen is not built yet" >&2
  exit 1
fi
