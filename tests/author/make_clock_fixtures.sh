#!/usr/bin/env bash
# Inputs whose clock is awkward for a Blu-ray stream file, made with ffmpeg:
#   clock_20000s.ts   the clock starts at 20000 s (-output_ts_offset)
#   clock_jump.ts     two 10 s recordings joined byte-wise: the clock jumps by
#                     one hour in the middle
#   clock_wrap.ts     the 33-bit clock wraps 5 s into the recording
#
#   make_clock_fixtures.sh OUTDIR
#
# Cached: existing files are kept; each is written under a temporary name first.
# Bump VERSION to make them again. The encoders run on one thread (-threads 1,
# x264's threads=1), so that the files are the same on every machine.
set -euo pipefail
VERSION=2
out=${1:?usage: make_clock_fixtures.sh OUTDIR}
mkdir -p "$out"
stamp=$out/.clock-fixtures-version
if [ "$(cat "$stamp" 2>/dev/null || true)" != "$VERSION" ]; then
    rm -f "$out/clock_20000s.ts" "$out/clock_jump.ts" "$out/clock_wrap.ts"
    echo "$VERSION" >"$stamp.tmp.$$" && mv -f "$stamp.tmp.$$" "$stamp"
fi

tmp=()
cleanup() { [ ${#tmp[@]} -eq 0 ] || rm -f "${tmp[@]}"; }
trap cleanup EXIT

# record SECONDS OFFSET FILE: H.264 1080i 29.97 with AC-3 5.1, clock shifted by OFFSET seconds.
record() {
    ffmpeg -nostdin -hide_banner -loglevel error -y \
        -f lavfi -i "testsrc2=size=1920x1080:rate=30000/1001:duration=$1" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$1" \
        -map 0:v -c:v libx264 -preset veryfast -pix_fmt yuv420p -b:v 1M -g 30 \
        -flags +ildct+ilme -field_order tt -x264-params interlaced=1:tff=1:threads=1 -aspect 16:9 \
        -map 1:a -c:a ac3 -ac 6 -b:a 384k -threads 1 -t "$1" \
        -output_ts_offset "$2" -f mpegts "$3"
}

make() {
    local name=$1; shift
    [ -s "$out/$name" ] && return 0
    local part=$out/.$name.part.$$
    tmp+=("$part" "$part.a" "$part.b")
    "$@" "$part"
    mv -f "$part" "$out/$name"
    echo "made $out/$name"
}

joined() {
    record 10 100 "$1.a"
    record 10 3700 "$1.b"
    cat "$1.a" "$1.b" >"$1"
}

# 2^33 / 90000 = 95443.7176 s: start 5 s before the wrap.
make clock_20000s.ts record 10 20000
make clock_jump.ts joined
make clock_wrap.ts record 10 95438.7
