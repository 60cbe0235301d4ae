#!/usr/bin/env bash
# The user's files are never lost: in a scratch tree with files planted
# beside, above and inside the outputs (and a folder the runs cannot read),
# every way a run can end — success, refusal, failure, SIGINT, SIGTERM,
# SIGKILL and a new run, two runs at once — leaves those files byte for byte
# as they were, and nothing under a final output name unless the run
# succeeded. As root and, where it matters, as an unprivileged user.
set -u
cli=$1 fixtures=$2
tmp=$(mktemp -d)
trap 'chmod -R u+rwx "$tmp" 2>/dev/null; rm -rf "$tmp"' EXIT
. "$(dirname "$0")/../support/check.sh"
chmod 755 "$tmp"
sample=$fixtures/demo.ts

# Every path below a folder with its type, size and content hash.
fingerprint() {
    (cd "$1" && find . -printf '%y %p %l\n' | sort && find . -type f -exec md5sum {} + | sort -k2)
}
# What is new in a folder since the fingerprint in $2, one name a line.
new_names() {
    diff <(sed -n 's/^[^ ]* \([^ ]*\).*/\1/p' "$2" | sort -u) \
         <(fingerprint "$1" | sed -n 's/^[^ ]* \([^ ]*\).*/\1/p' | sort -u) | sed -n 's/^> //p'
}
same_as() { diff -q "$2" <(fingerprint "$1") >/dev/null; }
# Steps the run in short slices until a path matching the pattern exists, and
# leaves it stopped there (so it cannot finish before the test acts on it).
stop_when() {
    local pattern=$1 pid=$2 i j
    for ((i = 0; i < 500000; i++)); do
        kill -STOP "$pid" 2>/dev/null || return 1
        compgen -G "$pattern" >/dev/null && return 0
        kill -CONT "$pid"
        for ((j = 0; j < 20; j++)); do :; done # a slice of some microseconds, no fork
    done
    return 1
}

home=$tmp/home
mkdir -p "$home/videos/holiday/BDMV/STREAM" "$home/videos/redo" "$home/videos/locked"
echo "above" >"$home/above.txt"
echo "beside" >"$home/videos/beside.txt"
echo "photo" >"$home/videos/holiday/IMG_0001.jpg"
echo "old stream" >"$home/videos/holiday/BDMV/STREAM/00000.m2ts"
echo "a spreadsheet" >"$home/videos/budget.iso"
mkdir -p "$home/videos/dir.iso"
echo "secret" >"$home/videos/locked/secret.txt"
chmod 700 "$home/videos/locked"
cp "$sample" "$home/videos/a.ts"
cp "$fixtures/vob_mpeg2_ac3.vob" "$home/videos/b.vob"
cp "$fixtures/mkv_h264_ac3_51.mkv" "$home/videos/same.mkv"
echo "outside" >"$tmp/outside.txt"
ln -s "$tmp/outside.txt" "$home/videos/holiday/BDMV/STREAM/00001.m2ts"
before=$tmp/before
fingerprint "$home" >"$before"
cd "$home/videos"

# 1. A mistyped image name that is only an extension makes that file here.
"$cli" make a.ts -o .iso >"$tmp/out" 2>"$tmp/err"
check "make -o .iso succeeds" test $? -eq 0
check "-o .iso makes .iso here and nothing else" test "$(new_names "$home" "$before")" = "./videos/.iso"
rm -f .iso
for output in . .. /; do
    "$cli" make a.ts -o "$output" >/dev/null 2>"$tmp/err"
    check "make -o $output is refused" test $? -eq 1
    check "make -o $output names the folder" grep -q "^velmora-cli: $output: is a folder" "$tmp/err"
done
check "the refused runs left the tree as it was" same_as "$home" "$before"

# 3. An output that is one of the inputs.
for args in "same.mkv -o same.mkv" "a.ts b.vob -o b.vob" "a.ts -o a.ts --replace"; do
    "$cli" make $args >/dev/null 2>"$tmp/err"
    check "make $args is refused" test $? -eq 1
    check "make $args says why in one line" test "$(wc -l <"$tmp/err")" -eq 1
done
check "the inputs are untouched" same_as "$home" "$before"

# 4. A folder that holds a disc, and an input inside that disc.
"$cli" author a.ts -o redo >/dev/null 2>&1
check "a first disc in redo" test -s redo/BDMV/STREAM/00000.m2ts
fingerprint "$home" >"$tmp/with_redo"
"$cli" author redo/BDMV/STREAM/00000.m2ts -o redo >/dev/null 2>"$tmp/err"
check "authoring into a folder that holds a disc is refused" grep -q 'redo: already holds a disc' "$tmp/err"
"$cli" author redo/BDMV/STREAM/00000.m2ts -o redo --replace >/dev/null 2>"$tmp/err"
check "an input inside the disc it would replace is refused" grep -q '00000.m2ts: lies inside the disc' "$tmp/err"
check "the disc being read stays whole" same_as "$home" "$tmp/with_redo"
rm -rf redo/BDMV redo/CERTIFICATE

