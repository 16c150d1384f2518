#!/bin/sh
# The bundled configuration against the voice packs the build made, laid out
# as in the source tree (examples/ beside build/voices/): handset check finds
# it all well, and names a misspelt key name with exit status 1.
# Usage: check_examples_test.sh HANDSET EXAMPLES_DIR VOICES_DIR
set -eu
handset=$1 examples=$2 voices=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/examples" "$work/misspelt" "$work/build"
cp "$examples/Zandelorix.ini" "$work/examples/"
ln -s "$voices" "$work/build/voices"

fail() { echo "FAIL: $1"; cat "$work/out"; exit 1; }

status=0
"$handset" check --config-dir "$work/examples" >"$work/out" 2>&1 || status=$?
[ "$status" = 0 ] || fail "examples/Zandelorix.ini: exit $status, not 0"
grep -q '^All well\.$' "$work/out" || fail "no 'All well.'"
grep -q 'all 32 recordings are there' "$work/out" || fail "the voice pack is not found"

sed 's/^\[PlayKey\]\( *\)PLAY/[PlayKey]\1Play/' "$examples/Zandelorix.ini" \
    >"$work/misspelt/Zandelorix.ini"
status=0
"$handset" check --config-dir "$work/misspelt" >"$work/out" 2>&1 || status=$?
[ "$status" = 1 ] || fail "a misspelt name: exit $status, not 1"
grep -q '"Play" is no name of the key-name table' "$work/out" || fail "the name is not named"
grep -q 'did you mean PLAY?' "$work/out" || fail "no suggestion"
echo "ok"
