#!/bin/sh
# Compares the length of announcements as the clock plays them from a pack
# with the same sentence spoken at once by the engine that made the pack.
# The clock plays each piece and then a pause of DelayTime ms, the last
# piece included, so an announcement lasts the sum of its recordings plus
# pieces x DelayTime. It must be at most MAX_LONGER_PERCENT longer than the
# sentence read whole (made here, and trimmed as the recordings are).
set -eu

[ $# -eq 3 ] || { echo "Usage: $0 PACK_DIR WORDS_FILE CONFIG_FILE" >&2; exit 2; }
pack=$1 words=$2 config=$3
here=$(dirname "$0")
. "$here/pack-format.sh"
SOX=${SOX:-sox}
PYTHON=${PYTHON:-/usr/bin/python3}
MAX_LONGER_PERCENT=15

# The announcements measured, with their pieces as the clock plays them.
announcements="
23:45 20 03 82 40 05 90
21:21 20 01 81 20 31 91
1:01 01 81 31 91
12:00 12 80 00 90
0:00 00 80 00 90
"

work=$(mktemp -d "${TMPDIR:-/tmp}/phrase-length.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

delay=$(sed -n 's/^\[DelayTime\][[:space:]=]*\([0-9][0-9]*\).*/\1/p' "$config" | head -n 1)
[ -n "$delay" ] || { echo "FAIL $config gives no [DelayTime]"; exit 1; }
sh "$here/make-pack.sh" --print "$words" >"$work/list"
setting() { sed -n "s/^@$1 //p" "$work/list"; }
engine=$(setting engine) voice=$(setting voice) rate=$(setting rate)
# The text of recording NN: 2 for the word as written, 3 for the engine's input.
text_of() { # NN FIELD
    awk -F '\t' -v nn="$1" -v field="$2" '$1 == nn { print $field }' "$work/list"
}

echo "$pack, DelayTime $delay ms, $engine voice $voice:"
failed=0
while read -r time pieces; do
    [ -n "$time" ] || continue
    said="" input="" clips=0 count=0
    for nn in $pieces; do
        said="$said $(text_of "$nn" 2 | tr -d '+')"
        input="$input $(text_of "$nn" 3)"
        clips=$(awk -v a="$clips" -v b="$("$SOX" --i -D "$pack/$nn.$PACK_EXTENSION")" 'BEGIN { print a + b }')
        count=$((count + 1))
    done
    "$PYTHON" "$here/speak.py" sentence "$engine" "$voice" "$rate" "${input# }" "$work/raw.wav"
    trim_recording "$work/raw.wav" "$work/whole.wav"
    whole=$("$SOX" --i -D "$work/whole.wav")
    line=$(awk -v clips="$clips" -v n="$count" -v delay="$delay" -v whole="$whole" \
               -v max="$MAX_LONGER_PERCENT" -v time="$time" -v said="${said# }" 'BEGIN {
        joined = clips + n * delay / 1000
        longer = (joined / whole - 1) * 100
        printf "%s %s %s: played %.2f s (recordings %.2f s + %d x %d ms), at once %.2f s: %+.0f %%\n",
               (longer > max ? "FAIL" : "ok  "), time, said, joined, clips, n, delay, whole, longer
    }')
    echo "$line"
    case "$line" in FAIL*) failed=$((failed + 1)) ;; esac
done <<EOF
$announcements
EOF
[ "$failed" -eq 0 ] || { echo "$failed announcement(s) more than $MAX_LONGER_PERCENT % longer than the sentence at once"; exit 1; }
