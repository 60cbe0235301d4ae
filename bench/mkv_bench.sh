#!/usr/bin/env bash
# Speed of `velmora-cli author` on a Matroska file beside `cp` of the same
# file, and beside another build's author where one is given:
#
#   bench/mkv_bench.sh BUILD_DIR [WORK_DIR [ROUNDS [BEFORE_BUILD_DIR]]]
#
# The input is made once (WORK_DIR/bench_input.mkv, about 1 GB): the first
# 280 s of bench_input.sh's transport stream (H.264 and AC-3 5.1), put into
# Matroska by ffmpeg without coding anything again. Each round runs every tool
# once, each round starting one later in the list; the figures are medians of
# the rounds, and the ratios of each round are taken before their median (see
# make_compare.sh). Target: author wall <= 1.2 x cp wall.
set -euo pipefail
build=${1:?usage: mkv_bench.sh BUILD_DIR [WORK_DIR [ROUNDS [BEFORE_BUILD_DIR]]]}
work=${2:-$build/bench}
rounds=${3:-9}
before=${4:-}
for tool in ffmpeg /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "mkv_bench.sh: $tool is missing (apt-get install ffmpeg time)" >&2; exit 1; }
done
ts=$("$(dirname "$0")/bench_input.sh" "$work")
input=$work/bench_input.mkv
if [ ! -s "$input" ]; then
    echo "making $input (once)..." >&2
    ffmpeg -nostdin -hide_banner -loglevel error -y -i "$ts" -t 280 -map 0 -c copy -f matroska "$input.part"
    mv -f "$input.part" "$input"
fi
. "$(dirname "$0")/bench_run.sh"

run() {
    case $1 in
    cp) measure cp cp "$input" "$scratch/copy.mkv"; rm -f "$scratch/copy.mkv" ;;
    author) measure author "$build/src/cli/velmora-cli" author "$input" -o "$scratch/a"; rm -rf "$scratch/a" ;;
    before_author) measure before_author "$before/src/cli/velmora-cli" author "$input" -o "$scratch/b"; rm -rf "$scratch/b" ;;
    esac
}

tools=(cp author)
[ -n "$before" ] && tools+=(before_author)
run_rounds "$rounds" "${tools[@]}"

echo "input: $gb GB Matroska, $rounds rounds, medians"
printf '%s\n' "${lines[@]}" | awk -v names="${tools[*]}" "$awk_median"'
    { n = $1; k = ++count[n]; wall[n, k] = $2; user[n, k] = $3; sys[n, k] = $4; cpu[n, k] = $3 + $4; rss[n, k] = $5 }
    function wall_ratio(a, b,   k, r) { for (k = 1; k <= count[a]; ++k) r["r", k] = wall[a, k] / wall[b, k]; return median(r, "r", count[a]) }
    function cpu_ratio(a, b,   k, r) { for (k = 1; k <= count[a]; ++k) r["r", k] = cpu[a, k] / cpu[b, k]; return median(r, "r", count[a]) }
    END {
        n_tools = split(names, tool, " ")
        printf "%-14s %8s %8s %8s %8s %10s\n", "tool", "wall s", "user s", "sys s", "CPU s", "peak MiB"
        for (i = 1; i <= n_tools; ++i) { n = tool[i]
            printf "%-14s %8.2f %8.2f %8.2f %8.2f %10.1f\n", n, median(wall, n, count[n]), median(user, n, count[n]),
                median(sys, n, count[n]), median(cpu, n, count[n]), median(rss, n, count[n]) / 1024 }
        printf "\nauthor wall / cp wall:          %.2f  (target <= 1.2)\n", wall_ratio("author", "cp")
        if (n_tools > 2) {
            printf "before author wall / cp wall:   %.2f\n", wall_ratio("before_author", "cp")
            printf "after / before: wall %.3f, CPU %.3f\n", wall_ratio("author", "before_author"), cpu_ratio("author", "before_author")
        }
    }'
