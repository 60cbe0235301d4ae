#!/usr/bin/env bash
# Two builds of `make` and `author` side by side with `cp`, for a speed change:
#
#   bench/make_compare.sh BEFORE_BUILD AFTER_BUILD [WORK_DIR [ROUNDS]]
#
# Each round runs the five (cp, make and author of both builds) once, each
# round starting one later in the list, so that no tool always follows the
# same one. The figures are medians of the rounds, and the ratios of each
# round (after / before, make / cp) are taken before their median: on a
# shared virtual machine the cost of writing new pages moves for minutes at a
# time, and a ratio of two runs a few seconds apart moves much less.
set -euo pipefail
before=${1:?usage: make_compare.sh BEFORE_BUILD AFTER_BUILD [WORK_DIR [ROUNDS]]}
after=${2:?usage: make_compare.sh BEFORE_BUILD AFTER_BUILD [WORK_DIR [ROUNDS]]}
work=${3:-$after/bench}
rounds=${4:-7}
command -v /usr/bin/time >/dev/null || { echo "make_compare.sh: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
input=$("$(dirname "$0")/bench_input.sh" "$work")
. "$(dirname "$0")/bench_run.sh"

run() {
    case $1 in
    cp) measure cp cp "$input" "$scratch/copy.ts"; rm -f "$scratch/copy.ts" ;;
    before_make) measure before_make "$before/src/cli/velmora-cli" make "$input" -o "$scratch/b.iso"; rm -f "$scratch/b.iso" ;;
    after_make) measure after_make "$after/src/cli/velmora-cli" make "$input" -o "$scratch/a.iso"; rm -f "$scratch/a.iso" ;;
    before_author) measure before_author "$before/src/cli/velmora-cli" author "$input" -o "$scratch/b"; rm -rf "$scratch/b" ;;
    after_author) measure after_author "$after/src/cli/velmora-cli" author "$input" -o "$scratch/a"; rm -rf "$scratch/a" ;;
    esac
}

run_rounds "$rounds" cp before_make after_make before_author after_author

echo "input: $gb GB, $rounds rounds, medians"
printf '%s\n' "${lines[@]}" | awk "$awk_median"'
    { n = $1; k = ++count[n]; wall[n, k] = $2; user[n, k] = $3; cpu[n, k] = $3 + $4; rss[n, k] = $5 }
    # The median over the rounds of a / b, or of a - b.
    function ratio(a, b,   k, r) { for (k = 1; k <= count[a]; ++k) r["r", k] = cpu[a, k] / cpu[b, k]; return median(r, "r", count[a]) }
    function wall_ratio(a, b,   k, r) { for (k = 1; k <= count[a]; ++k) r["r", k] = wall[a, k] / wall[b, k]; return median(r, "r", count[a]) }
    END {
        split("cp before_make after_make before_author after_author", names, " ")
        printf "%-14s %8s %8s %8s %10s\n", "tool", "wall s", "user s", "CPU s", "peak MiB"
        for (i = 1; i <= 5; ++i) { n = names[i]
            printf "%-14s %8.2f %8.2f %8.2f %10.1f\n", n, median(wall, n, count[n]), median(user, n, count[n]),
                median(cpu, n, count[n]), median(rss, n, count[n]) / 1024 }
        printf "\n%-28s %8s %8s\n", "medians of the rounds", "before", "after"
        printf "%-28s %8.2f %8.2f  (target <= 1.5)\n", "make CPU / cp CPU", ratio("before_make", "cp"), ratio("after_make", "cp")
        printf "%-28s %8.2f %8.2f  (target <= 1.15)\n", "make wall / author wall", wall_ratio("before_make", "before_author"), wall_ratio("after_make", "after_author")
        printf "%-28s %8.2f %8.2f  (target <= 1.2)\n", "make wall / cp wall", wall_ratio("before_make", "cp"), wall_ratio("after_make", "cp")
        printf "after / before CPU: make %.3f, author %.3f\n", ratio("after_make", "before_make"), ratio("after_author", "before_author")
    }'
