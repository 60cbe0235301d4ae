#!/usr/bin/env bash
# --language PID=CODE: the language a track has on the disc, in the playlist
# (as libbluray reads it), the clip information and the stream file's PMT,
# over the recording's own; and the refusals of codes that are not ISO 639-2 and
# of PIDs that no input has, for --exclude too.
set -u
cli=$1 fixtures=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/../support/check.sh"
sample=$fixtures/demo.ts # AVC on PID 0x0100, AC-3 on PID 0x0101 without a language

"$cli" author "$sample" -o "$tmp/plain" >/dev/null 2>&1
"$cli" author "$sample" -o "$tmp/german" --language 0x101=DEU >/dev/null 2>"$tmp/err"
check "author --language exits 0" test $? -eq 0
bd_list_titles -l "$tmp/plain" 2>/dev/null | grep -q 'AUD: eng'
check "without it the audio is eng" test $? -eq 0
bd_list_titles -l "$tmp/german" 2>/dev/null | grep -q 'AUD: deu'
check "libbluray reads deu from the playlist" test $? -eq 0
for clpi in CLIPINF/00000.clpi BACKUP/CLIPINF/00000.clpi; do
    check "$clpi carries deu" grep -q deu "$tmp/german/BDMV/$clpi"
done
ffprobe -v error -select_streams a -show_entries stream_tags=language -of csv=p=0 \
    "$tmp/german/BDMV/STREAM/00000.m2ts" >"$tmp/ff" 2>&1
check "the stream file's PMT names deu" grep -qx deu "$tmp/ff"

"$cli" make "$sample" -o "$tmp/disc.iso" --language 257=fra >/dev/null 2>&1
check "make --language exits 0" test $? -eq 0
bd_list_titles -l "$tmp/disc.iso" 2>/dev/null | grep -q 'AUD: fra'
check "the image's playlist says fra" test $? -eq 0

# Refusals: the whole run, before anything is written.
"$cli" author "$sample" -o "$tmp/bad" --language 0x101=german >/dev/null 2>"$tmp/err"
check "a code that is not ISO 639-2 is a usage error" test $? -eq 2
check "... naming the form" grep -q -- '--language needs PID=CODE with an ISO 639-2 code' "$tmp/err"
# Each: the options, the exit status, the one line (the option as given, the PID in hex).
while IFS='|' read -r options status line; do
    "$cli" author "$sample" -o "$tmp/bad" $options >/dev/null 2>"$tmp/err"
    check "author $options exits $status" test $? -eq "$status"
    check "... in one line: $line" test "$(cat "$tmp/err")" = "$line"
    check "... and nothing is written" test ! -e "$tmp/bad"
done <<'CASES'
--language 0x1234=deu|1|velmora-cli author: --language 0x1234=deu: no input has a stream with PID 0x1234
--language 4660=deu|1|velmora-cli author: --language 4660=deu: no input has a stream with PID 0x1234
--exclude 0x1234|1|velmora-cli author: --exclude 0x1234: no input has a stream with PID 0x1234
--exclude 257,4660|1|velmora-cli author: --exclude 4660: no input has a stream with PID 0x1234
--language 0x101=xyz|2|velmora-cli author: --language 0x101=xyz: 'xyz' is no ISO 639-2 language code (qaa to qtz are for languages it does not list)
--language 257=QUA|2|velmora-cli author: --language 257=QUA: 'qua' is no ISO 639-2 language code (qaa to qtz are for languages it does not list)
CASES

# ISO 639-2's bibliographic codes count as well as its terminology ones, and
# qaa-qtz is its range for languages it does not list.
for code in ger qaa qtz; do
    "$cli" author "$sample" -o "$tmp/$code" --language 0x101=$code >/dev/null 2>"$tmp/err"
    check "--language 0x101=$code is taken" test $? -eq 0
    bd_list_titles -l "$tmp/$code" 2>/dev/null | grep -q "AUD: $code"
    check "... and reaches the playlist" test $? -eq 0
done
exit $fail
