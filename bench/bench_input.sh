#!/usr/bin/env bash
# Makes the benchmarks' input once and prints its path:
#   bench/bench_input.sh WORK_DIR   ->  WORK_DIR/bench_input.ts (about 2.2 GB)
# 60 s of 1080p H.264 at 28 Mbit/s CBR with 640 kbit/s AC-3 5.1, encoded once
# and repeated (copied, not re-encoded) to 10 minutes.
set -euo pipefail
work=${1:?usage: bench_input.sh WORK_DIR}
mkdir -p "$work"
input=$work/bench_input.ts
command -v ffmpeg >/dev/null || { echo "bench_input.sh: ffmpeg is missing (apt-get install ffmpeg)" >&2; exit 1; }
if [ ! -s "$input" ]; then
    echo "making $input (once)..." >&2
    ffmpeg -nostdin -hide_banner -loglevel error -y \
        -f lavfi -i "testsrc2=size=1920x1080:rate=30000/1001:duration=60" \
        -f lavfi -i "anoisesrc=sample_rate=48000:duration=60" \
        -map 0:v -c:v libx264 -preset ultrafast -pix_fmt yuv420p -b:v 28M -minrate 28M -maxrate 28M -bufsize 10M \
        -x264-params nal-hrd=cbr -g 30 \
        -map 1:a -c:a ac3 -ac 6 -b:a 640k -f mpegts "$work/.one_minute.ts"
    ffmpeg -nostdin -hide_banner -loglevel error -y -stream_loop 9 -i "$work/.one_minute.ts" \
        -map 0 -c copy -f mpegts "$work/.bench_input.part"
    rm -f "$work/.one_minute.ts"
    mv -f "$work/.bench_input.part" "$input"
fi
echo "$input"
