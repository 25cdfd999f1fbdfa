#!/usr/bin/env bash
# Runs every benchmark program that has been built, then a summary of every target they
# checked, met or NOT MET. The benches with the figures of the current speed work run first
# (each against its peer, with its target), the rest after them.
#   scripts/bench.sh [build]        all cores
#   BENCH_CORES=0,1 scripts/bench.sh  every bench under taskset -c 0,1 (what a small machine sees)
#   BENCH_ONLY="decode cache" ...   only these benches (names without bench_)
# Round counts are each bench's own defaults unless set here; the whole run is meant to stay
# near ten minutes on the 15-core machine under its usual load.
set -uo pipefail
build=${1:-build}
cores=${BENCH_CORES:-}
log=$(mktemp /tmp/pixmo-bench-XXXXXX.log)

# name and arguments, in running order
first=(
  "viewcore"
  "present 5"
  "rendex"
  "writer_encode"
  "verify 3"
  "decode"
  "cache 3 60"
  "sequences 2 48"
)
rest=(audiofile detect load sound write playback display_draw timeline first_click "sync 2")

load() { cut -d' ' -f1-3 /proc/loadavg; }
run() {
  local name=$1
  shift
  local b="$build/bin/bench_$name"
  if [ -n "${BENCH_ONLY:-}" ] && ! [[ " $BENCH_ONLY " == *" $name "* ]]; then return; fi
  if ! [ -x "$b" ]; then
    echo "== bench_$name: not built"
    echo "missing: bench_$name" >>"$log"
    return
  fi
  local start=$SECONDS
  echo "== bench_$name${*:+ $*} (load $(load)${cores:+, taskset -c $cores})"
  local out status
  if [ -n "$cores" ]; then
    out=$(taskset -c "$cores" "$b" "$@" 2>&1)
  else
    out=$("$b" "$@" 2>&1)
  fi
  status=$?
  printf '%s\n' "$out" | grep -v '^target: '
  printf '%s\n' "$out" | grep '^target: ' >>"$log"
  if [ "$status" -ne 0 ]; then echo "failed: bench_$name (status $status)" >>"$log"; fi
  echo "   ($((SECONDS - start)) s)"
}

startLoad=$(load)
for entry in "${first[@]}"; do
  # shellcheck disable=SC2086
  run $entry
done
for entry in "${rest[@]}"; do
  # shellcheck disable=SC2086
  run $entry
done
for b in "$build"/bin/bench_*; do
  name=$(basename "$b")
  name=${name#bench_}
  case " ${first[*]%% *} ${rest[*]} " in *" $name "*) ;; *) run "$name" ;; esac
done

echo
echo "== summary: ${cores:+taskset -c $cores, }$(nproc) cores online, load $startLoad at start," \
  "$(load) at end, $SECONDS s"
met=$(grep -c ': met$' "$log")
missed=$(grep -c ': NOT MET$' "$log")
sed -n 's/^target: //p' "$log"
broken=$(grep -cE '^(failed|missing): ' "$log")
grep -E '^(failed|missing): ' "$log"
echo "targets: $met met, $missed NOT MET; benches failed or missing: $broken"
rm -f "$log"
[ "$missed" -eq 0 ] && [ "$broken" -eq 0 ]
