#!/usr/bin/env bash
# Builds the fuzz targets, makes their seeds and runs every target for the
# same time, several at once; prints one line per target with its executions.
#
#   run_fuzzers.sh BUILD_DIR FIXTURES_DIR SECONDS [TARGET...]
#
# BUILD_DIR/corpus/<target> is the working corpus (kept between runs),
# seeded from BUILD_DIR/seeds/<target> (made here), the inputs kept in
# fuzz/corpus/<target> and the media fixtures (when FIXTURES_DIR has them).
# A crash, leak, timeout (> 1 s) or out-of-memory (> 1 GiB) stops that target
# and leaves its input in BUILD_DIR/artifacts/<target>/; the script then
# exits 1. FUZZ_TIMEOUT overrides the 1 s limit per input (the short runs of
# CI on a busy machine use a larger one).
# FUZZ_JOBS: how many targets run at once and how wide the build is (default: the processor count).
# FUZZ_RUNS: a target also stops after that many executions (a long run of
# every target: FUZZ_RUNS=10000000 and SECONDS the most it may take).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: run_fuzzers.sh BUILD_DIR FIXTURES_DIR SECONDS [TARGET...]}
fixtures=${2:?}
seconds=${3:?}
shift 3
mkdir -p "$build/logs"
build=$(cd "$build" && pwd)

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "${FUZZ_JOBS:-$(nproc)}" >/dev/null

if [ $# -gt 0 ]; then
    targets=("$@")
else
    mapfile -t targets < "$build/fuzzers.txt"
fi

# Seeds: the hand-built ones, then the head of every fixture (cut on a packet
# boundary) for the demultiplexers, their first PES payloads for the
# header parsers and their audio's first payloads for the converter.
rm -rf "$build/seeds"
"$build/make_seeds" "$build/seeds"
for f in "$fixtures"/*.ts "$fixtures"/*.m2ts "$fixtures"/*.vob "$fixtures"/*.evob "$fixtures"/*.mkv \
    "$fixtures"/mp4_seed_*; do
    [ -f "$f" ] || continue
    name=$(basename "$f")
    size=32768
    case "$f" in
    *.m2ts) size=$((192 * 170)); kinds="ts192 probe author" ;;
    *.ts) size=$((188 * 174)); kinds="ts188 probe author" ;;
    *.vob | *.evob) kinds="ps probe" ;;
    *.mkv) kinds="mkv probe" ;;
    mp4_seed_*) size=65536; kinds="mp4" ;; # whole: a cut MP4 is refused at once
    esac
    for t in $kinds; do
        mkdir -p "$build/seeds/$t"
        head -c "$size" "$f" > "$build/seeds/$t/fixture_$name"
    done
    case "$f" in
    *.ts | *.m2ts) "$build/make_seeds" --payloads "$build/seeds/es_parsers" "$f" ;;
    esac
    "$build/make_seeds" --audio "$build/seeds/convert" "$f"
done

# Longest input per target: transport streams need a few hundred packets.
max_len() {
    case "$1" in
    probe_fuzzer | ts188_fuzzer | ts192_fuzzer | ps_fuzzer | pgs_fuzzer) echo 32768 ;;
    # A Matroska input is read three times (scan, attributes, every block):
    # 8 KiB ran at 4.5 times the speed of 32 KiB and reached 4-8 % more
    # edges in 60 s, as many as 12 and 16 KiB did (two runs each, six
    # targets at once).
    mkv_fuzzer) echo 8192 ;;
    # Half: 32 KiB inputs ran at 60 % of the speed for 1.4 % more edges
    # (8 KiB ran no faster, for 5 % fewer).
    author_fuzzer) echo 16384 ;;
    es_parsers_fuzzer) echo 8192 ;;
    # A few payloads: 4 KiB inputs ran at two thirds the speed for no more
    # coverage (FFmpeg's decoders, AAC's most, set up anew with each input),
    # and 1 KiB at 1.2 times the speed of 2 KiB for the same edges.
    convert_fuzzer) echo 1024 ;;
    dvb_subtitles_fuzzer) echo 16384 ;;
    *) echo 4096 ;;
    esac
}

run_one() {
    local target=$1 name=${1%_fuzzer}
    local corpus=$build/corpus/$name artifacts=$build/artifacts/$name
    mkdir -p "$corpus" "$artifacts" "$build/logs"
    local dirs=("$corpus")
    [ -d "$build/seeds/$name" ] && dirs+=("$build/seeds/$name")
    [ -d "$here/corpus/$name" ] && dirs+=("$here/corpus/$name")
    local status=0
    local runs_limit=()
    [ -n "${FUZZ_RUNS:-}" ] && runs_limit=(-runs="$FUZZ_RUNS")
    "$build/$target" -max_total_time="$seconds" "${runs_limit[@]}" -timeout="${FUZZ_TIMEOUT:-1}" -rss_limit_mb=1024 -malloc_limit_mb=1024 \
        -max_len="$(max_len "$target")" -print_final_stats=1 -artifact_prefix="$artifacts/" \
        "${dirs[@]}" > "$build/logs/$name.log" 2>&1 || status=$?
    local runs rate
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$name.log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$build/logs/$name.log" | tail -1)
    if [ "$status" -eq 0 ]; then
        echo "$name: ${runs:-0} executions (${rate:-?}/s), no crash, leak, timeout or out-of-memory"
    else
        echo "$name: FAILED after ${runs:-?} executions (status $status); see $build/logs/$name.log and $artifacts/"
        grep -m1 -E '^(==[0-9]+==ERROR|SUMMARY)|deadly signal|timeout|out-of-memory' "$build/logs/$name.log" || true
        return 1
    fi
}

# As many targets at once as there are cores.
results=()
slots=${FUZZ_JOBS:-$(nproc)}
for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$slots" ]; do
        sleep 1
    done
    result=$build/logs/${target%_fuzzer}.result
    rm -f "$result"
    run_one "$target" > "$result" 2>&1 &
    results+=("$result")
done
wait
cat "${results[@]}"
! grep -q FAILED "${results[@]}"
