#!/bin/sh
# Turns a word list (voices/*.words) into a voice pack folder: the 32
# recordings NN.wav, spoken by espeak-ng, trimmed and converted by sox, and a
# README naming the language.
#
# The pack is made in a scratch folder next to the target and moved into place
# only when complete, so a failed run never leaves half a pack behind.
set -eu

usage() {
    cat <<EOF
Usage: $0 WORDS_FILE PACK_DIR

Makes a voice pack from WORDS_FILE in PACK_DIR (replacing a pack made here
before). WORDS_FILE holds one line "NN text" for each of the 32 recordings
and "@voice", "@rate", "@language", "@note" lines; '#' starts a comment line.

Environment: ESPEAK (default espeak-ng) and SOX (default sox) name the programs.
EOF
}

die() { echo "make-pack: $*" >&2; exit 1; }

case "${1:-}" in -h|--help) usage; exit 0 ;; esac
[ $# -eq 2 ] || { usage >&2; exit 2; }
words=$1
pack=$2
here=$(dirname "$0")
. "$here/pack-format.sh"
ESPEAK=${ESPEAK:-espeak-ng}
SOX=${SOX:-sox}

[ -r "$words" ] || die "cannot read the word list '$words'"
command -v "$ESPEAK" >/dev/null 2>&1 || die "'$ESPEAK' not found; install the Debian package espeak-ng"
command -v "$SOX" >/dev/null 2>&1 || die "'$SOX' not found; install the Debian package sox"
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
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' INT TERM

# Speaks TEXT with the pack's voice and writes the trimmed recording NN.
synthesize() { # NN TEXT
    raw="$scratch/raw.wav"
    printf '%s\n' "$2" | "$ESPEAK" -v "$voice" -s "$rate" -b 1 --stdin -w "$raw" \
        || die "$words: espeak-ng failed on $1 \"$2\""
    "$SOX" "$raw" -r "$PACK_RATE" -c "$PACK_CHANNELS" -b "$PACK_BITS" -e signed-integer \
        "$scratch/$1.$PACK_EXTENSION" \
        silence 1 "$TRIM_DURATION" "$TRIM_THRESHOLD" fade q "$TRIM_FADE" reverse \
        silence 1 "$TRIM_DURATION" "$TRIM_THRESHOLD" fade q "$TRIM_FADE" reverse \
        || die "$words: sox failed on $1"
    samples=$("$SOX" --i -s "$scratch/$1.$PACK_EXTENSION")
    [ "$samples" -gt 0 ] || die "$words: $1 \"$2\" is silent after trimming"
}

# First pass: read and check the whole list before speaking anything.
voice="" rate=175 language="" notes="" seen=" " lineno=0
entries="$scratch/entries"
: >"$entries"
while IFS= read -r line || [ -n "$line" ]; do
    lineno=$((lineno + 1))
    line=$(printf '%s' "$line" | tr -d '\r' | sed 's/^[[:space:]]*//')
    case "$line" in
        ''|'#'*) continue ;;
        @voice\ *)    voice=${line#@voice } ;;
        @rate\ *)     rate=${line#@rate } ;;
        @language\ *) language=${line#@language } ;;
        @note\ *)     notes="$notes${line#@note }
" ;;
        @*) die "$words:$lineno: unknown setting '${line%% *}' (known: @voice @rate @language @note)" ;;
        [0-9][0-9]) die "$words:$lineno: $line has no text" ;;
        [0-9][0-9][[:space:]]*)
            nn=${line%%[[:space:]]*}
            text=$(printf '%s' "${line#??}" | sed 's/^[[:space:]]*//; s/[[:space:]]*$//')
            is_pack_number "$nn" || die "$words:$lineno: $nn is not one of the 32 recordings ($PACK_NUMBERS)"
            case "$seen" in *" $nn "*) die "$words:$lineno: $nn is given twice" ;; esac
            [ -n "$text" ] || die "$words:$lineno: $nn has no text"
            seen="$seen$nn "
            printf '%s %s\n' "$nn" "$text" >>"$entries" ;;
        *) die "$words:$lineno: expected \"NN text\", \"@setting value\" or a '#' comment, got: $line" ;;
    esac
done <"$words"

[ -n "$voice" ] || die "$words: no '@voice' line (an espeak-ng voice such as ru)"
[ -n "$language" ] || die "$words: no '@language' line"
case "$rate" in ''|*[!0-9]*) die "$words: @rate must be words a minute, got '$rate'" ;; esac
for nn in $PACK_NUMBERS; do
    case "$seen" in *" $nn "*) ;; *) die "$words: recording $nn is missing" ;; esac
done

while read -r nn text; do
    synthesize "$nn" "$text"
done <"$entries"
rm -f "$scratch/raw.wav" "$entries"

{
    echo "Zandelorix voice pack: $language"
    echo
    echo "Language: $language"
    [ -z "$notes" ] || printf '%s' "$notes"
    echo "Made from $(basename "$words") by espeak-ng (voice $voice, $rate words a minute); silence trimmed by sox."
    echo "Format: 32 files 00.$PACK_EXTENSION to 92.$PACK_EXTENSION, WAV, $PACK_RATE Hz, mono, $PACK_BITS-bit PCM."
    echo "Use: SoundPath = this folder, SoundsExtention = $PACK_EXTENSION."
} >"$scratch/README"

rm -rf "$pack"
mv "$scratch" "$pack"
trap - EXIT INT TERM
