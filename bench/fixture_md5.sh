#!/usr/bin/env bash
# md5 of everything Velmora authors from the fixtures, to show that a change
# leaves the output bytes where they were:
#
#   bench/fixture_md5.sh BUILD_DIR OUT_DIR > list.txt    (then diff two lists)
#
# Every media file under BUILD_DIR/fixtures is authored alone, into a folder
# (`author`) and into an image (`make`). The list has one line per file of each
# folder, and for each image its size and one line per file that 7-Zip
# extracts from it: an image carries the time of its run in its descriptors,
# so its own md5 differs from run to run. An input the CLI refuses gives its
# exit code and its last message line instead.
set -euo pipefail
build=${1:?usage: fixture_md5.sh BUILD_DIR OUT_DIR}
out=${2:?usage: fixture_md5.sh BUILD_DIR OUT_DIR}
cli=$build/src/cli/velmora-cli
fixtures=$build/fixtures
command -v 7zz >/dev/null || { echo "fixture_md5.sh: 7zz is missing (apt-get install 7zip)" >&2; exit 1; }
[ -x "$cli" ] || { echo "fixture_md5.sh: $cli is missing (build first)" >&2; exit 1; }
mkdir -p "$out"
work=$(mktemp -d "$out/.md5.XXXXXX")
trap 'rm -rf "$work"' EXIT

one() {
    local cli=$1 fixtures=$2 work=$3 input=$4
    local name=${input#"$fixtures"/}
    local slot=$work/$(echo "$name" | tr '/' '_')
    local report=$slot.list
    mkdir -p "$slot"
    if "$cli" author "$input" -o "$slot/folder" >/dev/null 2>"$slot/author.err"; then
        (cd "$slot/folder" && find . -type f | LC_ALL=C sort | xargs md5sum) |
            sed "s|^|$name author |" >"$report"
    else
        echo "$name author exit $? $(tail -n 1 "$slot/author.err")" >"$report"
    fi
    if "$cli" make "$input" -o "$slot/disc.iso" >/dev/null 2>"$slot/make.err"; then
        echo "$name make size $(stat -c %s "$slot/disc.iso")" >>"$report"
        7zz x -y -o"$slot/x" "$slot/disc.iso" >/dev/null
        (cd "$slot/x" && find . -type f | LC_ALL=C sort | xargs md5sum) |
            sed "s|^|$name make |" >>"$report"
    else
        echo "$name make exit $? $(tail -n 1 "$slot/make.err")" >>"$report"
    fi
    rm -rf "$slot"
}
export -f one

find "$fixtures/" -type f \( -name '*.ts' -o -name '*.m2ts' -o -name '*.mkv' -o -name '*.vob' \
    -o -name '*.evob' -o -name '*.mpg' -o -name '*.sup' \) | LC_ALL=C sort |
    xargs -P "${JOBS:-4}" -I{} bash -c 'one "$@"' _ "$cli" "$fixtures" "$work" {}
for f in "$work"/*.list; do cat "$f"; done | LC_ALL=C sort
