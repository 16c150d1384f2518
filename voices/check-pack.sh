#!/bin/sh
# Checks a voice pack folder: exactly the 32 recordings, a README and the
# words, every recording a readable sound file of the pack's one format, of a
# plausible length, without silence left at either end, at one loudness and
# with room below full scale. Names every fault found.
set -eu

usage() {
    cat <<EOF
Usage: $0 [--ext EXT] PACK_DIR

Checks the voice pack in PACK_DIR. By default it expects a pack as made by
make-pack.sh: NN.wav files, WAV $PACK_RATE Hz, mono, $PACK_BITS-bit PCM, and
the file $PACK_WORDS. With --ext EXT (for a pack you recorded) it checks
NN.EXT files instead, asks only that they all share the format of 00.EXT,
and checks $PACK_WORDS only where there is one. In every pack the voiced
parts of the recordings (measure.py) must lie within $LEVEL_SPREAD_MAX dB of each other
and every peak below $PEAK_MAX dBFS (level-pack.sh brings a pack there).

Environment: SOX (default sox), PYTHON (default /usr/bin/python3, with numpy).

Exit status: 0 when the pack is sound, 1 when a fault was found, 2 on bad usage.
EOF
}

here=$(dirname "$0")
. "$here/pack-format.sh"
SOX=${SOX:-sox}
PYTHON=${PYTHON:-/usr/bin/python3}

# Plausible length of one recorded word, in seconds.
MIN_DURATION=0.1
MAX_DURATION=3.0
# Longest stretch below the trimming threshold allowed at either end, in seconds.
MAX_EDGE_SILENCE=0.05

ext=$PACK_EXTENSION
fixed_format=yes
while [ $# -gt 0 ]; do
    case "$1" in
        -h|--help) usage; exit 0 ;;
        --ext) [ $# -ge 2 ] || { usage >&2; exit 2; }
               ext=$2; fixed_format=no; shift 2 ;;
        -*) echo "check-pack: unknown option '$1'" >&2; usage >&2; exit 2 ;;
        *) break ;;
    esac
done
[ $# -eq 1 ] || { usage >&2; exit 2; }
pack=$1
[ -d "$pack" ] || { echo "check-pack: '$pack' is not a folder" >&2; exit 1; }
command -v "$SOX" >/dev/null 2>&1 || { echo "check-pack: '$SOX' not found; install the Debian package sox" >&2; exit 2; }

faults=0
fault() { echo "$pack: $*"; faults=$((faults + 1)); }

if [ "$fixed_format" = yes ]; then
    expected_format="wav $PACK_RATE Hz, $PACK_CHANNELS channel(s), $PACK_BITS bit, Signed Integer PCM"
else
    expected_format=""  # taken from the first recording
fi

# Prints the format of FILE on one line ("wav 22050 Hz, 1 channel(s), 16 bit,
# Signed Integer PCM"), then its length and the seconds below the trimming
# threshold at its start and at its end: what trimming would still cut.
describe() { # FILE
    type=$("$SOX" --i -t "$1")
    {
        "$SOX" --i "$1"
        "$SOX" "$1" -n silence 1 0 "$TRIM_THRESHOLD" stat \
            reverse silence 1 0 "$TRIM_THRESHOLD" stat 2>&1
    } | awk -v type="$type" -F ': *' '
        /^Channels/        { channels = $2 }
        /^Sample Rate/     { rate = $2 }
        /^Precision/       { bits = $2; sub(/-bit/, "", bits) }
        /^Duration/        { samples = $0; sub(/^[^=]*= */, "", samples); sub(/ .*/, "", samples) }
        /^Sample Encoding/ { encoding = $2; sub(/^[0-9]+-bit /, "", encoding) }
        /^Length/          { trimmed[++n] = $2 }
        END {
            length_s = rate > 0 ? samples / rate : 0
            printf "%s %s Hz, %s channel(s), %s bit, %s\n", type, rate, channels, bits, encoding
            printf "%.3f %.3f %.3f\n", length_s, length_s - trimmed[1], trimmed[1] - trimmed[2]
        }'
}

# Names what is wrong with the length and the ends of a recording.
judge_timing() { # NAME DURATION LEAD TRAIL
    awk -v name="$1" -v d="$2" -v lead="$3" -v trail="$4" \
        -v min="$MIN_DURATION" -v max="$MAX_DURATION" -v edge="$MAX_EDGE_SILENCE" 'BEGIN {
        if (d < min + 0 || d > max + 0)
            printf "%s lasts %s s, not between %s and %s s\n", name, d, min, max
        if (lead > edge + 0)
            printf "%s starts with %s s of silence (at most %s s)\n", name, lead, edge
        if (trail > edge + 0)
            printf "%s ends with %s s of silence (at most %s s)\n", name, trail, edge
    }'
}

