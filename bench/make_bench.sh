#!/usr/bin/env bash
# The disc image in one pass, side by side in one run:
#   `make` TS -> ISO   against `author` TS -> folder and `cp` of the input,
#   `image` folder -> ISO against `cp -r` of the folder.
#
#   bench/make_bench.sh BUILD_DIR [WORK_DIR [ROUNDS]]
#
# Every tool runs once per round from a warm page cache under /usr/bin/time;
# the medians of the rounds follow. Targets: make wall <= 1.15 x author and
# <= 1.3 x cp, image wall <= 1.1 x cp, make CPU <= 1.5 x cp CPU, make peak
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

lines=()
for ((round = 1; round <= rounds; ++round)); do
    lines+=("$(measure cp cp "$input" "$scratch/copy.ts")"); rm -f "$scratch/copy.ts"
    lines+=("$(measure author "$cli" author "$input" -o "$scratch/authored")"); rm -rf "$scratch/authored"
    lines+=("$(measure make "$cli" make "$input" -o "$scratch/made.iso")"); rm -f "$scratch/made.iso"
    lines+=("$(measure cp_folder cp -r "$scratch/folder" "$scratch/folder_copy")"); rm -rf "$scratch/folder_copy"
    lines+=("$(measure image "$cli" image "$scratch/folder" -o "$scratch/imaged.iso")"); rm -f "$scratch/imaged.iso"
    echo "round $round done" >&2
done

echo "input: $gb GB, $rounds rounds, medians"
printf '%s\n' "${lines[@]}" | awk '
    { n = $1; k = ++count[n]; wall[n, k] = $2; cpu[n, k] = $3 + $4; usr[n, k] = $3; sys[n, k] = $4; rss[n, k] = $5; if (k == 1) order[++tools] = n }
    function median(a, n, c,   i, j, t, x) {
        for (i = 1; i <= c; ++i) x[i] = a[n, i]
        for (i = 2; i <= c; ++i) for (j = i; j > 1 && x[j - 1] > x[j]; --j) { t = x[j]; x[j] = x[j - 1]; x[j - 1] = t }
        return c % 2 ? x[(c + 1) / 2] : (x[c / 2] + x[c / 2 + 1]) / 2
    }
    END {
        printf "%-10s %8s %8s %8s %8s %10s\n", "tool", "wall s", "CPU s", "user s", "sys s", "peak MiB"
        for (i = 1; i <= tools; ++i) { n = order[i]
            W[n] = median(wall, n, count[n]); C[n] = median(cpu, n, count[n]); R[n] = median(rss, n, count[n])
            printf "%-10s %8.2f %8.2f %8.2f %8.2f %10.1f\n", n, W[n], C[n], median(usr, n, count[n]),
                median(sys, n, count[n]), R[n] / 1024 }
        printf "\nmake wall / author wall:  %.2f  (target <= 1.15)\n", W["make"] / W["author"]
        printf "make wall / cp wall:      %.2f  (target <= 1.3)\n", W["make"] / W["cp"]
        printf "image wall / cp -r wall:  %.2f  (target <= 1.1)\n", W["image"] / W["cp_folder"]
        printf "make CPU / cp CPU:        %.2f  (target <= 1.5)\n", C["make"] / C["cp"]
        printf "make peak memory:         %.1f MiB (target <= 80)\n", R["make"] / 1024
    }'
