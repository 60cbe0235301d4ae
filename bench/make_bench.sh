#!/usr/bin/env bash
# The disc image in one pass, side by side in one run:
#   `make` TS -> ISO   against `author` TS -> folder and `cp` of the input,
#   `image` folder -> ISO against `cp -r` of the folder (and of the same
#   folder whose stream file starts mid-page in the image).
#
#   bench/make_bench.sh BUILD_DIR [WORK_DIR [ROUNDS]]
#
# Every tool runs once per round from a warm page cache under /usr/bin/time;
# the medians of the rounds follow, and the medians of each round's ratios. Targets: make wall <= 1.15 x author and
# <= 1.2 x cp, image wall <= 1.1 x cp, make CPU <= 1.5 x cp CPU, make peak
# memory <= 80 MiB. CPU is user + system time; both are shown, since the
# kernel's copies (one for cp, a read and a write for the others) set its floor.
set -euo pipefail
build=${1:?usage: make_bench.sh BUILD_DIR [WORK_DIR [ROUNDS]]}
work=${2:-$build/bench}
rounds=${3:-3}
cli=$build/src/cli/velmora-cli
command -v /usr/bin/time >/dev/null || { echo "make_bench.sh: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
input=$("$(dirname "$0")/bench_input.sh" "$work")
. "$(dirname "$0")/bench_run.sh"

"$cli" author "$input" -o "$scratch/folder" >/dev/null 2>&1
# The same folder with one more sector in front of the stream file, which
# then starts mid-page in the image: the other case of the copy.
cp -al "$scratch/folder" "$scratch/folder_odd"
head -c 2048 /dev/zero >"$scratch/folder_odd/BDMV/AUXDATA/pad.bin"

run() {
    case $1 in
    cp) measure cp cp "$input" "$scratch/copy.ts"; rm -f "$scratch/copy.ts" ;;
    author) measure author "$cli" author "$input" -o "$scratch/authored"; rm -rf "$scratch/authored" ;;
    make) measure make "$cli" make "$input" -o "$scratch/made.iso"; rm -f "$scratch/made.iso" ;;
    cp_folder) measure cp_folder cp -r "$scratch/folder" "$scratch/folder_copy"; rm -rf "$scratch/folder_copy" ;;
    image) measure image "$cli" image "$scratch/folder" -o "$scratch/imaged.iso"; rm -f "$scratch/imaged.iso" ;;
    image_odd) measure image_odd "$cli" image "$scratch/folder_odd" -o "$scratch/imaged.iso"; rm -f "$scratch/imaged.iso" ;;
    esac
}

run_rounds "$rounds" cp author make cp_folder image image_odd

echo "input: $gb GB, $rounds rounds, medians"
printf '%s\n' "${lines[@]}" | awk "$awk_median"'
    { n = $1; k = ++count[n]; wall[n, k] = $2; cpu[n, k] = $3 + $4; usr[n, k] = $3; sys[n, k] = $4; rss[n, k] = $5 }
    # The median over the rounds of a / b: on a shared virtual machine the
    # cost of writing new pages moves for minutes at a time, and the ratio of
    # two runs of one round, seconds apart, moves much less than either.
    function ratio(v, a, b,   k, r) { for (k = 1; k <= count[a]; ++k) r["r", k] = v[a, k] / v[b, k]; return median(r, "r", count[a]) }
    END {
        printf "%-10s %8s %8s %8s %8s %10s\n", "tool", "wall s", "CPU s", "user s", "sys s", "peak MiB"
        split("cp author make cp_folder image image_odd", order, " ")
        for (i = 1; i <= 6; ++i) { n = order[i]
            printf "%-10s %8.2f %8.2f %8.2f %8.2f %10.1f\n", n, median(wall, n, count[n]), median(cpu, n, count[n]),
                median(usr, n, count[n]), median(sys, n, count[n]), median(rss, n, count[n]) / 1024 }
        printf "\nmedians of the rounds\n"
        printf "make wall / author wall:  %.2f  (target <= 1.15)\n", ratio(wall, "make", "author")
        printf "make wall / cp wall:      %.2f  (target <= 1.2)\n", ratio(wall, "make", "cp")
        printf "image wall / cp -r wall:  %.2f  (target <= 1.1)\n", ratio(wall, "image", "cp_folder")
        printf "  stream file mid-page:   %.2f\n", ratio(wall, "image_odd", "cp_folder")
        printf "make CPU / cp CPU:        %.2f  (target <= 1.5)\n", ratio(cpu, "make", "cp")
        printf "make peak memory:         %.1f MiB (target <= 80)\n", median(rss, "make", count["make"]) / 1024
    }'
