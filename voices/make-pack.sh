#!/bin/sh
# Turns a word list (voices/*.words) into a voice pack folder: the 32
# recordings NN.wav, spoken by espeak-ng or festival (speak.py cuts each out
# of a whole announcement), trimmed and converted by sox and brought to one
# loudness (level-pack.sh); the words of the recordings; a README.
#
# The pack is made in a scratch folder next to the target and moved into place
# only when complete, so a failed run never leaves half a pack behind.
set -eu

usage() {
    cat <<EOF
Usage: $0 WORDS_FILE PACK_DIR
       $0 --print WORDS_FILE

Makes a voice pack from WORDS_FILE in PACK_DIR (replacing a pack made here
before). WORDS_FILE holds one line "NN word" or "NN word = input" for each of
the 32 recordings and "@engine", "@voice", "@rate", "@language", "@note",
"@packages", "@fallback" lines; '#' starts a comment line. Where the engine
or its voice is not installed and a @fallback list is named, the pack is made
from that list, and make-pack says so in one line.

--print checks WORDS_FILE and prints what a pack would be made from: the
settings, then "NN<TAB>word<TAB>input" per recording.

Environment: FESTIVAL (default festival), ESPEAK (default espeak-ng), SOX
(default sox) and PYTHON (default /usr/bin/python3, with numpy) name the programs.
EOF
}

die() { echo "make-pack: $*" >&2; exit 1; }

case "${1:-}" in -h|--help) usage; exit 0 ;; esac
print_only=no
if [ "${1:-}" = --print ]; then
    print_only=yes
    shift
    [ $# -eq 1 ] || { usage >&2; exit 2; }
else
    [ $# -eq 2 ] || { usage >&2; exit 2; }
fi
words=$1
pack=${2:-}
here=$(dirname "$0")
. "$here/pack-format.sh"
SOX=${SOX:-sox}
PYTHON=${PYTHON:-/usr/bin/python3}
export FESTIVAL ESPEAK SOX PYTHON

[ -r "$words" ] || die "cannot read the word list '$words'"

# Reads and checks the whole list before anything is spoken. Sets engine,
# voice, rate, language, notes, packages and fallback, and writes the entries, one
# "NN<TAB>word<TAB>input" line each, to the file $entries.
read_word_list() {
    engine=espeak-ng voice="" rate=175 language="" notes="" packages="" fallback="" seen=" " lineno=0
    : >"$entries"
    while IFS= read -r line || [ -n "$line" ]; do
        lineno=$((lineno + 1))
        line=$(printf '%s' "$line" | tr -d '\r' | sed 's/^[[:space:]]*//')
        case "$line" in
            ''|'#'*) continue ;;
            @engine\ *)   engine=${line#@engine } ;;
            @voice\ *)    voice=${line#@voice } ;;
            @rate\ *)     rate=${line#@rate } ;;
            @language\ *) language=${line#@language } ;;
            @fallback\ *) fallback=${line#@fallback } ;;
            @packages\ *) packages=${line#@packages } ;;
            @note\ *)     notes="$notes${line#@note }
" ;;
            @*) die "$words:$lineno: unknown setting '${line%% *}' (known: @engine @voice @rate @language @note @packages @fallback)" ;;
            [0-9][0-9]) die "$words:$lineno: $line has no text" ;;
            [0-9][0-9][[:space:]]*) read_entry "$line" ;;
            *) die "$words:$lineno: expected \"NN word\", \"NN word = input\", \"@setting value\" or a '#' comment, got: $line" ;;
        esac
    done <"$words"

    case "$engine" in espeak-ng|festival) ;; *) die "$words: @engine must be espeak-ng or festival, got '$engine'" ;; esac
    [ -n "$voice" ] || die "$words: no '@voice' line (a voice of $engine, such as ru)"
    [ -n "$language" ] || die "$words: no '@language' line"
    case "$rate" in ''|*[!0-9]*) die "$words: @rate must be words a minute, got '$rate'" ;; esac
    for nn in $PACK_NUMBERS; do
        case "$seen" in *" $nn "*) ;; *) die "$words: recording $nn is missing" ;; esac
    done
}

# One line "NN word" or "NN word = input" of the list.
read_entry() { # LINE
    nn=${1%%[[:space:]]*}
    text=$(printf '%s' "${1#??}" | sed 's/^[[:space:]]*//; s/[[:space:]]*$//')
    is_pack_number "$nn" || die "$words:$lineno: $nn is not one of the 32 recordings ($PACK_NUMBERS)"
    case "$seen" in *" $nn "*) die "$words:$lineno: $nn is given twice" ;; esac
    [ -n "$text" ] || die "$words:$lineno: $nn has no text"
    case "$text" in
        *' = '*) word=${text%% = *}; input=${text#* = } ;;
        *)       word=$text; input=$(printf '%s' "$text" | tr -d '+') ;;
    esac
    case "$word" in
        *'['*|*']'*|*'='*) die "$words:$lineno: $nn: write the word first and its phoneme input after ' = ', as in \"40 сорок = [[s'orVk]]\"" ;;
    esac
    [ -n "$word" ] && [ -n "$input" ] || die "$words:$lineno: $nn has no text"
    seen="$seen$nn "
    printf '%s\t%s\t%s\n' "$nn" "$word" "$input" >>"$entries"
}

