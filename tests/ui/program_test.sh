#!/usr/bin/env bash
# The velmora program end to end on Qt's offscreen platform: its usage says
# that it opens empty without a file; with files (words of their own, as a
# desktop entry's %F gives them) it lists them all, and in screenshot mode
# runs an image job by itself, saves its pictures and ends.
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

"$program" --help >"$work/help"
grep -q '^usage: velmora \[FILE...\]' "$work/help" && grep -q 'without one the window opens empty' "$work/help" ||
    { echo "no usage line"; cat "$work/help"; exit 1; }

VELMORA_SHOTS=$work/shots timeout 120 "$program" "$fixtures/demo.ts" "$fixtures/h264_1080i2997_ac3_51.ts" \
    2>"$work/err" || { echo "the screenshot run failed"; cat "$work/err"; exit 1; }
grep -q 'Job started: image of 2 title(s)' "$log" || { echo "not both files were listed"; tail -n 20 "$log"; exit 1; }
for shot in idle busy finished about; do
    [ -f "$work/shots/shot_$shot.png" ] || [ "$shot" = finished ] ||
        { echo "shot_$shot.png missing"; ls "$work/shots"; exit 1; }
done
[ -s "$work/shots/shots-output/output.iso" ] || { echo "no image written"; exit 1; }
[ ! -e "$work/shots/shots-output/output" ] || { echo "the work folder stayed"; exit 1; }
tail -n 5 "$log" | grep -q 'Report session closed' || { echo "no closing banner"; tail -n 5 "$log"; exit 1; }
echo "ok"
