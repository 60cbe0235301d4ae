#!/usr/bin/env bash
# Makes the benchmarks' input once and prints its path:
#   bench/bench_input.sh WORK_DIR        ->  WORK_DIR/bench_input.ts     (about 2.2 GB)
#   bench/bench_input.sh WORK_DIR mp2    ->  WORK_DIR/bench_input_mp2.ts (the same with an MP2 track)
# 60 s of 1080p H.264 at 28 Mbit/s CBR with 640 kbit/s AC-3 5.1 (and 192 kbit/s
# MP2 stereo), encoded once and repeated (copied, not re-encoded) to 10 minutes.
set -euo pipefail
work=${1:?usage: bench_input.sh WORK_DIR [mp2]}
variant=${2:-}
mkdir -p "$work"
command -v ffmpeg >/dev/null || { echo "bench_input.sh: ffmpeg is missing (apt-get install ffmpeg)" >&2; exit 1; }
sources=(-f lavfi -i "testsrc2=size=1920x1080:rate=30000/1001:duration=60"
         -f lavfi -i "anoisesrc=sample_rate=48000:duration=60")
audio=(-map 1:a -c:a:0 ac3 -ac:a:0 6 -b:a:0 640k)
if [ "$variant" = mp2 ]; then
    input=$work/bench_input_mp2.ts
    sources+=(-f lavfi -i "sine=frequency=440:sample_rate=48000:duration=60")
    audio+=(-map 2:a -c:a:1 mp2 -ac:a:1 2 -b:a:1 192k)
else
    input=$work/bench_input.ts
fi
if [ ! -s "$input" ]; then
    echo "making $input (once)..." >&2
    ffmpeg -nostdin -hide_banner -loglevel error -y "${sources[@]}" \
        -map 0:v -c:v libx264 -preset ultrafast -pix_fmt yuv420p -b:v 28M -minrate 28M -maxrate 28M -bufsize 10M \
        -x264-params nal-hrd=cbr -g 30 "${audio[@]}" -f mpegts "$input.one_minute"
    ffmpeg -nostdin -hide_banner -loglevel error -y -stream_loop 9 -f mpegts -i "$input.one_minute" \
        -map 0 -c copy -f mpegts "$input.part"
    rm -f "$input.one_minute"
    mv -f "$input.part" "$input"
fi
echo "$input"
