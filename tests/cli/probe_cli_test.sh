#!/usr/bin/env bash
# velmora-cli probe: output forms, exit statuses, and every broadcast capture
# handled without a crash.
set -u
cli=$1 fixtures=$2 corpus=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/../support/check.sh"

sample=$fixtures/h264_1080i2997_ac3_51.ts
[ -f "$sample" ] || sample=$(ls "$fixtures"/*.ts | head -n 1)

"$cli" --help >"$tmp/help" 2>&1; check "--help exits 0" test $? -eq 0
"$cli" --version >"$tmp/version"; check "--version exits 0" test $? -eq 0
check "--version names the program" grep -q '^velmora-cli ' "$tmp/version"
"$cli" probe >/dev/null 2>&1; check "probe without files is a usage error" test $? -eq 2
"$cli" probe --bogus "$sample" >/dev/null 2>&1; check "unknown option is a usage error" test $? -eq 2
"$cli" nonsense >/dev/null 2>&1; check "unknown command is a usage error" test $? -eq 2

"$cli" probe "$sample" >"$tmp/text"; check "probe of a fixture exits 0" test $? -eq 0
check "text names the kind" grep -q 'kind: *Ts188' "$tmp/text"
check "text shows the length" grep -Eq 'duration: .*\([0-9]{2}:[0-9]{2}:[0-9]{2}\)' "$tmp/text"
check "text shows the size" grep -Eq 'size: *[0-9]+\.[0-9]{2} MB' "$tmp/text"

# A bad file in the middle: one line on stderr naming it, the others still probed.
head -c 1000 "$sample" >"$tmp/short.ts"
"$cli" probe --json "$sample" "$tmp/short.ts" "$sample" >"$tmp/json" 2>"$tmp/err"
check "a failing file gives exit 1" test $? -eq 1
check "one line on stderr" test "$(wc -l <"$tmp/err")" -eq 1
check "the line names the file and the reason" grep -q "short.ts: The specified file is too short" "$tmp/err"
python3 - "$tmp/json" <<'PY' || fail=1
import json, sys
doc = json.load(open(sys.argv[1]))
files = doc["files"]
assert len(files) == 3, files
good, bad = files[0], files[1]
assert bad["error"] == "The specified file is too short" and "path" in bad
for key in ("path", "kind", "packet_format", "duration_seconds", "length", "size_bytes", "streams"):
    assert key in good, key
assert isinstance(good["duration_seconds"], float) and isinstance(good["size_bytes"], int)
s = good["streams"][0]
for key in ("pid", "name", "stream_type", "selected", "video_format", "frame_rate",
            "aspect_ratio", "audio_presentation", "sampling_frequency"):
    assert isinstance(s[key], (int, str)), key
print("ok: JSON document")
PY

# Every broadcast capture: exit 0, or exit 1 with one line; never a signal.
if [ -d "$corpus" ]; then
    for f in "$corpus"/*.ts; do
        timeout 60 "$cli" probe "$f" >/dev/null 2>"$tmp/err"
        rc=$?
        if [ $rc -eq 0 ] || { [ $rc -eq 1 ] && [ "$(wc -l <"$tmp/err")" -eq 1 ]; }; then
            echo "ok: $(basename "$f") (exit $rc)"
        else
            echo "FAIL: $(basename "$f") exit $rc"; cat "$tmp/err"; fail=1
        fi
    done
else
    echo "note: no broadcast corpus at $corpus"
fi
exit $fail
