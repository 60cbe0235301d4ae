# What every benchmark script does around its input, sourced after it has set
# `work` and `input`:
#   . "$(dirname "$0")/bench_run.sh"
# It warms the page cache with the input, makes `scratch` (a folder of this
# run in WORK_DIR, removed at exit, so two runs sharing WORK_DIR do not meet)
# and defines measure.

bench_name=$(basename "$0")
gb=$(awk -v s="$(stat -c %s "$input")" 'BEGIN { printf "%.3f", s / 1e9 }')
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
