#!/usr/bin/env bash
# Speed and memory of `velmora-cli author` converting one MP2 track to AC-3,
# beside the same run with the MP2 track left out (--keep-audio-as-is), on a
# 2 GB+ broadcast-style recording: H.264 1080i, AC-3 5.1 and MP2 stereo.
#
#   bench/convert_bench.sh BUILD_DIR [WORK_DIR [ROUNDS]]
#
# The input is made once (WORK_DIR/bench_input_mp2.ts, about 2.2 GB) and
# reused. Both runs start from a warm page cache, under /usr/bin/time; with
# ROUNDS > 1 they are repeated and the medians follow.
# Targets: wall with conversion <= 1.2 x wall without, peak memory <= 120 MiB.
set -euo pipefail
build=${1:?usage: convert_bench.sh BUILD_DIR [WORK_DIR [ROUNDS]]}
work=${2:-$build/bench}
rounds=${3:-1}
cli=$build/src/cli/velmora-cli
mkdir -p "$work"
input=$work/bench_input_mp2.ts

for tool in ffmpeg /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "convert_bench.sh: $tool is missing (apt-get install ffmpeg time)" >&2; exit 1; }
done

if [ ! -s "$input" ]; then
    # 60 s encoded once at a high rate, repeated (copied) to 10 minutes:
    # 28 Mbit/s video, 640 kbit/s AC-3 5.1, 192 kbit/s MP2.
    echo "making $input (once)..." >&2
    ffmpeg -nostdin -hide_banner -loglevel error -y \
        -f lavfi -i "testsrc2=size=1920x1080:rate=30000/1001:duration=60" \
        -f lavfi -i "anoisesrc=sample_rate=48000:duration=60" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=60" \
        -map 0:v -c:v libx264 -preset ultrafast -pix_fmt yuv420p -b:v 28M -minrate 28M -maxrate 28M -bufsize 10M \
        -x264-params nal-hrd=cbr -g 30 \
        -map 1:a -c:a:0 ac3 -ac:a:0 6 -b:a:0 640k -map 2:a -c:a:1 mp2 -ac:a:1 2 -b:a:1 192k \
        -f mpegts "$work/.one_minute_mp2.ts"
    ffmpeg -nostdin -hide_banner -loglevel error -y -stream_loop 9 -i "$work/.one_minute_mp2.ts" \
        -map 0 -c copy -f mpegts "$work/.bench_input_mp2.part"
    rm -f "$work/.one_minute_mp2.ts"
    mv -f "$work/.bench_input_mp2.part" "$input"
fi
size=$(stat -c %s "$input")
gb=$(awk -v s="$size" 'BEGIN { printf "%.3f", s / 1e9 }')
cat "$input" >/dev/null # warm the page cache for both runs alike

scratch=$(mktemp -d "$work/.convert.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# measure NAME COMMAND...: prints "NAME wall user sys maxrss_kib".
measure() {
    local name=$1; shift
    local out=$scratch/.time.$name
    sync
    /usr/bin/time -f "%e %U %S %M" -o "$out" "$@" >/dev/null 2>"$scratch/.stderr.$name" || {
        echo "convert_bench.sh: $name failed:" >&2; cat "$scratch/.stderr.$name" >&2; exit 1; }
    read -r wall user sys rss <"$out"
    echo "$name $wall $user $sys $rss"
}

# An untimed copy takes the first large write's cost on a virtual machine.
cp "$input" "$scratch/warm-up.ts"
rm -f "$scratch/warm-up.ts"

table() {
    awk -v gb="$gb" '
    { wall[$1] = $2; user[$1] = $3; sys[$1] = $4; rss[$1] = $5; order[NR] = $1 }
    END {
        printf "%-10s %9s %9s %9s %12s\n", "run", "wall s", "user s", "sys s", "peak MiB"
        for (i = 1; i <= NR; ++i) { n = order[i]
            printf "%-10s %9.2f %9.2f %9.2f %12.1f\n", n, wall[n], user[n], sys[n], rss[n] / 1024 }
        printf "\nwall converted / wall without: %.2f  (target <= 1.2)\n", wall["convert"] / wall["as_is"]
        printf "peak memory converted:         %.1f MiB (target <= 120)\n", rss["convert"] / 1024
    }'
}

echo "input: $gb GB"
all=()
for ((round = 1; round <= rounds; ++round)); do
    as_is=$(measure as_is "$cli" author "$input" --keep-audio-as-is -o "$scratch/as_is")
    rm -rf "$scratch/as_is"
    converted=$(measure convert "$cli" author "$input" -o "$scratch/convert")
    rm -rf "$scratch/convert"
    [ "$rounds" -gt 1 ] && echo "round $round:"
    printf '%s\n%s\n' "$as_is" "$converted" | table
    all+=("$as_is" "$converted")
    [ "$rounds" -gt 1 ] && echo
done

if [ "$rounds" -gt 1 ]; then
    echo "medians of $rounds rounds:"
    for name in as_is convert; do
        printf '%s\n' "${all[@]}" | awk -v n="$name" '$1 == n' | awk -v n="$name" '
            { for (c = 2; c <= 5; ++c) v[c, NR] = $c }
            END {
                line = n
                for (c = 2; c <= 5; ++c) {
                    for (i = 1; i <= NR; ++i) x[i] = v[c, i]
                    for (i = 2; i <= NR; ++i) for (j = i; j > 1 && x[j - 1] > x[j]; --j) { t = x[j]; x[j] = x[j - 1]; x[j - 1] = t }
                    m = NR % 2 ? x[(NR + 1) / 2] : (x[NR / 2] + x[NR / 2 + 1]) / 2
                    line = line " " m
                }
                print line
            }'
    done | table
fi
