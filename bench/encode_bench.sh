#!/usr/bin/env bash
# Speed and memory of the video encoder: `velmora-cli author` of a 1080p
# H.264 input a disc cannot hold as it is (level 5.1, 8 reference frames,
# a 10 s GOP), whose video it encodes anew as the disc's 1080p23.976, against
# `ffmpeg -c:v libx264` encoding the same input with the same settings
# (preset medium, CRF 20, the disc's x264 options, as many threads).
#
#   bench/encode_bench.sh BUILD_DIR [WORK_DIR [ROUNDS [SECONDS]]]
#
# The input (WORK_DIR/encode_bench_1080p.ts, SECONDS of 1080p23.976, 60 by
# default) is made once and reused. The two runs take turns in each round,
# from a warm page cache, under /usr/bin/time; the figures are the medians of
# the rounds, and the speed ratio the median of each round's own ratio.
# Targets: our frames per second >= 0.9 x ffmpeg's; peak memory <= 600 MiB.
set -euo pipefail
build=${1:?usage: encode_bench.sh BUILD_DIR [WORK_DIR [ROUNDS [SECONDS]]]}
work=${2:-$build/bench}
rounds=${3:-3}
seconds=${4:-60}
cli=$build/src/cli/velmora-cli
mkdir -p "$work"

for tool in ffmpeg ffprobe /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "encode_bench.sh: $tool is missing (apt-get install ffmpeg time)" >&2; exit 1; }
done

input=$work/encode_bench_1080p_${seconds}s.ts
if [ ! -s "$input" ]; then
    # Moving pictures with grain, so that the encoder has work to do.
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=24000/1001:duration=$seconds,noise=alls=6:allf=t" \
        -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=$seconds" \
        -c:v libx264 -preset veryfast -crf 18 -level 5.1 -g 240 -x264-params ref=8 -c:a ac3 -b:a 192k \
        -f mpegts "$input.part"
    mv -f "$input.part" "$input"
fi
frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$input" | head -1)
. "$(dirname "$0")/bench_run.sh"

# The threads velmora-cli's encoder takes (as many as the processors, at
# most 8) and the disc's x264 options for 1080p23.976 (disc_x264_params in
# src/encode/ffmpeg_video_encoder.cpp).
threads=$(nproc)
[ "$threads" -gt 8 ] && threads=8
params="bluray-compat=1:level=4.1:vbv-maxrate=40000:vbv-bufsize=30000:keyint=24:min-keyint=1:ref=4:bframes=3"
params+=":b-pyramid=strict:open-gop=0:slices=4:aud=1:nal-hrd=vbr:force-cfr=1:colorprim=bt709:transfer=bt709"
params+=":colormatrix=bt709:sar=1/1"

run() {
    case $1 in
    velmora)
        measure velmora env VELMORA_ENCODE_THREADS="$threads" "$cli" author "$input" -o "$scratch/disc"
        rm -rf "$scratch/disc" ;;
    ffmpeg)
        measure ffmpeg ffmpeg -nostdin -v error -y -threads 4 -i "$input" -map 0:v -c:v libx264 -preset medium \
            -crf 20 -threads "$threads" -x264-params "$params" -map 0:a -c:a copy -f mpegts "$scratch/ffmpeg.ts"
        rm -f "$scratch/ffmpeg.ts" ;;
    esac
}

echo "input: $gb GB, $frames pictures of 1080p23.976; $threads encoder threads"
run_rounds "$rounds" velmora ffmpeg
printf '%s\n' "${lines[@]}" | awk -v frames="$frames" '
    { printf "%-8s wall %7.2f s  %6.1f frames/s  user %7.2f s  peak %6.1f MiB\n", $1, $2, frames / $2, $3, $5 / 1024 }'
printf '%s\n' "${lines[@]}" | awk -v frames="$frames" -v rounds="$rounds" "$awk_median"'
    $1 == "velmora" { ++v; vw[v] = $2; vr["m", v] = $5 }
    $1 == "ffmpeg" { ++f; fw[f] = $2 }
    END {
        for (k = 1; k <= rounds; ++k) { ratio["r", k] = fw[k] / vw[k]; vwall["w", k] = vw[k]; fwall["w", k] = fw[k] }
        printf "\nmedians of %d rounds: velmora %.1f frames/s, ffmpeg %.1f frames/s\n", rounds,
            frames / median(vwall, "w", rounds), frames / median(fwall, "w", rounds)
        printf "velmora / ffmpeg frames per second (median of the rounds): %.2f  (target >= 0.9)\n", median(ratio, "r", rounds)
        printf "velmora peak memory (median): %.1f MiB  (target <= 600)\n", median(vr, "m", rounds) / 1024
    }'
