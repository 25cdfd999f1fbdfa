#!/usr/bin/env bash
# Runs every benchmark program that has been built.
set -uo pipefail
build=${1:-build}
for b in "$build"/bin/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
