#!/bin/sh
# Shows that make-pack.sh refuses a broken word list, or a target folder that
# is not a pack, with a message naming the fault, and leaves no pack behind:
# each case breaks a copy of a good word list in one way.
set -eu

[ $# -eq 1 ] || { echo "Usage: $0 GOOD_WORDS_FILE" >&2; exit 2; }
good=$1
here=$(dirname "$0")
work=$(mktemp -d "${TMPDIR:-/tmp}/make-pack-errors.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

# Each case: name|sed script applied to the good list|words the error must hold.
cases="
missing-recording|/^17 /d|recording 17 is missing
twice|/^17 /p|17 is given twice
unknown-number|s/^17 /33 /|33 is not one of the 32 recordings
no-text|s/^17 .*/17/|17 has no text
no-voice|/^@voice /d|no '@voice' line
no-language|/^@language /d|no '@language' line
bad-rate|s/^@rate .*/@rate fast/|@rate must be words a minute
unknown-setting|s/^@rate /@speed /|unknown setting '@speed'
stray-line|s/^17 /seventeen /|expected \"NN word\"
phonemes-without-word|s/^17 .*/17 [[s;imn'Adtsat;]]/|17: write the word first and its phoneme input after ' = '
unknown-engine|s/^@voice /@engine flite\n@voice /|@engine must be espeak-ng or festival, got 'flite'
unknown-voice|s/^@voice .*/@voice xx-nowhere/|espeak-ng has no voice 'xx-nowhere'
festival-missing|s/^@voice .*/@engine festival\n@voice msu_ru_nsh_clunits/|festival' not found
foreign-folder||holds notes.txt
"

failed=0
while IFS='|' read -r name edit expected; do
    [ -n "$name" ] || continue
    words=$work/$name.words
    pack=$work/$name
    sed "$edit" "$good" >"$words"
    if [ "$name" = foreign-folder ]; then
        mkdir "$pack"
        echo "not mine" >"$pack/notes.txt"
    fi
    # festival-missing: a festival list without @fallback on a machine
    # without festival (whatever this one has).
    if FESTIVAL=$work/not-installed/festival sh "$here/make-pack.sh" "$words" "$pack" \
            >"$work/report" 2>&1; then
        echo "FAIL $name: make-pack accepted it"
        failed=$((failed + 1))
    elif ! grep -qF "$expected" "$work/report"; then
        echo "FAIL $name: expected \"$expected\" in:"; cat "$work/report"
        failed=$((failed + 1))
    elif [ "$name" = foreign-folder ] && [ "$(ls "$pack")" != notes.txt ]; then
        echo "FAIL $name: the folder was changed: $(ls "$pack")"
        failed=$((failed + 1))
    elif [ "$name" != foreign-folder ] && [ -e "$pack" ]; then
        echo "FAIL $name: a pack folder was left behind"
        failed=$((failed + 1))
    elif ls -d "$work/$name.partial."* >/dev/null 2>&1; then
        echo "FAIL $name: a scratch folder was left behind"
        failed=$((failed + 1))
    else
        echo "ok   $name: $(tail -n 1 "$work/report")"
    fi
done <<EOF
$cases
EOF
[ "$failed" -eq 0 ] || { echo "$failed case(s) failed"; exit 1; }
