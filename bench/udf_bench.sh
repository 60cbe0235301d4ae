#!/usr/bin/env bash
# Images a folder of 2 GiB or more and compares the wall time with cp of the
# same bytes, one run each. Usage: bench/udf_bench.sh [BUILD_DIR] [SIZE_MIB]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
mib=${2:-2300}
cli=$build/src/cli/velmora-cli
work=$here/work/udf
rm -rf "$work"
mkdir -p "$work/disc/BDMV/STREAM" "$work/disc/CERTIFICATE"
# Real bytes (not sparse): one big stream file and a few small ones.
head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/disc/BDMV/STREAM/00000.m2ts"
for f in index.bdmv MovieObject.bdmv; do head -c 300 /dev/urandom > "$work/disc/BDMV/$f"; done
sync

now() { date +%s.%N; }
t0=$(now); cp -r "$work/disc" "$work/copy"; sync; t1=$(now)
"$cli" image "$work/disc" -o "$work/disc.iso" 2>/dev/null >/dev/null; sync; t2=$(now)
awk -v a="$t0" -v b="$t1" -v c="$t2" -v bytes="$(du -sb "$work/disc" | cut -f1)" 'BEGIN {
    printf "bytes      %.0f\n", bytes
    printf "cp         %.2f s\n", b - a
    printf "image      %.2f s\n", c - b
    printf "ratio      %.2f (target at most 1.20)\n", (c - b) / (b - a) }'
rm -rf "$work"
