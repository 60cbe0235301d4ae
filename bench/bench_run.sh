# What every benchmark script does around its input, sourced after it has set
# `work` and `input`:
#   . "$(dirname "$0")/bench_run.sh"
# It warms the page cache with the input, makes `scratch` (a folder of this
# run in WORK_DIR, removed at exit, so two runs sharing WORK_DIR do not meet)
# and defines measure.

bench_name=$(basename "$0")
gb=$(awk -v s="$(stat -L -c %s "$input")" 'BEGIN { printf "%.3f", s / 1e9 }')
cat "$input" >/dev/null # warm the page cache for every tool alike

scratch=$(mktemp -d "$work/.run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# measure NAME COMMAND...: prints "NAME wall user sys maxrss_kib". Every tool
# starts alike: earlier output written back (sync), the input in the page cache.
measure() {
    local name=$1; shift
    local out=$scratch/.time.$name
    sync
    /usr/bin/time -f "%e %U %S %M" -o "$out" "$@" >/dev/null 2>"$scratch/.stderr.$name" || {
        echo "$bench_name: $name failed:" >&2; cat "$scratch/.stderr.$name" >&2; exit 1; }
    read -r wall user sys rss <"$out"
    echo "$name $wall $user $sys $rss"
}

# On a virtual machine the first large write after a pause runs up to three
# times slower (the host backs the guest's free memory again), which would
# fall on whichever tool comes first: an untimed copy takes it.
cp "$input" "$scratch/warm-up.ts"
rm -f "$scratch/warm-up.ts"

# For awk programs: median(a, key, count), the median of a[key, 1..count].
awk_median='
    function median(a, key, count,   i, j, t, x) {
        for (i = 1; i <= count; ++i) x[i] = a[key, i]
        for (i = 2; i <= count; ++i) for (j = i; j > 1 && x[j - 1] > x[j]; --j) { t = x[j]; x[j] = x[j - 1]; x[j - 1] = t }
        return count % 2 ? x[(count + 1) / 2] : (x[count / 2] + x[count / 2 + 1]) / 2
    }'

# median_lines NAME...: reads measure's lines and prints, for each NAME, one
# such line of the medians of its columns.
median_lines() {
    local all name
    all=$(cat)
    for name in "$@"; do
        printf '%s\n' "$all" | awk -v n="$name" "$awk_median"'
            $1 == n { ++k; for (c = 2; c <= 5; ++c) v[c, k] = $c }
            END { line = n; for (c = 2; c <= 5; ++c) line = line " " median(v, c, k); print line }'
    done
}

# run_rounds ROUNDS TOOL...: calls the script's own `run TOOL` for every tool
# in each round, each round starting one later in the list so that no tool
# always follows the same one, and leaves their lines in `lines`.
run_rounds() {
    local rounds=$1 round k; shift
    local tools=("$@")
    lines=()
    for ((round = 0; round < rounds; ++round)); do
        for ((k = 0; k < ${#tools[@]}; ++k)); do
            lines+=("$(run "${tools[$(((round + k) % ${#tools[@]}))]}")")
        done
        echo "round $((round + 1)) done" >&2
    done
}
