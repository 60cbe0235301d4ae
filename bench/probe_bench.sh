#!/usr/bin/env bash
# Probing reads a bounded amount: time velmora-cli probe on a 2 GB transport
# stream (made once with ffmpeg into bench/work/) and on a 20 MB one.
#   bench/probe_bench.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
cli=$build/src/cli/velmora-cli
work=$here/work
mkdir -p "$work"
[ -x /usr/bin/time ] || { echo "bench: needs /usr/bin/time (apt-get install time)" >&2; exit 2; }

small=$work/probe_small.ts
big=$work/probe_2g.ts
if [ ! -f "$small" ]; then
    ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 \
        -f lavfi -i sine=frequency=440:sample_rate=48000 -t 4 \
        -c:v libx264 -preset ultrafast -b:v 40M -minrate 40M -maxrate 40M -bufsize 8M \
        -c:a ac3 -ac 6 -b:a 448k -f mpegts "$small.part"
    mv "$small.part" "$small"
fi
if [ ! -f "$big" ]; then
    # Loop the short recording into one continuous 2 GB stream.
    ffmpeg -v error -y -stream_loop -1 -i "$small" -map 0 -c copy -fs 2100000000 -f mpegts "$big.part"
    mv "$big.part" "$big"
fi

measure() { # label file
    local out
    out=$( { /usr/bin/time -f '%e %U %S %M' "$cli" probe "$2" >/dev/null; } 2>&1 | tail -n 1)
    awk -v label="$1" -v size="$(stat -c %s "$2")" -v t="$out" 'BEGIN {
        split(t, f, " ")
        printf "%-10s %8.0f MB  wall %6.3f s  cpu %6.3f s  peak %6.1f MiB\n", label, size / 1048576, f[1], f[2] + f[3], f[4] / 1024
    }'
}
sync
measure small "$small"
measure 2GB "$big"
