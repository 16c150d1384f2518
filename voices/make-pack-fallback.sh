#!/bin/sh
# Shows how make-pack.sh chooses the engine of a list with a @fallback line
# (ru.words: festival, falling back to ru-espeak.words): with festival
# missing, or present without the voice, it says so in one line and makes
# the pack from the fallback list under the name asked for; with festival
# and the voice there it keeps the list. festival stands in here as a small
# script, so the choice is shown whatever this machine has installed.
set -eu

[ $# -eq 1 ] || { echo "Usage: $0 WORDS_FILE_WITH_FALLBACK" >&2; exit 2; }
words=$1
here=$(dirname "$0")
work=$(mktemp -d "${TMPDIR:-/tmp}/make-pack-fallback.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

fallback=$(sed -n 's/^@fallback //p' "$words")
[ -n "$fallback" ] || { echo "FAIL $words has no @fallback line"; exit 1; }
fallback=$(dirname "$words")/$fallback

# A festival without any voice, and one with every voice (it speaks nothing).
cat >"$work/festival-no-voice" <<'EOF'
#!/bin/sh
[ "${1:-}" = --version ] && { echo "festival: stand-in"; exit 0; }
echo "SIOD ERROR: unbound variable : voice_x"
exit 255
EOF
cat >"$work/festival-any-voice" <<'EOF'
#!/bin/sh
[ "${1:-}" = --version ] && echo "festival: stand-in"
exit 0
EOF
chmod +x "$work/festival-no-voice" "$work/festival-any-voice"

failed=0
fail() { echo "FAIL $*"; failed=$((failed + 1)); }

# The engine --print names for WORDS with FESTIVAL, and what it said.
printed_engine() { # FESTIVAL
    FESTIVAL=$1 sh "$here/make-pack.sh" --print "$words" >"$work/printed" 2>"$work/said"
    sed -n 's/^@engine //p' "$work/printed"
}

for case in missing no-voice; do
    case "$case" in
        missing)  festival=$work/not-installed/festival ;;
        no-voice) festival=$work/festival-no-voice ;;
    esac
    engine=$(printed_engine "$festival")
    lines=$(wc -l <"$work/said")
    if [ "$engine" != espeak-ng ]; then
        fail "festival $case: the list keeps the engine '$engine'"
    elif [ "$lines" != 1 ] || ! grep -q "is made from $(basename "$fallback")" "$work/said"; then
        fail "festival $case: not one line naming $(basename "$fallback"):"; cat "$work/said"
    else
        echo "ok   festival $case: $(cat "$work/said")"
    fi
done

engine=$(printed_engine "$work/festival-any-voice")
if [ "$engine" = festival ] && [ ! -s "$work/said" ]; then
    echo "ok   festival installed with its voice: the list is kept, nothing said"
else
    fail "festival installed: engine '$engine', said: $(cat "$work/said")"
fi

# The whole pack, made without festival: the fallback's pack under the
# name asked for.
if ! FESTIVAL=$work/not-installed/festival sh "$here/make-pack.sh" "$words" "$work/ru" \
        >/dev/null 2>"$work/said"; then
    fail "no pack made without festival:"; cat "$work/said"
elif ! grep -q "^Made from $(basename "$fallback") by espeak-ng" "$work/ru/README"; then
    fail "the pack made without festival says: $(grep '^Made from' "$work/ru/README")"
elif ! sh "$here/check-pack.sh" "$work/ru" >"$work/checked" 2>&1; then
    fail "the pack made without festival is no sound pack:"; cat "$work/checked"
else
    echo "ok   made without festival: $(grep '^Made from' "$work/ru/README")"
fi
[ "$failed" -eq 0 ] || { echo "$failed case(s) failed"; exit 1; }