# 5. An earlier disc, a user's photo, a symbolic link: never touched by make.
"$cli" make a.ts -o holiday.iso >/dev/null 2>"$tmp/err"
check "make beside a folder of the same name succeeds" test $? -eq 0
check "holiday/ and everything else stay as they were" test "$(new_names "$home" "$before")" = "./videos/holiday.iso"
7zz l holiday.iso >"$tmp/list" 2>&1
check "the photo is not in the image" test -z "$(grep IMG_0001 "$tmp/list")"
rm -f holiday.iso
# A one-title run replacing a two-title disc keeps no stale title.
"$cli" author a.ts b.vob -o two >/dev/null 2>&1
echo "mine" >two/notes.txt
"$cli" author a.ts -o two --replace >/dev/null 2>"$tmp/err"
check "author --replace succeeds" test $? -eq 0
check "no stale second title" test "$(ls two/BDMV/STREAM two/BDMV/PLAYLIST two/BDMV/CLIPINF | grep -c 00001)" -eq 0
check "the user's file beside the disc stays" test "$(cat two/notes.txt)" = mine
check "the replaced disc plays" bd_info two >/dev/null 2>&1
rm -rf two
"$cli" author a.ts -o holiday --replace >/dev/null 2>&1
check "the link's target outside is untouched" test "$(cat "$tmp/outside.txt")" = outside
check "the photo beside the replaced disc stays" test "$(cat holiday/IMG_0001.jpg)" = photo
rm -rf holiday/BDMV holiday/CERTIFICATE
mkdir -p holiday/BDMV/STREAM && echo "old stream" >holiday/BDMV/STREAM/00000.m2ts
ln -s "$tmp/outside.txt" holiday/BDMV/STREAM/00001.m2ts
"$cli" make a.ts -o budget.iso >/dev/null 2>"$tmp/err"
check "an existing file is not replaced without --replace" grep -q 'budget.iso: already exists' "$tmp/err"
"$cli" make a.ts -o dir.iso >"$tmp/out" 2>"$tmp/err"
check "an image path naming a folder is refused before any work" test $? -eq 1 -a ! -s "$tmp/out"
check "... with its reason" grep -q 'dir.iso: is a folder' "$tmp/err"
check "the refusals left every file as it was" same_as "$home" "$before"
"$cli" make a.ts -o budget.iso --replace >/dev/null 2>&1
check "--replace replaces it" bd_info budget.iso >/dev/null 2>&1
echo "a spreadsheet" >budget.iso

# The runs that are stopped, killed or raced below read a longer input (the
# recording sixty times over), so that they are caught in the middle.
for ((i = 0; i < 60; i++)); do cat a.ts; done >"$tmp/long.ts"
long=$tmp/long.ts

# 6. Two runs on one output: the second is refused at once.
"$cli" make "$long" -o busy.iso >"$tmp/out1" 2>&1 &
first=$!
stop_when ".busy.iso.velmora-partial-*" $first
"$cli" make b.vob -o busy.iso --replace >/dev/null 2>"$tmp/err"
check "a second run on the same output is refused" grep -q 'busy.iso: another run is writing it' "$tmp/err"
kill -CONT $first
wait $first
check "the first run completes" test $? -eq 0
check "its image is whole" bd_info busy.iso >/dev/null 2>&1
"$cli" author "$long" -o busydir >/dev/null 2>&1 &
first=$!
stop_when "busydir/.BDMV.velmora-staging-*" $first
"$cli" author b.vob -o busydir --replace >/dev/null 2>"$tmp/err"
check "a second run on the same folder is refused" grep -q 'busydir: another run is writing it' "$tmp/err"
kill -CONT $first
wait $first
rm -rf busy.iso busydir

