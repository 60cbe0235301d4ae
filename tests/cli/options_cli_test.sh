#!/usr/bin/env bash
# The command line's conventions: --program bound to one input (FILE --program
# N, FILE:program=N, and a file whose name really ends so), make --exclude,
# --opt=value, "--" before files that begin with "-", -v, and an option
# without its value named.
set -u
cli=$1 fixtures=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/../support/check.sh"
mux=$fixtures/bc_radio_first.ts # a multiplex: radio 4006 (listed first), TV 28106
other=$fixtures/demo.ts         # one service, program 1
cd "$tmp"

# What probe chose for each file: "path=program" a line.
chosen() { python3 -c 'import json, sys
for f in json.load(sys.stdin)["files"]: print(f["path"] + "=" + str(f.get("program_number", f.get("error"))))'; }

# --program binds to the file before it: the second file keeps its own service.
"$cli" author "$other" "$mux" --program 28106 -o both >"$tmp/out" 2>"$tmp/err"
check "author FILE FILE --program N: the service is the second file's only" test $? -eq 0
check "... both titles authored" grep -qx "Completed: both (2 titles)" "$tmp/out"
bd_info both 2>/dev/null | grep -q 'HDMV titles *: 2'
check "... and libbluray plays both" test $? -eq 0
"$cli" author "$mux" --program 4006 "$other" -o radio >/dev/null 2>"$tmp/err"
check "the radio service of the multiplex is refused" test $? -eq 1 -a ! -e radio
check "... naming the multiplex, not the second file" \
    test "$(grep -c "^velmora-cli: $mux: service 4006 has no video" "$tmp/err")" -eq 1 -a -z "$(grep "$other" "$tmp/err")"
"$cli" make --program 28106 "$other" -o all.iso >/dev/null 2>"$tmp/err"
check "--program before any file is every file's" grep -q "^velmora-cli: $other: the file has no service with this program number" "$tmp/err"

# FILE:program=N says the same; a file whose whole name ends so is that file.
"$cli" probe --json "$mux:program=4006" "$other" | chosen >"$tmp/chosen"
check "probe FILE:program=N chooses N for that file only" \
    test "$(cat "$tmp/chosen")" = "$(printf '%s=4006\n%s=1' "$mux" "$other")"
"$cli" probe --json "$mux" --program 4006 "$other" --program 1 | chosen >"$tmp/chosen2"
check "probe FILE --program N FILE --program M: each its own" cmp -s "$tmp/chosen" "$tmp/chosen2"
cp "$other" "named.ts:program=4006"
"$cli" probe --json "named.ts:program=4006" | chosen >"$tmp/named"
check "a file named NAME:program=N is that file" test "$(cat "$tmp/named")" = "named.ts:program=4006=1"
"$cli" make "$mux:program=28106" "$other" --exclude=0x101 -o mux.iso >/dev/null 2>"$tmp/err"
check "make FILE:program=N FILE" test $? -eq 0
"$cli" probe "$mux:program=0" >/dev/null 2>"$tmp/err"
check "FILE:program=0 is refused as --program is" \
    test $? -eq 2 -a "$(cat "$tmp/err")" = "velmora-cli probe: --program needs a program number from 1 to 65535"

# make --exclude: the stream is not on the disc, and is named as left out.
"$cli" make "$other" --exclude 0x101 -o quiet.iso >/dev/null 2>"$tmp/err"
check "make --exclude exits 0" test $? -eq 0
"$cli" check --json quiet.iso | python3 -c 'import json, sys; sys.exit(json.load(sys.stdin)["titles"][0]["audio"] != [])'
check "... the image holds no audio" test $? -eq 0
"$cli" check --json mux.iso | python3 -c 'import json, sys
t = json.load(sys.stdin)["titles"]; sys.exit(not (len(t) == 2 and len(t[0]["audio"]) == 1 and t[1]["audio"] == []))'
check "... --exclude=PID leaves out that PID of every input (the multiplex keeps its AC-3)" test $? -eq 0
"$cli" make "$other" --exclude 0x1fff -o none.iso >/dev/null 2>"$tmp/err"
check "make --exclude of a PID no input has is refused, as given" \
    test "$(cat "$tmp/err")" = "velmora-cli make: --exclude 0x1fff: no input has a stream with PID 0x1FFF"

# --opt=value for every option with a value; a flag takes none.
"$cli" author "$other" --output=eq --chapters=1 --language=0x101=deu >"$tmp/out" 2>&1
check "author --output=F --chapters=N --language=P=C" test $? -eq 0 -a -d eq/BDMV
bd_list_titles -l eq 2>/dev/null | grep -q 'AUD: deu'
check "... the language reached the disc" test $? -eq 0
"$cli" author "$other" -o eq2 --replace=yes >/dev/null 2>"$tmp/err"
check "a flag with a value is refused, naming it" \
    test $? -eq 2 -a "$(head -1 "$tmp/err")" = "velmora-cli author: unknown option '--replace=yes'"

# "--": the words after it are files, even those that begin with "-".
cp "$other" ./-minus.ts
"$cli" probe -minus.ts >/dev/null 2>"$tmp/err"
check "a file beginning with - before -- is an unknown option" test $? -eq 2
"$cli" author -o dash -- -minus.ts >/dev/null 2>&1
check "author -o F -- -FILE authors it" test $? -eq 0 -a -s dash/BDMV/STREAM/00000.m2ts
"$cli" check -- dash >/dev/null
check "check -- FOLDER" test $? -eq 0

# -v: the core's own texts word for word, and the log's lines.
"$cli" author "$other" -o verbose -v >/dev/null 2>"$tmp/err"
check "-v shows the core's texts word for word" grep -qx "velmora-cli: Start author index 0 file." "$tmp/err"
yes "block" | head -c $((1 << 20)) >small.iso
"$cli" --verbose burn small.iso --device "stdio:$tmp/v.bin" >/dev/null 2>"$tmp/err"
check "-v before the command shows the burner's log lines" grep -q "^velmora-cli: log: " "$tmp/err"

# An option without its value: exit 2 and one line that names it.
while IFS='|' read -r args line; do
    # shellcheck disable=SC2086
    "$cli" $args >"$tmp/out" 2>"$tmp/err"
    status=$?
    check "$args: exit 2, one line naming the option" \
        test $status -eq 2 -a "$(head -1 "$tmp/err")" = "$line" -a ! -s "$tmp/out"
done <<CASES
author $other -o|velmora-cli author: -o needs a value (velmora-cli help author lists the options)
author $other -o x --chapters-at|velmora-cli author: --chapters-at needs a list of times like 0:00,12:30,1:05:00.5
make $other -o x.iso --label|velmora-cli make: --label needs a value (velmora-cli help make lists the options)
make $other -o x.iso --burn|velmora-cli make: --burn needs a value (velmora-cli help make lists the options)
make $other -o x.iso --exclude|velmora-cli make: --exclude needs PIDs like 0x1100,257
image eq --output|velmora-cli image: --output needs a value (velmora-cli help image lists the options)
burn small.iso --speed|velmora-cli burn: --speed needs a value (velmora-cli help burn lists the options)
erase --device|velmora-cli erase: --device needs a value (velmora-cli help erase lists the options)
probe $other --program|velmora-cli probe: --program needs a program number from 1 to 65535
make $other -o x.iso --progress|velmora-cli: --progress needs bar, lines, json or none
make $other -o x.iso --progress=fast|velmora-cli: --progress needs bar, lines, json or none, not 'fast'
CASES
check "... and nothing was written" test ! -e x.iso -a ! -e x
exit $fail
