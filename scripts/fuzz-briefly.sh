#!/usr/bin/env bash
# One fuzz target as a test: every input kept under its crashers folder must run clean, then the
# target fuzzes for a few seconds from its committed seed corpus (new finds go to a temporary
# folder, so the committed corpus stays as it is). The seed is fixed (PIXMO_FUZZ_SEED, default 1)
# so that a failure seen here can be replayed; long searches use other seeds.
#   scripts/fuzz-briefly.sh FUZZER SECONDS CORPUS_DIR CRASHERS_DIR
set -uo pipefail
fuzzer=$1 seconds=$2 corpus=$3 crashers=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -d "$crashers" ] && [ -n "$(ls -A "$crashers")" ]; then
  "$fuzzer" -rss_limit_mb=2048 -timeout=20 "$crashers"/* || { echo "a kept crasher fails again"; exit 1; }
fi
"$fuzzer" -seed="${PIXMO_FUZZ_SEED:-1}" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work" "$corpus"
status=$?
for found in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
  [ -e "$found" ] && { echo "found: $found ($(od -An -tx1 "$found" | head -2 | tr -s ' '))"; status=1; }
done
exit $status
