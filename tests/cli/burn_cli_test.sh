#!/usr/bin/env bash
# velmora-cli burn runs the job's burn stage: onto a libburn "stdio:"
# pseudo-drive (a file in a scratch folder, written at the speed asked for),
# with progress lines per stage and tenth of it, and SIGINT or SIGTERM end the write at
# its next block with one line and 128 + the signal. make --burn chains it
# after the image, with the recorder checked before anything is written.
set -u
cli=$1 fixtures=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/../support/check.sh"
unset VELMORA_SIMULATED_RECORDERS VELMORA_EXTRA_DRIVES

yes "velmora burn test block" | head -c $((16 << 20)) >"$tmp/image.iso"

# A whole burn: the stages in order, and the disc reads back as the image.
$cli burn "$tmp/image.iso" --device "stdio:$tmp/whole.bin" --speed 4.0x >"$tmp/out" 2>"$tmp/err"
check "a burn to a pseudo-drive succeeds" test $? -eq 0
check "... says it is verified" grep -qx "Completed: $tmp/image.iso burned to stdio:$tmp/whole.bin, verified" "$tmp/out"
check "... the disc holds the image" cmp -s "$tmp/image.iso" "$tmp/whole.bin"
check "... into a log: a line for the write, then one for the verification" \
    test "$(grep -o 'Writing the disc\|Verifying the disc' "$tmp/err" | tr '\n' ' ')" = "Writing the disc Verifying the disc "

# make --burn: the image, then the same burn; a disc that is not blank is
# refused before the image is begun.
$cli make "$fixtures/demo.ts" -o "$tmp/made.iso" --burn "stdio:$tmp/made.bin" >"$tmp/out" 2>"$tmp/err"
check "make --burn succeeds" test $? -eq 0
check "... makes the image and burns it, verified: one closing line" \
    test "$(cat "$tmp/out")" = "Completed: $tmp/made.iso burned to stdio:$tmp/made.bin, verified"
percents=$(sed -n 's/^ *\([0-9]*\)% .*/\1/p' "$tmp/err")
check "... into a log a line a stage: the title, the image, the write, the verification" \
    test "$(echo $percents | wc -w)" -eq 4
check "... one percentage from the image to the burn, never going back" sort -n -c <<<"$percents"
check "... the disc holds the image" cmp -s "$tmp/made.iso" "$tmp/made.bin"
$cli make "$fixtures/demo.ts" -o "$tmp/again.iso" --burn "stdio:$tmp/made.bin" >/dev/null 2>"$tmp/err"
check "make --burn onto a written disc exits 1" test $? -eq 1
check "... saying why" grep -q "the disc is not blank" "$tmp/err"
check "... before the image is begun" test ! -e "$tmp/again.iso"

# Stopped while writing, at 1x (about four seconds for the image).
for sig in INT:130 TERM:143; do
    name=${sig%%:*} code=${sig##*:}
    disc=$tmp/stopped_$name.bin
    $cli burn "$tmp/image.iso" --device "stdio:$disc" --speed 1.0x >/dev/null 2>"$tmp/err" &
    run=$!
    for ((i = 0; i < 200; i++)); do
        [ -s "$disc" ] && break
        sleep 0.02
    done
    kill -$name $run
    wait $run
    status=$?
    check "a burn stopped by SIG$name exits $code" test $status -eq $code
    check "... with one line saying so" grep -qx "velmora-cli: stopped by SIG$name; the disc is not complete" "$tmp/err"
    check "... and the write ended early" test "$(stat -c %s "$disc")" -lt "$(stat -c %s "$tmp/image.iso")"
done
exit $fail
