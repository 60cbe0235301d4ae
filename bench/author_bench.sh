#!/usr/bin/env bash
# Speed and memory of `velmora-cli author` on a 2 GB+ H.264 + AC-3 5.1
# transport stream, beside `cp` of the same file and ffmpeg's own m2ts remux.
#
#   bench/author_bench.sh BUILD_DIR [WORK_DIR [ROUNDS]]
#
# The input is made once (WORK_DIR/bench_input.ts, about 2.2 GB) and reused.
# Each tool runs once, from a warm page cache, under /usr/bin/time. With
# ROUNDS > 1 the three runs are repeated and the medians follow the rounds'
# tables (a shared or virtual machine can move single figures by 50 %).
# Targets: wall <= 1.2 x cp, CPU <= 0.6 s per GB, peak memory <= 80 MiB.
set -euo pipefail
build=${1:?usage: author_bench.sh BUILD_DIR [WORK_DIR [ROUNDS]]}
work=${2:-$build/bench}
rounds=${3:-1}
cli=$build/src/cli/velmora-cli
mkdir -p "$work"
input=$work/bench_input.ts

for tool in ffmpeg /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "author_bench.sh: $tool is missing (apt-get install ffmpeg time)" >&2; exit 1; }
done

input=$("$(dirname "$0")/bench_input.sh" "$work")
. "$(dirname "$0")/bench_run.sh"

# table NAME WALL USER SYS RSS lines on stdin: the figures and the ratios.
table() {
    awk -v gb="$gb" '
    { wall[$1] = $2; user[$1] = $3; sys[$1] = $4; cpu[$1] = $3 + $4; rss[$1] = $5; order[NR] = $1 }
    END {
        printf "%-8s %9s %9s %9s %9s %10s %12s\n", "tool", "wall s", "user s", "sys s", "CPU s", "CPU s/GB", "peak MiB"
        for (i = 1; i <= NR; ++i) { n = order[i]
            printf "%-8s %9.2f %9.2f %9.2f %9.2f %10.3f %12.1f\n", n, wall[n], user[n], sys[n], cpu[n], cpu[n] / gb, rss[n] / 1024 }
        printf "\nvelmora wall / cp wall:     %.2f  (target <= 1.2)\n", wall["velmora"] / wall["cp"]
        printf "velmora wall / ffmpeg wall: %.2f\n", wall["velmora"] / wall["ffmpeg"]
        printf "velmora CPU per GB:         %.3f s (target <= 0.6); user only %.3f s, cp %.3f s\n", cpu["velmora"] / gb, user["velmora"] / gb, cpu["cp"] / gb
        printf "velmora peak memory:        %.1f MiB (target <= 80)\n", rss["velmora"] / 1024
    }'
}

echo "input: $gb GB"
all=()
for ((round = 1; round <= rounds; ++round)); do
    cp_line=$(measure cp cp "$input" "$scratch/copy.ts")
    rm -f "$scratch/copy.ts"
    ff_line=$(measure ffmpeg ffmpeg -nostdin -v error -y -i "$input" -map 0 -c copy -f mpegts -mpegts_m2ts_mode 1 "$scratch/ffmpeg.m2ts")
    rm -f "$scratch/ffmpeg.m2ts"
    vel_line=$(measure velmora "$cli" author "$input" -o "$scratch/out_folder")
    rm -rf "$scratch/out_folder"
    [ "$rounds" -gt 1 ] && echo "round $round:"
    printf '%s\n%s\n%s\n' "$cp_line" "$ff_line" "$vel_line" | table
    all+=("$cp_line" "$ff_line" "$vel_line")
    [ "$rounds" -gt 1 ] && echo
done

if [ "$rounds" -gt 1 ]; then
    echo "medians of $rounds rounds:"
    # The median of each column per tool, then the same table over them.
    printf '%s\n' "${all[@]}" | median_lines cp ffmpeg velmora | table
fi
