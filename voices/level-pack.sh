#!/bin/sh
# Brings every recording of a voice pack to one loudness: the RMS level of
# its voiced part (measure.py) to LEVEL_TARGET dBFS, or the whole pack lower
# where a recording's peak would otherwise pass LEVEL_PEAK_MAX dBFS. Used by
# make-pack.sh, and on a pack recorded by hand. The gain is applied without
# dither, so the same pack always gives the same bytes.
set -eu

usage() {
    cat <<EOF
Usage: $0 [--ext EXT] PACK_DIR

Rewrites the 32 recordings NN.EXT (default wav) of PACK_DIR in place, each
in its own format, so that the voiced part of every one is at the same RMS
level. Prints one line: the level and the loudest peak.

Environment: PYTHON (default /usr/bin/python3, with numpy) and SOX (default sox).
EOF
}

die() { echo "level-pack: $*" >&2; exit 1; }

here=$(dirname "$0")
. "$here/pack-format.sh"
SOX=${SOX:-sox}
PYTHON=${PYTHON:-/usr/bin/python3}

ext=$PACK_EXTENSION
case "${1:-}" in
    -h|--help) usage; exit 0 ;;
    --ext) [ $# -ge 2 ] || { usage >&2; exit 2; }
           ext=$2; shift 2 ;;
esac
[ $# -eq 1 ] || { usage >&2; exit 2; }
pack=$1
[ -d "$pack" ] || die "'$pack' is not a folder"

files=""
for nn in $PACK_NUMBERS; do
    [ -f "$pack/$nn.$ext" ] || die "missing $pack/$nn.$ext"
    files="$files $pack/$nn.$ext"
done
# shellcheck disable=SC2086  # the pack's file names hold no blanks
levels=$(SOX=$SOX "$PYTHON" "$here/measure.py" level $files) || die "cannot measure the recordings"

# One line per recording "FILE GAIN", then "level PEAK": the gain that puts
# its voiced part at the pack's level, the pack's level and loudest peak.
plan=$(echo "$levels" | awk -v target="$LEVEL_TARGET" -v peak_max="$LEVEL_PEAK_MAX" '
    $4 == "none" { printf "error %s has no voiced sound\n", $1; bad = 1; next }
    {
        file[++n] = $1; rms[n] = $4; crest = $3 - $4
        if (peak_max - crest < target) target = peak_max - crest
        if (crest > loudest) loudest = crest
    }
    END {
        if (bad) exit
        for (i = 1; i <= n; i++) printf "%s %.3f\n", file[i], target - rms[i]
        printf "level %.1f %.1f\n", target, target + loudest
    }')
case "$plan" in *error\ *) die "$(echo "$plan" | sed -n 's/^error //p' | head -n 1)" ;; esac

scratch=$pack/.level.$$.$ext
trap 'rm -f "$scratch"' EXIT
trap 'exit 1' INT TERM
echo "$plan" | while read -r file gain; do
    [ "$file" = level ] && continue
    "$SOX" -D "$file" "$scratch" gain "$gain" || die "sox failed on $file"
    mv "$scratch" "$file"
done
echo "$plan" | awk '$1 == "level" {
    printf "voiced RMS %s dBFS in every recording, peaks at most %s dBFS\n", $2, $3 }'
