#!/usr/bin/env bash
# Speed of `velmora-cli author` on an MP4 file beside `cp` of the same file:
#
#   bench/mp4_bench.sh BUILD_DIR [WORK_DIR [ROUNDS [MINUTES]]]
#
# The input is made once (WORK_DIR/bench_input_<MINUTES>min.mp4; 10 minutes
# are about 2.2 GB): one minute of 1080p H.264 at 28 Mbit/s with AC-3 5.1 at
# 640 kbit/s, as bench_input.sh makes it, repeated (copied, not coded again)
# into an MP4 whose movie box follows its media, as cameras write them. Each
# round runs every tool once, each round starting one later in the list; the
# figures are medians of the rounds, and the ratios of each round are taken
# before their median (see make_compare.sh). Target: author wall <= 1.2 x cp
# wall. The disk needs room for the input and two copies of it.
set -euo pipefail
build=${1:?usage: mp4_bench.sh BUILD_DIR [WORK_DIR [ROUNDS [MINUTES]]]}
work=${2:-$build/bench}
rounds=${3:-9}
minutes=${4:-10}
for tool in ffmpeg /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "mp4_bench.sh: $tool is missing (apt-get install ffmpeg time)" >&2; exit 1; }
done
mkdir -p "$work"
input=$work/bench_input_${minutes}min.mp4
if [ ! -s "$input" ]; then
    echo "making $input (once)..." >&2
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30000/1001:duration=60" \
        -f lavfi -i "anoisesrc=sample_rate=48000:duration=60" -map 0:v -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
        -b:v 28M -minrate 28M -maxrate 28M -bufsize 10M -x264-params nal-hrd=cbr -g 30 \
        -map 1:a -c:a ac3 -ac 6 -b:a 640k -f mp4 "$input.one_minute"
    ffmpeg -nostdin -hide_banner -loglevel error -y -stream_loop $((minutes - 1)) -f mp4 -i "$input.one_minute" \
        -map 0 -c copy -f mp4 "$input.part"
    rm -f "$input.one_minute"
    mv -f "$input.part" "$input"
fi
. "$(dirname "$0")/bench_run.sh"

run() {
    case $1 in
    cp) measure cp cp "$input" "$scratch/copy.mp4"; rm -f "$scratch/copy.mp4" ;;
    author) measure author "$build/src/cli/velmora-cli" author "$input" -o "$scratch/a"; rm -rf "$scratch/a" ;;
    esac
}

tools=(cp author)
run_rounds "$rounds" "${tools[@]}"

echo "input: $gb GB MP4, $rounds rounds, medians"
printf '%s\n' "${lines[@]}" | awk -v names="${tools[*]}" "$awk_median"'
    { n = $1; k = ++count[n]; wall[n, k] = $2; user[n, k] = $3; sys[n, k] = $4; cpu[n, k] = $3 + $4; rss[n, k] = $5 }
    function wall_ratio(a, b,   k, r) { for (k = 1; k <= count[a]; ++k) r["r", k] = wall[a, k] / wall[b, k]; return median(r, "r", count[a]) }
    END {
        n_tools = split(names, tool, " ")
        printf "%-14s %8s %8s %8s %8s %10s\n", "tool", "wall s", "user s", "sys s", "CPU s", "peak MiB"
        for (i = 1; i <= n_tools; ++i) { n = tool[i]
            printf "%-14s %8.2f %8.2f %8.2f %8.2f %10.1f\n", n, median(wall, n, count[n]), median(user, n, count[n]),
                median(sys, n, count[n]), median(cpu, n, count[n]), median(rss, n, count[n]) / 1024 }
        printf "\nauthor wall / cp wall:          %.2f  (target <= 1.2)\n", wall_ratio("author", "cp")
    }'
