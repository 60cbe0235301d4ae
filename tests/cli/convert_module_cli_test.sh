#!/usr/bin/env bash
# Where velmora-cli finds the audio converter module: beside itself (as the
# build leaves it), where it is installed relative to itself, or where
# VELMORA_CONVERT_MODULE says; never at a path of the tree that built it. A
# copy of the program on its own converts nothing, though the build tree's
# module is still there.
set -u
cli=$1 fixtures=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/../support/check.sh"
input=$fixtures/h264_576i25_mp2_aac.ts # MPEG audio: converted, or the run fails
module=$(dirname "$cli")/libvelmora_convert.so
check "the build puts the module beside the program" test -f "$module"

mkdir -p "$tmp/alone" "$tmp/beside"
cp "$cli" "$tmp/alone/"
cp "$cli" "$module" "$tmp/beside/"
"$tmp/alone/velmora-cli" author "$input" -o "$tmp/a" >/dev/null 2>"$tmp/err"
check "a copy without the module does not load the build's" test $? -eq 1
check "... and says no converter is installed" grep -q 'no audio converter is installed' "$tmp/err"
"$tmp/beside/velmora-cli" author "$input" -o "$tmp/b" >/dev/null 2>"$tmp/err"
check "a copy with the module beside it converts" test $? -eq 0
VELMORA_CONVERT_MODULE=$module "$tmp/alone/velmora-cli" author "$input" -o "$tmp/c" >/dev/null 2>"$tmp/err"
check "VELMORA_CONVERT_MODULE names another copy" test $? -eq 0

# Installed: the program in PREFIX/bin, the module in PREFIX/lib.../velmora.
build=$(cd "$(dirname "$cli")/../.." && pwd)
if [ -f "$build/CMakeCache.txt" ]; then
    cmake --install "$build" --prefix "$tmp/prefix" >/dev/null 2>&1
    check "the install puts the module in a velmora folder of its own" \
        test -n "$(find "$tmp/prefix" -path '*/velmora/libvelmora_convert.so')"
    rm -f "$tmp/prefix/bin/libvelmora_convert.so"
    "$tmp/prefix/bin/velmora-cli" author "$input" -o "$tmp/d" >/dev/null 2>"$tmp/err"
    check "an installed program finds its installed module" test $? -eq 0
fi
exit $fail
