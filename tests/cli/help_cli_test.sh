#!/usr/bin/env bash
# Every sub-command answers --help with its usage and a line for each option
# its synopsis names; progress into a pipe is a line per stage and tenth of it.
set -u
cli=$1 fixtures=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/../support/check.sh"

for command in probe author image make devices burn erase check; do
    "$cli" "$command" --help >"$tmp/help" 2>&1
    check "$command --help exits 0" test $? -eq 0
    check "$command --help starts with its usage" grep -q "^usage: velmora-cli $command " "$tmp/help"
    for option in $(head -1 "$tmp/help" | grep -o -- '--[a-z-]*\|-o ' | sort -u); do
        check "$command --help describes $option" test "$(grep -c -- "^  $option" "$tmp/help")" -ge 1
    done
done

"$cli" make "$fixtures/demo.ts" -o "$tmp/d.iso" 2>"$tmp/err" >/dev/null
# A line when the stage changes and one per further tenth of it: never two
# lines of one stage in the same tenth.
repeats=$(awk '/%/ { p = $0; sub(/%.*/, "", p); k = substr($0, index($0, "%") + 2) ":" int(p / 10); if (seen[k]++) n++ }
               END { print n + 0 }' "$tmp/err")
check "make into a pipe: a line per stage and tenth, not per percent" test "$repeats" -eq 0 -a "$(grep -c '%' "$tmp/err")" -ge 5
exit $fail
