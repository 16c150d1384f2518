#!/bin/sh
# Checks a voice pack folder: exactly the 32 recordings and a README, every
# recording a readable sound file of the pack's one format, of a plausible
# length, and without silence left at either end. Names every fault found.
set -eu

usage() {
    cat <<EOF
Usage: $0 [--ext EXT] PACK_DIR

Checks the voice pack in PACK_DIR. By default it expects a pack as made by
make-pack.sh: NN.wav files, WAV $PACK_RATE Hz, mono, $PACK_BITS-bit PCM.
With --ext EXT (for a pack you recorded) it checks NN.EXT files instead and
asks only that they all share the format of 00.EXT.

Exit status: 0 when the pack is sound, 1 when a fault was found, 2 on bad usage.
EOF
}

here=$(dirname "$0")
. "$here/pack-format.sh"
SOX=${SOX:-sox}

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

for nn in $PACK_NUMBERS; do
    check_recording "$nn"
done

if [ ! -f "$pack/README" ]; then
    fault "missing README"
elif ! grep -q '^Language: .' "$pack/README"; then
    fault "README names no language (a line 'Language: ...')"
fi

for entry in "$pack"/* "$pack"/.[!.]*; do
    [ -e "$entry" ] || continue
    name=$(basename "$entry")
    is_pack_entry "$name" "$ext" && continue
    fault "unexpected $name (a pack holds only the 32 recordings and README)"
done

if [ "$faults" -gt 0 ]; then
    echo "$pack: $faults fault(s)"
    exit 1
fi
echo "$pack: 32 recordings and README, $expected_format"
