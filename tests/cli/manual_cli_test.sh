#!/usr/bin/env bash
# The manual pages render with man (no warning, 80 columns) and name every
# option the programs' help lists; `cmake --install` puts them, the bash
# completion and the programs under the prefix, where they work.
set -u
cli=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/../support/check.sh"
docs=$(cd "$(dirname "$0")/../../docs" && pwd)
build=$(cd "$(dirname "$cli")/../.." && pwd)
export MANWIDTH=80 LC_ALL=C.UTF-8

for page in velmora-cli.1 velmora.1; do
    (cd "$docs" && man --warnings "./$page") >"$tmp/$page.txt" 2>"$tmp/$page.err"
    check "man ./$page renders" test $? -eq 0 -a -s "$tmp/$page.txt"
    check "... without a warning" test ! -s "$tmp/$page.err"
    check "... in 80 columns" test "$(awk 'length > 80' "$tmp/$page.txt" | wc -l)" -eq 0
    for section in NAME SYNOPSIS DESCRIPTION "SEE ALSO"; do
        check "... has $section" grep -qx "$section" "$tmp/$page.txt"
    done
done
# (man writes a hyphen as U+2010 where it breaks a word: joined again.)
sed 's/\xe2\x80\x90$//' "$tmp/velmora-cli.1.txt" | tr -d '\n' >"$tmp/cli_page"
for command in probe author make image devices burn erase check; do
    for option in $("$cli" help $command | grep -o -- '^  -[a-z], --[a-z-]*\|^  --[a-z][a-z-]*' | grep -o -- '--[a-z-]*'); do
        check "velmora-cli.1 names $command's $option" grep -q -- "$option" "$tmp/cli_page"
    done
done
for option in /file /skin /lang --help --version; do
    check "velmora.1 names $option" grep -q -- "$option" "$tmp/velmora.1.txt"
done

# cmake --install: the programs, their modules, the pages and the completion.
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >"$tmp/install" 2>&1
check "cmake --install succeeds" test $? -eq 0
for file in bin/velmora-cli bin/velmora share/man/man1/velmora-cli.1 share/man/man1/velmora.1 \
            share/bash-completion/completions/velmora-cli; do
    check "it installs $file" test -s "$prefix/$file"
done
MANPATH=$prefix/share/man man velmora-cli 2>/dev/null | grep -q '^ *velmora-cli *- *author *video *recordings'
check "man velmora-cli finds the installed page" test $? -eq 0
check "the installed velmora-cli runs" test "$("$prefix/bin/velmora-cli" -V)" = "$("$cli" -V)"

# The completion, as bash calls it: commands, a command's options (from its
# help), the values of --progress.
complete_words() {
    PATH=$prefix/bin:$PATH bash -c '. "$1"; shift
        COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _velmora_cli; echo "${COMPREPLY[*]}"' \
        _ "$prefix/share/bash-completion/completions/velmora-cli" "$@"
}
check "completion: the commands" test "$(complete_words velmora-cli ma)" = make
check "completion: make's options" test "$(complete_words velmora-cli make a.ts --ex)" = --exclude
check "completion: -o's long form" test "$(complete_words velmora-cli image f --out)" = --output
check "completion: --progress's forms" test "$(complete_words velmora-cli author a.ts --progress j)" = json
check "completion: help's commands" test "$(complete_words velmora-cli help ch)" = check
exit $fail
