#!/bin/bash
# Peak memory and time of the converters and of pixmo on inputs that claim huge pictures over
# little data, and on a real picture at the size limit: prints one line per run with its status,
# seconds and peak resident memory, and fails when a peak passes the picture limit
# (PIXMO_MAX_PIXELS x 4 bytes, 1 GiB by default) by more than MARGIN_MIB (default 192: what the
# converters' libraries take before they read anything).
#   scripts/converter-memory.sh [BIN_DIR]     (default build/bin)
set -u
margin=${MARGIN_MIB:-192}
limit_mib=$(( ${PIXMO_MAX_PIXELS:-268435456} * 4 / 1048576 ))
failed=0
bin=$(cd "${1:-build/bin}" && pwd)
work=$(mktemp -d /tmp/pixmo-memory-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - <<'PY'
import struct

def native(w, h, tiles=b"", size=None):  # size: of the TBMP group's data, when not its tiles'
    tbhd = b"TBHD" + struct.pack(">IIIHHIHHI", 24, w, h, 1, 1, 3, 0, 1, 1)
    inner = size if size is not None else 4 + len(tiles)
    tbmp = b"FOR4" + struct.pack(">I", inner) + b"TBMP" + tiles
    return b"FOR4" + struct.pack(">I", 4 + len(tbhd) + 8 + inner) + b"CIMG" + tbhd + tbmp

def tile(side, payload):
    return b"RGBA" + struct.pack(">IHHHH", 8 + len(payload), 0, 0, side - 1, side - 1) + payload

open("wide.ppm", "wb").write(b"P6\n30000 30000\n255\n" + b"\1" * 62)          # 82 bytes
open("huge.ppm", "wb").write(b"P6\n65535 65535\n255\n" + b"\1" * 62)
# 78 bytes: a 16384 x 16384 header and one damaged 64 x 64 tile.
open("sparse-16k.iff", "wb").write(native(16384, 16384, tile(64, bytes([0xFF, 1, 0xFF, 2, 0xFF, 3, 0, 0]))))
# 16 MB: one RLE tile over 16384 x 16384 whose runs fill it.
open("rle-16k.iff", "wb").write(native(16384, 16384, tile(16384, bytes([0xFF, 0x40]) * (8 << 20))))
# 9.4 MB of garbage claiming 24576 x 24576.
open("garbage-24k.iff", "wb").write(native(24576, 24576, tile(24576, bytes((i * 37) & 0xFF for i in range(9400000)))))
# 64 MB claiming 65536 x 65536.
open("garbage-64k.iff", "wb").write(native(65536, 65536, tile(65535, bytes((i * 91) & 0xFF for i in range(64 << 20)))))
# A tile chunk of 2 GB (sparse) whose rectangle is 64 x 64.
with open("chunk-2g.iff", "wb") as f:
    chunk = 0x7FFFFF00
    head = native(64, 64, b"RGBA" + struct.pack(">IHHHH", chunk, 0, 0, 63, 63), size=4 + 8 + chunk)
    f.write(head)
    f.truncate(len(head) + chunk - 8)
PY

measure() {  # label, input for stdin or "-", program and arguments
    local label=$1 input=$2
    shift 2
    local stdin=/dev/null
    [ "$input" != - ] && stdin=$input
    /usr/bin/time -f "%x %e %M" -o time.txt "$@" < "$stdin" > /dev/null 2> err.txt
    read -r status seconds kb < <(tail -1 time.txt)
    local verdict=ok
    if [ "$kb" -gt $(( (limit_mib + margin) * 1024 )) ]; then verdict="OVER $limit_mib + $margin MiB"; failed=1; fi
    printf '%-28s status %-3s %6.2f s %8.1f MiB %-4s %s\n' "$label" "$status" "$seconds" "$(echo "$kb / 1024" | bc -l)" \
        "$verdict" "$(grep -v '^Command exited' err.txt | head -1)"
}

measure "rendex wide.ppm" - "$bin/rendex" wide.ppm
measure "rendex huge.ppm" - "$bin/rendex" huge.ppm
measure "pictrans wide.ppm" - "$bin/pictrans" wide.ppm
measure "pictrans huge.ppm" - "$bin/pictrans" huge.ppm
for f in rle-16k sparse-16k garbage-24k garbage-64k chunk-2g; do
    measure "morphix $f.iff" "$f.iff" "$bin/morphix" -t tga out.tga
    measure "pixmo -c $f.iff" - "$bin/pixmo" -c "$f.iff"
    measure "pixmo --verify $f.iff" - "$bin/pixmo" --verify "$f.iff"
done
exit $failed