check_recording() { # NN
    name=$1.$ext
    file=$pack/$name
    if [ ! -f "$file" ]; then
        fault "missing $name"
        return
    fi
    if ! "$SOX" --i "$file" >/dev/null 2>&1; then
        fault "$name is not a readable sound file"
        return
    fi
    readable="$readable $file"
    description=$(describe "$file")
    format=$(echo "$description" | sed -n 1p)
    [ -n "$expected_format" ] || expected_format=$format
    [ "$format" = "$expected_format" ] \
        || fault "$name format is $format, the pack's is $expected_format"
    # shellcheck disable=SC2046
    set -- $(echo "$description" | sed -n 2p)
    timing_faults=$(judge_timing "$name" "$1" "$2" "$3")
    [ -z "$timing_faults" ] || while IFS= read -r line; do fault "$line"; done <<EOF
$timing_faults
EOF
}

# Names the recordings with no voiced sound or a peak too near full scale,
# and the loudest and quietest where their voiced levels lie too far apart.
check_loudness() { # FILE...
    levels=$(SOX=$SOX "$PYTHON" "$here/measure.py" level "$@") || {
        fault "the loudness could not be measured ($PYTHON with numpy, $SOX)"
        return
    }
    loudness_faults=$(echo "$levels" | awk -v spread_max="$LEVEL_SPREAD_MAX" -v peak_max="$PEAK_MAX" '
        { name = $1; sub(/.*\//, "", name) }
        $4 == "none" { printf "%s has no voiced sound: silent, or hiss only\n", name; next }
        $3 + 0 >= peak_max + 0 { printf "%s peaks at %s dBFS (at most %s dBFS)\n", name, $3, peak_max }
        n == 0 || $4 + 0 > loud + 0 { loud = $4; loud_name = name }
        n == 0 || $4 + 0 < quiet + 0 { quiet = $4; quiet_name = name }
        { n++ }
        END {
            if (n > 1 && loud - quiet > spread_max + 0)
                printf "the voiced levels lie %.1f dB apart (at most %s dB): %s at %s dBFS, %s at %s dBFS\n",
                       loud - quiet, spread_max, loud_name, loud, quiet_name, quiet
            else if (n > 0)
                printf "ok voiced RMS %s to %s dBFS\n", quiet, loud
        }')
    while IFS= read -r line; do
        case "$line" in
            "ok "*) loudness=${line#ok } ;;
            ?*) fault "$line" ;;
        esac
    done <<EOF
$loudness_faults
EOF
}

# Names what is wrong with the words file: a line that is no "NN<TAB>word",
# a number given twice or missing.
check_words() { # FILE
    words_faults=$(awk -F '\t' -v numbers="$PACK_NUMBERS" '
        BEGIN { n = split(numbers, list, " "); for (i = 1; i <= n; i++) known[list[i]] = 1 }
        NF != 2 || !($1 in known) || $2 == "" {
            printf "words line %d is no \"NN<TAB>word\" of a recording: %s\n", NR, $0; next }
        $1 in seen { printf "words gives %s twice\n", $1 }
        { seen[$1] = 1 }
        END { for (i = 1; i <= n; i++) if (!(list[i] in seen)) printf "words lacks %s\n", list[i] }' "$1")
    [ -z "$words_faults" ] || while IFS= read -r line; do fault "$line"; done <<EOF
$words_faults
EOF
}

readable=""
loudness=""
for nn in $PACK_NUMBERS; do
    check_recording "$nn"
done
# shellcheck disable=SC2086  # the pack's file names hold no blanks
[ -z "$readable" ] || check_loudness $readable

if [ -f "$pack/$PACK_WORDS" ]; then
    check_words "$pack/$PACK_WORDS"
elif [ "$fixed_format" = yes ]; then
    fault "missing $PACK_WORDS"
fi

if [ ! -f "$pack/README" ]; then
    fault "missing README"
elif ! grep -q '^Language: .' "$pack/README"; then
    fault "README names no language (a line 'Language: ...')"
fi

for entry in "$pack"/* "$pack"/.[!.]*; do
    [ -e "$entry" ] || continue
    name=$(basename "$entry")
    is_pack_entry "$name" "$ext" && continue
    fault "unexpected $name (a pack holds only the 32 recordings, README and $PACK_WORDS)"
done

if [ "$faults" -gt 0 ]; then
    echo "$pack: $faults fault(s)"
    exit 1
fi
echo "$pack: 32 recordings and README, $expected_format, $loudness"
