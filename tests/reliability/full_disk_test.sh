#!/usr/bin/env bash
# A full disk, played by a file-size limit: authoring, imaging and make fail
# with one line and a non-zero status, never "Completed!", and the user's
# files beside the output stay.
set -u
cli=$1 fixtures=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/../support/check.sh"
sample=$fixtures/demo.ts
limit=1500 # 1.5 MB: index, playlist and clip files fit, the stream file does not

limited() { (ulimit -f "$limit"; exec "$@"); }

# author into a folder
mkdir -p "$tmp/folder"
echo keep >"$tmp/folder/mine.txt"
limited "$cli" author "$sample" -o "$tmp/folder" >"$tmp/out" 2>"$tmp/err"
rc=$?
check "author under a size limit exits 1" test $rc -eq 1
check "author names the failure in one line" test "$(grep -c 'write error' "$tmp/err")" -eq 1
check "author's own file survives" test "$(cat "$tmp/folder/mine.txt")" = keep
check "nothing of the failed run is left in the folder" test "$(ls -A "$tmp/folder")" = mine.txt

# image of a complete folder
"$cli" author "$sample" -o "$tmp/good" >/dev/null 2>&1
echo keep >"$tmp/beside.iso.txt"
limited "$cli" image "$tmp/good" -o "$tmp/good.iso" >"$tmp/out" 2>"$tmp/err"
check "image under a size limit exits 1" test $? -eq 1
check "image says why in its last line" grep -q 'cannot write image file (File too large)' <(tail -n 1 "$tmp/err")
check "image never says Completed!" test -z "$(grep Completed "$tmp/out")"
check "no half image is left" test ! -e "$tmp/good.iso"
check "the file beside it stays" test -e "$tmp/beside.iso.txt"

# make: authoring fails first; what the run wrote in the work folder goes
mkdir -p "$tmp/disc"
echo keep >"$tmp/disc/notes.txt"
limited "$cli" make "$sample" -o "$tmp/disc.iso" >"$tmp/out" 2>"$tmp/err"
check "make under a size limit exits 1" test $? -eq 1
check "make never says Completed!" test -z "$(grep Completed "$tmp/out")"
check "no image from a failed make" test ! -e "$tmp/disc.iso"
check "the user's file in the work folder stays" test "$(cat "$tmp/disc/notes.txt")" = keep
check "what the failed run wrote is gone" test ! -e "$tmp/disc/BDMV"
check "nothing of it is left beside the image" test -z "$(ls -A "$tmp" | grep velmora)"
exit $fail
