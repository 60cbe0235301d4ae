#!/usr/bin/env bash
# Text subtitles on the command line: subtitle files join the title of the
# video named before them (and only such a title), --language names their
# stream by its PID, probe lists them; a program without the text renderer
# module beside it authors the title and leaves the text out, naming libass.
set -u
cli=$1 fixtures=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/../support/check.sh"
text=$fixtures/text
module=$(dirname "$cli")/libvelmora_textrender.so
check "the build puts the module beside the program" test -f "$module"

"$cli" probe "$text/side.fra.srt" >"$tmp/probe"
check "probe of a subtitle file exits 0" test $? -eq 0
check "... and lists its format, language and cues" grep -q 'SRT, 2 cues, fra' "$tmp/probe"
check "... on the PID it has as a title's first subtitle file" grep -q 'PID 0x1F00' "$tmp/probe"
"$cli" probe --json "$text/text_tracks.mkv" >"$tmp/json"
check "probe --json gives a text track's format and cues" \
    grep -q '"codec_id": "S_TEXT/ASS", "text_format": "ASS", "cues": 2' "$tmp/json"

"$cli" author "$text/side.fra.srt" "$text/side.ts" -o "$tmp/first" >/dev/null 2>"$tmp/err"
check "a subtitle file before any video is refused" test $? -eq 1
check "... saying it joins the video before it" grep -q 'side.fra.srt: a subtitle file joins the title of the video' "$tmp/err"
check "... and nothing is written" test ! -e "$tmp/first"
"$cli" author "$text/side.ts" "$text/side.fra.srt" --language 0x1F01=deu -o "$tmp/pid" >/dev/null 2>"$tmp/err"
check "--language for a PID no title has is refused" test $? -eq 1
check "... naming the PID" grep -q -- '--language 0x1F01=deu: no input has a stream with PID 0x1F01' "$tmp/err"
"$cli" author "$text/side.ts" "$tmp/none.srt" -o "$tmp/missing" >/dev/null 2>"$tmp/err"
check "a missing subtitle file is refused with its name" grep -q 'none.srt: no such file' "$tmp/err"
"$cli" author "$text/side.ts" "$text/side.fra.srt" --subtitle-style >/dev/null 2>"$tmp/err"
check "--subtitle-style without a value is a usage error" test $? -eq 2
"$cli" author "$text/side.ts" "$text/side.fra.srt" --subtitle-style size=2000 -o "$tmp/style" >/dev/null 2>"$tmp/err"
check "a --subtitle-style it cannot take is a usage error" test $? -eq 2
check "... naming the item" grep -q -- '--subtitle-style: .*size' "$tmp/err"
"$cli" author "$text/side.ts" "$text/side.fra.srt" --subtitle-charset klingon -o "$tmp/charset" >/dev/null 2>"$tmp/err"
check "an unknown --subtitle-charset is a usage error" test $? -eq 2
check "... listing those it reads" grep -q -- '--subtitle-charset klingon: not a character set it reads (UTF-8' "$tmp/err"
"$cli" author "$text/side.ts" + "$text/side.fra.srt" -o "$tmp/plus" >/dev/null 2>"$tmp/err"
check "a '+' before a subtitle file is refused" test $? -eq 1
check "... saying it joins without one" grep -q "side.fra.srt: a subtitle file joins the title of the video named before it without a '+'" "$tmp/err"
check "... and nothing is written" test ! -e "$tmp/plus"

# Two titles: each subtitle file joins the video before it.
"$cli" author "$text/side.ts" "$text/side.fra.srt" "$text/side.ts" "$text/side.ass" "$text/side.fra.srt" \
    --language 0x1F00=spa -o "$tmp/two" >"$tmp/out" 2>&1
check "two titles with their subtitle files author" test $? -eq 0
check "... as two titles" grep -q '(2 titles)' "$tmp/out"
"$cli" check "$tmp/two" >"$tmp/check"
check "... which check passes" test $? -eq 0
check "... with one PG stream in the first title" grep -q 'presentation graphics: 1 stream, ' "$tmp/check"
check "... and two in the second" grep -q 'presentation graphics: 2 streams, ' "$tmp/check"

mkdir -p "$tmp/alone"
cp "$cli" "$tmp/alone/"
"$tmp/alone/velmora-cli" author "$text/text_tracks.mkv" -o "$tmp/plain" >/dev/null 2>"$tmp/err"
check "without the renderer the title is still authored" test $? -eq 0
check "... and the text tracks are said to be left out, naming libass" \
    grep -q 'S_TEXT/UTF8) is not written: text subtitles are not rendered: .*libass' "$tmp/err"
"$cli" check "$tmp/plain" >"$tmp/check"
check "... and the disc holds no PG stream" test -z "$(grep 'presentation graphics' "$tmp/check")"
VELMORA_TEXTRENDER_MODULE=$module "$tmp/alone/velmora-cli" author "$text/text_tracks.mkv" -o "$tmp/named" \
    >/dev/null 2>&1
"$cli" check "$tmp/named" >"$tmp/check"
check "VELMORA_TEXTRENDER_MODULE names another copy" grep -q 'presentation graphics: 2 streams' "$tmp/check"
exit $fail