# 7. Signals: INT and TERM remove what the run wrote; after KILL only
# temporary names remain, which the next run removes and names.
for sig in INT:130 TERM:143; do
    name=${sig%%:*} code=${sig##*:}
    for command in "make $long -o sig.iso:.sig.iso.velmora-partial-*" \
                   "author $long -o sigdir:sigdir/.BDMV.velmora-staging-*/BDMV/STREAM"; do
        pattern=${command#*:} command=${command%%:*}
        $cli $command >/dev/null 2>"$tmp/err" &
        run=$!
        stop_when "$pattern" $run
        kill -$name $run; kill -CONT $run
        wait $run
        check "$command stopped by SIG$name exits $code" test $? -eq $code
        check "... with one line saying so" grep -qx "velmora-cli: stopped by SIG$name; what this run wrote is removed" "$tmp/err"
        check "... and leaves nothing (SIG$name, ${command%% *})" test -z "$(new_names "$home" "$before")"
    done
done
for command in "make $long -o killed.iso:.killed.iso.velmora-partial-*:./videos/killed.iso" \
               "author $long -o killed:killed/.BDMV.velmora-staging-*/BDMV/STREAM/.00000.m2ts.velmora-partial-*:./videos/killed"; do
    made=${command##*:} command=${command%:*}
    pattern=${command#*:} command=${command%%:*}
    output=${made#./videos/}
    $cli $command >/dev/null 2>&1 &
    run=$!
    stop_when "$pattern" $run
    kill -KILL $run
    wait $run 2>/dev/null
    check "after SIGKILL no final name exists (${command%% *})" test ! -e "$output" -o -d "$output" -a ! -e "$output/BDMV"
    check "only temporary names remain (${command%% *})" \
        test -z "$(new_names "$home" "$before" | grep -v "^$made\$" | grep -v "/\.$output\.velmora-\|/\.BDMV\.velmora-")"
    $cli $command >/dev/null 2>"$tmp/err"
    check "the next run succeeds (${command%% *})" test $? -eq 0
    check "it names the leftovers it removed (${command%% *})" grep -q '^velmora-cli: .*velmora-\(partial\|staging\)-[^:]*: removed, what an interrupted run left$' "$tmp/err"
    check "and leaves only its output (${command%% *})" test -z "$(new_names "$home" "$before" | grep -v "^$made\(/\(BDMV\|CERTIFICATE\).*\)\?\$")"
    rm -rf "$output"
done

# A kill between the renames of a --replace commit leaves the old disc in
# .BDMV.velmora-old-X and the complete new one in .BDMV.velmora-ready-X: the
# next run on the folder puts the new one in place and says so (and, without
# --replace, is then refused, the folder holding a disc).
"$cli" author a.ts -o swapped >/dev/null 2>&1
mkdir -p swapped/.BDMV.velmora-ready-abc123 swapped/.BDMV.velmora-old-abc123/BDMV
mv swapped/BDMV swapped/CERTIFICATE swapped/.BDMV.velmora-ready-abc123/
echo "old disc" >swapped/.BDMV.velmora-old-abc123/BDMV/index.bdmv
"$cli" author b.vob -o swapped >/dev/null 2>"$tmp/err"
check "the next run finishes the killed commit" grep -q "^velmora-cli: .*swapped: finished the commit" "$tmp/err"
check "... and is refused, the folder holding that disc" grep -q 'swapped: already holds a disc' "$tmp/err"
check "the finished disc is the new one and whole" test "$(ls -A swapped)" = "$(printf 'BDMV\nCERTIFICATE')"
check "... and plays" bd_info swapped >/dev/null 2>&1
rm -rf swapped

# 8. A run that authors no picture is a failure.
"$cli" author a.ts -o empty --exclude 0x100 >"$tmp/out" 2>"$tmp/err"
check "a title without a picture is an error" test $? -eq 1
check "... naming the input" grep -q '^velmora-cli: a.ts: no picture in the selected streams' "$tmp/err"
head -c $(( $(stat -c %s same.mkv) / 100 )) same.mkv >cut.mkv
"$cli" make cut.mkv -o cut.iso >"$tmp/out" 2>"$tmp/err"
check "a Matroska file cut at 1% does not make an image" test $? -ne 0 -a ! -e cut.iso
check "... and never says Completed!" test -z "$(grep Completed "$tmp/out")"
rm -f cut.mkv
check "after all of it the user's files are as they were" same_as "$home" "$before"

# As an unprivileged user, in a tree of that user's own with a folder it
# cannot read: a mistyped output deletes nothing.
if [ "$(id -u)" -eq 0 ]; then
    user_home=$tmp/nobody
    mkdir -p "$user_home/work/sub" "$user_home/private"
    echo "mine" >"$user_home/work/mine.txt"
    echo "mine too" >"$user_home/work/sub/z.txt"
    cp "$sample" "$user_home/work/a.ts"
    chown -R 65534:65534 "$user_home"
    echo "root's" >"$user_home/private/root.txt"
    chown -R 0:0 "$user_home/private" && chmod 700 "$user_home/private"
    fingerprint "$user_home" >"$tmp/user_before"
    as_user() { (cd "$user_home/work" && setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"); }
    for output in .iso . .. .ts; do
        as_user "$cli" make a.ts -o "$output" >/dev/null 2>&1
        rm -f "$user_home/work/$output" 2>/dev/null
        check "as a user, make -o $output deletes nothing" same_as "$user_home" "$tmp/user_before"
    done
    as_user "$cli" author a.ts -o "$user_home" >/dev/null 2>"$tmp/err"
    check "as a user, a folder it cannot fully write is refused or authored" test $? -le 1
    rm -rf "$user_home/BDMV" "$user_home/CERTIFICATE"
    check "as a user, the home tree is untouched" same_as "$user_home" "$tmp/user_before"
fi
exit $fail
