#!/usr/bin/env bash
# Every sub-command answers --help with its usage and a line for each option
# its synopsis names; help COMMAND, -V.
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
        check "$command --help describes $option" test "$(grep -c -- "^  $option[ ,]\|^  -[a-z], $option " "$tmp/help")" -ge 1
    done
done

# help COMMAND is COMMAND --help, and so is --help anywhere before a "--".
"$cli" help make >"$tmp/help_make"
check "help make exits 0" test $? -eq 0
"$cli" make --help >"$tmp/make_help"
check "help make is make --help" cmp -s "$tmp/help_make" "$tmp/make_help"
"$cli" make a.ts -o x.iso --help >"$tmp/late_help"
check "... and so is a --help after other words" cmp -s "$tmp/help_make" "$tmp/late_help"
check "... which says which form of --program wins" grep -q "FILE:program=N says the same, unless a file of that whole" "$tmp/help_make"
"$cli" help nonsense >/dev/null 2>"$tmp/err"
check "help of no command is a usage error" test $? -eq 2 -a -n "$(grep -x "velmora-cli: help: no command 'nonsense'" "$tmp/err")"
check "-V is --version" test "$("$cli" -V)" = "$("$cli" --version)"
exit $fail
