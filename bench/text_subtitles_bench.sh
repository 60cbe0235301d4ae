#!/usr/bin/env bash
# What text subtitles cost a run: `velmora-cli author` of a 2-hour title with
# a 2-hour SRT file of 1,500 cues named after it (rendered with libass and
# coded into PG display sets), beside the plain run of the same title.
#
#   bench/text_subtitles_bench.sh BUILD_DIR [WORK_DIR [ROUNDS]]
#
# The title is made once (WORK_DIR/text_bench.ts): one minute of 1080p23.976
# H.264 at $RATE (default 3M) with AC-3 stereo, repeated (copied, not
# re-encoded) to two hours; the SRT beside it. Each round runs both from a
# warm page cache under /usr/bin/time, the order turned every other round;
# the medians of the rounds' own ratios follow (a shared or virtual machine
# moves single figures).
# Target: (wall with the SRT - wall without) <= 10 % of the wall without.
set -euo pipefail
build=${1:?usage: text_subtitles_bench.sh BUILD_DIR [WORK_DIR [ROUNDS]]}
work=${2:-$build/bench}
rounds=${3:-5}
rate=${RATE:-3M}
cli=$build/src/cli/velmora-cli
mkdir -p "$work"

for tool in ffmpeg /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "text_subtitles_bench.sh: $tool is missing (apt-get install ffmpeg time)" >&2; exit 1; }
done
[ -f "$(dirname "$cli")/libvelmora_textrender.so" ] ||
    { echo "text_subtitles_bench.sh: no text renderer module beside $cli (libass-dev)" >&2; exit 1; }

input=$work/text_bench_$rate.ts
if [ ! -s "$input" ]; then
    echo "making $input (once)..." >&2
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=24000/1001:duration=60" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=60" -map 0:v -map 1:a -c:v libx264 \
        -x264-params threads=1 -preset ultrafast -pix_fmt yuv420p -b:v "$rate" -maxrate "$rate" -bufsize 4M -g 24 \
        -c:a ac3 -b:a 192k -threads 1 -f mpegts "$input.one_minute"
    ffmpeg -nostdin -hide_banner -loglevel error -y -stream_loop 119 -f mpegts -i "$input.one_minute" \
        -map 0 -c copy -f mpegts "$input.part"
    rm -f "$input.one_minute"
    mv -f "$input.part" "$input"
fi
srt=$work/text_bench.srt
if [ ! -s "$srt" ]; then
    # 1,500 cues, one every 4.8 s for 1.5 to 3.5 s, of one or two lines of
    # words that change from cue to cue (the glyph cache meets what a film's does).
    awk 'BEGIN {
        split("the of and to a in is you that it he was for on are as with his they I at be this have from or one had by word but not what all were we when your can said there use an each which she do how their if will up other about out many then them these so some her would make like him into time has look two more write go see number no way could people my than first water been call who oil its now find long down day did get come made may part", w, " ")
        n = length(w)
        for (k = 0; k < 1500; ++k) {
            start = k * 4800; end = start + 1500 + (k * 7919) % 2000
            printf "%d\n%s --> %s\n", k + 1, t(start), t(end)
            lines = 1 + k % 2
            for (l = 0; l < lines; ++l) {
                line = ""
                for (i = 0; i < 6; ++i) line = line (i ? " " : "") w[1 + (k * 31 + l * 17 + i * 13) % n]
                print (k % 5 == 0 && l == 0 ? "<i>" line "</i>" : line)
            }
            print ""
        }
    }
    function t(ms) { return sprintf("%02d:%02d:%02d,%03d", ms / 3600000, (ms / 60000) % 60, (ms / 1000) % 60, ms % 1000) }' >"$srt.part"
    mv -f "$srt.part" "$srt"
fi
. "$(dirname "$0")/bench_run.sh"

table() {
    awk '
    { wall[$1] = $2; user[$1] = $3; sys[$1] = $4; rss[$1] = $5; order[NR] = $1 }
    END {
        printf "%-9s %9s %9s %9s %12s\n", "run", "wall s", "user s", "sys s", "peak MiB"
        for (i = 1; i <= NR; ++i) { n = order[i]
            printf "%-9s %9.2f %9.2f %9.2f %12.1f\n", n, wall[n], user[n], sys[n], rss[n] / 1024 }
        printf "\ntext subtitles: +%.2f s wall, %.1f %% of the plain run (target <= 10 %%); +%.2f s CPU\n",
               wall["with_srt"] - wall["plain"], 100 * (wall["with_srt"] - wall["plain"]) / wall["plain"],
               user["with_srt"] + sys["with_srt"] - user["plain"] - sys["plain"]
    }'
}

run() {
    case $1 in
    plain) measure plain "$cli" author "$input" -o "$scratch/plain" ;;
    with_srt) measure with_srt "$cli" author "$input" "$srt" -o "$scratch/with_srt" ;;
    esac
    rm -rf "$scratch/plain" "$scratch/with_srt"
}

echo "input: $gb GB, 2 hours; $(grep -c -- '-->' "$srt") cues"
run_rounds "$rounds" plain with_srt
printf '%s\n' "${lines[@]}" | median_lines plain with_srt | table
echo
echo "the rounds' own ratios (wall with the SRT / wall without):"
printf '%s\n' "${lines[@]}" | awk "$awk_median"'
    { w[$1, ++k[$1]] = $2 }
    END { for (i = 1; i <= k["plain"]; ++i) { r[1, i] = w["with_srt", i] / w["plain", i]; printf " %.3f", r[1, i] }
          printf "\nmedian: %.3f (target <= 1.10)\n", median(r, 1, k["plain"]) }'