# True when the list's engine and voice are installed; else says why.
engine_ready() {
    "$PYTHON" "$here/speak.py" available "$engine" "$voice"
}

command -v "$PYTHON" >/dev/null 2>&1 || die "'$PYTHON' not found; install the Debian package python3"
"$PYTHON" -c 'import numpy' 2>/dev/null || die "'$PYTHON' has no numpy; install the Debian package python3-numpy"
command -v "$SOX" >/dev/null 2>&1 || die "'$SOX' not found; install the Debian package sox"

entries=$(mktemp "${TMPDIR:-/tmp}/make-pack-entries.XXXXXX")
trap 'rm -f "$entries"' EXIT
trap 'exit 1' INT TERM
read_word_list

if [ -n "$fallback" ] && ! why=$(engine_ready 2>&1); then
    case "$fallback" in /*) ;; *) fallback=$(dirname "$words")/$fallback ;; esac
    echo "make-pack: $(basename "$words") needs $engine with the voice $voice (${why#speak: }${packages:+; Debian packages: $packages}), so ${pack:-the pack} is made from $(basename "$fallback")" >&2
    rm -f "$entries"
    trap - EXIT INT TERM
    if [ "$print_only" = yes ]; then exec sh "$0" --print "$fallback"; fi
    exec sh "$0" "$fallback" "$pack"
fi

if [ "$print_only" = yes ]; then
    printf '@words %s\n@engine %s\n@voice %s\n@rate %s\n' "$words" "$engine" "$voice" "$rate"
    cat "$entries"
    exit 0
fi

why=$(engine_ready 2>&1) || die "$words: ${why#speak: }${packages:+ (Debian packages: $packages)}"
# The folder is replaced whole, so it may hold only what a pack holds.
if [ -e "$pack" ]; then
    [ -d "$pack" ] || die "'$pack' exists and is not a folder"
    for entry in "$pack"/* "$pack"/.[!.]*; do
        [ -e "$entry" ] || continue
        name=$(basename "$entry")
        is_pack_entry "$name" "$PACK_EXTENSION" && continue
        die "'$pack' holds $name, which is no part of a voice pack; not replacing it"
    done
fi

mkdir -p "$(dirname "$pack")"
scratch=$(mktemp -d "$pack.partial.XXXXXX")
chmod 755 "$scratch"
trap 'rm -rf "$scratch" "$entries"' EXIT

mkdir "$scratch/raw"
cut -f 1,3 "$entries" >"$scratch/raw/inputs"
"$PYTHON" "$here/speak.py" clips "$engine" "$voice" "$rate" "$scratch/raw/inputs" "$scratch/raw" \
    >"$scratch/raw/cuts" || die "$words: $engine could not speak the recordings"
# "00 at 21:00, 01 at 1:30, ...", eight to a line.
cuts=$(awk '{ printf "%s%s at %s", (NR == 1 ? "  " : NR % 8 == 1 ? ",\n  " : ", "), $1, $2 }
            END { print "" }' "$scratch/raw/cuts")
while IFS="$(printf '\t')" read -r nn word input; do
    trim_recording "$scratch/raw/$nn.wav" "$scratch/$nn.$PACK_EXTENSION" \
        || die "$words: sox failed on $nn"
    samples=$("$SOX" --i -s "$scratch/$nn.$PACK_EXTENSION")
    [ "$samples" -gt 0 ] || die "$words: $nn \"$word\" is silent after trimming"
done <"$entries"
rm -rf "$scratch/raw"
loudness=$(sh "$here/level-pack.sh" "$scratch") || die "$words: the recordings could not be levelled"

# The words as written, without the stress marks.
cut -f 1,2 "$entries" | tr -d '+' >"$scratch/$PACK_WORDS"

case "$engine" in
    festival)  made_by="festival (voice $voice)" ;;
    espeak-ng) made_by="espeak-ng (voice $voice, $rate words a minute)" ;;
esac
{
    echo "Zandelorix voice pack: $language"
    echo
    echo "Language: $language"
    [ -z "$notes" ] || printf '%s' "$notes"
    echo "Made from $(basename "$words") by $made_by; silence trimmed by sox."
    echo "Each recording is cut out of the announcement of the time given here:"
    echo "$cuts"
    echo "Loudness: $loudness."
    echo "Format: 32 files 00.$PACK_EXTENSION to 92.$PACK_EXTENSION, WAV, $PACK_RATE Hz, mono, $PACK_BITS-bit PCM."
    echo "Words: the file $PACK_WORDS, one line \"NN<TAB>word\" per recording."
    echo "Use: SoundPath = this folder, SoundsExtention = $PACK_EXTENSION."
} >"$scratch/README"

rm -rf "$pack"
mv "$scratch" "$pack"
trap - EXIT INT TERM
rm -f "$entries"
