#!/usr/bin/env bash
# velmora-cli probe refuses what it cannot read as a whole file, at once and
# with one line: a FIFO (which a plain open() would wait on for ever), a
# folder, a device, and a Matroska time code at 2^63. The timeout turns a
# probe that waits into a failure rather than a hung test.
set -u
cli=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/../support/check.sh"

mkfifo "$tmp/input.fifo"
mkdir "$tmp/folder.ts"
# An EBML header, then the fuzzer's Segment: a cluster time code of
# 0x910100300E000000, above 2^63.
printf '\x1a\x45\xdf\xa3\x80\x18\x53\x80\x67\x9e\x1f\x43\xb6\x75\xff\xe7\x8b\x91\x01\x00\x30\x0e\x00\x00\x00\x00\x00\x00' >"$tmp/timecode.mkv"
head -c 2000 /dev/zero >>"$tmp/timecode.mkv"

refused() { # PATH REASON
    timeout 10 "$cli" probe "$1" >"$tmp/out" 2>"$tmp/err"
    local rc=$?
    check "$(basename "$1"): exit 1 (got $rc)" test $rc -eq 1
    check "$(basename "$1"): one line" test "$(wc -l <"$tmp/err")" -eq 1
    check "$(basename "$1"): names the path and the reason" grep -qxF "velmora-cli: $1: $2" "$tmp/err"
    check "$(basename "$1"): nothing on stdout" test ! -s "$tmp/out"
}
refused "$tmp/input.fifo" "not a regular file"
refused "$tmp/folder.ts" "not a regular file"
refused /dev/null "not a regular file"
refused "$tmp/timecode.mkv" "Matroska time stamp out of range"

# --json: the same reason in the document, and the exit status.
timeout 10 "$cli" probe --json "$tmp/input.fifo" >"$tmp/json" 2>/dev/null
check "--json on a FIFO gives exit 1" test $? -eq 1
check "--json carries the reason" grep -qF '"error": "not a regular file"' "$tmp/json"
exit $fail
