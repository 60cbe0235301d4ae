#!/usr/bin/env bash
# The velmora program end to end on Qt's offscreen platform: without a file
# it shows nothing and writes no log; with one it opens the job window, and
# in screenshot mode runs an image job by itself, saves its pictures and ends.
set -euo pipefail
program=${1:?usage: program_test.sh VELMORA FIXTURES VELMORA-CLI}
fixtures=${2:?usage: program_test.sh VELMORA FIXTURES VELMORA-CLI}
cli=${3:?usage: program_test.sh VELMORA FIXTURES VELMORA-CLI}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_STATE_HOME=$work/state HOME=$work
export VELMORA_SIMULATED_RECORDERS=$work/recorders.ini
printf '[Recorders]\ncount=0\n' >"$VELMORA_SIMULATED_RECORDERS"
log=$(dirname "$program")/velmora.log
[ -w "$(dirname "$program")" ] || log=$work/state/velmora/velmora.log

# Both programs print one version number.
window_version=$("$program" --version) cli_version=$("$cli" --version)
[ -n "${window_version#Velmora }" ] && [ "${window_version#Velmora }" = "${cli_version#velmora-cli }" ] ||
    { echo "two versions: '$window_version' and '$cli_version'"; exit 1; }

lines() { if [ -f "$log" ]; then wc -l <"$log"; else echo 0; fi; }
before=$(lines)
status=0
"$program" 2>"$work/err" || status=$?
[ "$status" -eq 2 ] || { echo "without a file: status $status, expected 2"; exit 1; }
grep -q '^usage: velmora /file PATH' "$work/err" || { echo "no usage line"; cat "$work/err"; exit 1; }
[ "$(lines)" -eq "$before" ] || { echo "a run without a file wrote to the log"; exit 1; }

VELMORA_SHOTS=$work/shots timeout 120 "$program" /file "$fixtures/demo.ts" 2>"$work/err" ||
    { echo "the screenshot run failed"; cat "$work/err"; exit 1; }
for shot in idle busy finished about; do
    [ -f "$work/shots/shot_$shot.png" ] || [ "$shot" = finished ] ||
        { echo "shot_$shot.png missing"; ls "$work/shots"; exit 1; }
done
[ -s "$work/shots/shots-output/output.iso" ] || { echo "no image written"; exit 1; }
[ ! -e "$work/shots/shots-output/output" ] || { echo "the work folder stayed"; exit 1; }
tail -n 5 "$log" | grep -q 'Report session closed' || { echo "no closing banner"; tail -n 5 "$log"; exit 1; }
echo "ok"
