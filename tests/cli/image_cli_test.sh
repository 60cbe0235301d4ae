#!/usr/bin/env bash
# velmora-cli make and image: a whole disc image from a recording, what the
# run leaves behind, the label limit, and failures named in one line.
set -u
cli=$1 fixtures=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/../support/check.sh"
sample=$fixtures/demo.ts

# make: the work folder "disc/" beside "disc.iso" is authored, packed and
# removed again, except for what was there before the run.
mkdir -p "$tmp/disc"
echo "mine" >"$tmp/disc/notes.txt"
label30="Thirty characters in the label"
"$cli" make "$sample" -o "$tmp/disc.iso" --label "$label30" >"$tmp/out" 2>"$tmp/err"
check "make exits 0" test $? -eq 0
check "make says Completed" grep -qx "Completed: $tmp/disc.iso (1 title)" "$tmp/out"
check "the image exists" test -s "$tmp/disc.iso"
check "the size is a multiple of 65536" test $(( $(stat -c %s "$tmp/disc.iso") % 65536 )) -eq 0
check "the user's file in the work folder survives" test "$(cat "$tmp/disc/notes.txt" 2>/dev/null)" = mine
check "what the run wrote is gone" test ! -e "$tmp/disc/BDMV"
udfinfo "$tmp/disc.iso" >"$tmp/udfinfo" 2>&1
check "udfinfo reads the image" test $? -eq 0
check "UDF revision 2.50" grep -q '^udfrev=2.50' "$tmp/udfinfo"
check "a label of 30 characters is kept whole" grep -qx "label=$label30" "$tmp/udfinfo"
if command -v bd_info >/dev/null; then
    bd_info "$tmp/disc.iso" >"$tmp/bdinfo" 2>&1
    check "libbluray opens the image" grep -Eq 'HDMV titles +: 1' "$tmp/bdinfo"
fi

# image: an authored folder packed on its own, with the default label.
"$cli" author "$sample" -o "$tmp/folder" >/dev/null 2>&1
"$cli" image "$tmp/folder" -o "$tmp/folder.iso" >"$tmp/out" 2>"$tmp/err"
check "image exits 0" test $? -eq 0
udfinfo "$tmp/folder.iso" 2>/dev/null | grep -qx 'label=BDVideo'
check "the default label is BDVideo" test $? -eq 0

# A label longer than the disc keeps is refused with the limit named, for
# make and image alike, before anything is written.
for command in make image; do
    input=$sample; [ $command = image ] && input=$tmp/folder
    "$cli" $command "$input" -o "$tmp/long.iso" --label "${label30}x" >/dev/null 2>"$tmp/err"
    check "$command: a 31-character label is a usage error" test $? -eq 2
    check "$command: ... named with the limit" \
        grep -qx "velmora-cli $command: --label has 31 characters; a UDF volume label holds at most 30" "$tmp/err"
    check "$command: ... and nothing is written" test ! -e "$tmp/long.iso"
done
"$cli" image "$tmp/folder" -o "$tmp/wide.iso" --label "$(printf 'ä%.0s' $(seq 30))" >/dev/null 2>&1
check "30 characters of two bytes each are within the limit" test $? -eq 0

# Failures: exit 1 and one line that names the problem.
"$cli" image "$tmp/no-such-folder" -o "$tmp/x.iso" >/dev/null 2>"$tmp/err"
check "a missing folder gives exit 1" test $? -eq 1
check "one line naming the folder" test "$(wc -l <"$tmp/err")" -eq 1 -a -n "$(grep no-such-folder "$tmp/err")"
"$cli" image "$tmp/folder" -o "$tmp/no-such-dir/x.iso" >/dev/null 2>"$tmp/err"
check "an image that cannot be created gives exit 1" test $? -eq 1
check "one line for it" test "$(wc -l <"$tmp/err")" -eq 1
"$cli" make "$tmp/missing.ts" -o "$tmp/m.iso" >/dev/null 2>"$tmp/err"
check "make of a missing input gives exit 1" test $? -eq 1
check "no image for a failed make" test ! -e "$tmp/m.iso"
mkdir -p "$tmp/photos" && echo x >"$tmp/photos/a.jpg"
"$cli" image "$tmp/photos" -o "$tmp/photos.iso" >/dev/null 2>"$tmp/err"
check "a folder without BDMV is refused" test $? -eq 1 -a ! -e "$tmp/photos.iso"
check "... in one line naming it" grep -qx "velmora-cli: $tmp/photos: holds no BDMV folder (not a Blu-ray folder)" "$tmp/err"
"$cli" image >/dev/null 2>&1
check "image without arguments is a usage error" test $? -eq 2
exit $fail
