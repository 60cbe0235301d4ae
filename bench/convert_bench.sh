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

for tool in ffmpeg /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "convert_bench.sh: $tool is missing (apt-get install ffmpeg time)" >&2; exit 1; }
done

input=$("$(dirname "$0")/bench_input.sh" "$work" mp2)
. "$(dirname "$0")/bench_run.sh"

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
plain_run() {
    as_is=$(measure as_is "$cli" author "$input" --keep-audio-as-is -o "$scratch/as_is")
    rm -rf "$scratch/as_is"
}

all=()
ratios=()
for ((round = 1; round <= rounds; ++round)); do
    # Every other round the converted run goes first, so that neither always
    # follows the other.
    ((round % 2)) && plain_run
    converted=$(measure convert "$cli" author "$input" -o "$scratch/convert")
    rm -rf "$scratch/convert"
    ((round % 2)) || plain_run
    [ "$rounds" -gt 1 ] && echo "round $round:"
    printf '%s\n%s\n' "$as_is" "$converted" | table
    all+=("$as_is" "$converted")
    ratios+=("$(printf '%s\n%s\n' "$as_is" "$converted" | awk '{ w[$1] = $2 } END { print w["convert"] / w["as_is"] }')")
    [ "$rounds" -gt 1 ] && echo
done

if [ "$rounds" -gt 1 ]; then
    echo "medians of $rounds rounds:"
    printf '%s\n' "${all[@]}" | median_lines as_is convert | table
    # Runs of one round, seconds apart, move together with the host's state
    # far more than runs minutes apart: the median of the rounds' ratios.
    printf '%s\n' "${ratios[@]}" | sort -g | awk '{ r[NR] = $1 }
        END { printf "median of the rounds'"'"' ratios:  %.2f  (target <= 1.2)\n", NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2 }'
fi
