#!/bin/sh
# Shows that check-pack.sh finds the faults a pack can really have: each case
# damages a fresh copy of a good pack in one way and expects the checker to
# fail naming that fault. The good copy, the same pack re-encoded as one
# recorded by hand would be, and an uneven pack put right by level-pack.sh
# must pass.
set -eu

[ $# -eq 1 ] || { echo "Usage: $0 GOOD_PACK_DIR" >&2; exit 2; }
good=$1
here=$(dirname "$0")
SOX=${SOX:-sox}
work=$(mktemp -d "${TMPDIR:-/tmp}/check-pack-faults.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

# Rewrites one recording of the copy in another format.
reformat() { # FILE SOX_OUTPUT_OPTIONS...
    file=$1; shift
    "$SOX" "$file" "$@" "$file.new.wav"
    mv "$file.new.wav" "$file"
}
# Rewrites one recording of the copy through a sox effect, format kept.
apply_effect() { # FILE EFFECT...
    file=$1; shift
    "$SOX" "$file" "$file.new.wav" "$@"
    mv "$file.new.wav" "$file"
}
# Writes a sound of SECONDS made by sox's synth effect in the pack format.
synthesize() { # FILE SECONDS SYNTH_ARGUMENTS...
    file=$1 seconds=$2; shift 2
    "$SOX" -n -r 22050 -c 1 -b 16 "$file" synth "$seconds" "$@"
}
# Turns the copy into an Ogg Vorbis pack, NN.ogg, as a recorded pack might be.
to_ogg() { # PACK
    for wav in "$1"/*.wav; do
        "$SOX" "$wav" "${wav%.wav}.ogg"
        rm "$wav"
    done
}

damage() { # CASE PACK
    p=$2
    case "$1" in
        good) ;;
        missing-recording)  rm "$p/17.wav" ;;
        missing-readme)     rm "$p/README" ;;
        readme-no-language) echo "a pack" >"$p/README" ;;
        extra-file)         cp "$p/03.wav" "$p/33.wav" ;;
        wrong-rate)         reformat "$p/05.wav" -r 16000 ;;
        stereo)             reformat "$p/06.wav" -c 2 ;;
        eight-bit)          reformat "$p/07.wav" -b 8 ;;
        not-sound)          echo "not a sound" >"$p/08.wav" ;;
        too-short)          apply_effect "$p/09.wav" trim 0 0.02 ;;
        leading-silence)    apply_effect "$p/10.wav" pad 0.2 0 ;;
        trailing-silence)   apply_effect "$p/80.wav" pad 0 0.2 ;;
        ogg-as-wav)         to_ogg "$p"; mv "$p/12.ogg" "$p/12.wav" ;;
        ogg)                to_ogg "$p" ;;
        ogg-mixed-rate)     reformat "$p/14.wav" -r 44100; to_ogg "$p" ;;
        louder)             apply_effect "$p/05.wav" gain 4 ;;
        quieter)            apply_effect "$p/91.wav" gain -3 ;;
        near-full-scale)    apply_effect "$p/11.wav" gain -n -0.5 ;;
        hiss-only)          synthesize "$p/06.wav" 0.4 whitenoise gain -20 highpass 3000 ;;
        missing-words)      rm "$p/words" ;;
        words-twice)        sed -i 's/^17\t.*/18\tвосемнадцать/' "$p/words" ;;
        words-bad-line)     sed -i 's/^03\t/03 /' "$p/words" ;;
        uneven-levelled)    apply_effect "$p/05.wav" gain 5; apply_effect "$p/32.wav" gain -4
                            sh "$here/level-pack.sh" "$p" >/dev/null ;;
        hand-made)          to_ogg "$p"; rm "$p/words"; apply_effect "$p/05.ogg" gain 5
                            sh "$here/level-pack.sh" --ext ogg "$p" >/dev/null ;;
        *) echo "unknown case $1" >&2; exit 2 ;;
    esac
}

# Each case: name|checker options|PASS, or words the checker's report must hold.
cases="
good||PASS
missing-recording||missing 17.wav
missing-readme||missing README
readme-no-language||README names no language
extra-file||unexpected 33.wav
wrong-rate||05.wav format is wav 16000 Hz
stereo||06.wav format is wav 22050 Hz, 2 channel(s)
eight-bit||07.wav format is wav 22050 Hz, 1 channel(s), 8 bit
not-sound||08.wav is not a readable sound file
too-short||09.wav lasts 0.02
leading-silence||10.wav starts with 0.2
trailing-silence||80.wav ends with 0.2
ogg-as-wav||12.wav format is vorbis
ogg|--ext ogg|PASS
ogg-mixed-rate|--ext ogg|14.ogg format is vorbis 44100 Hz
louder||the voiced levels lie 4.0 dB apart (at most 2 dB): 05.wav at
quieter||91.wav at
near-full-scale||11.wav peaks at -0.50 dBFS (at most -1 dBFS)
hiss-only||06.wav has no voiced sound
missing-words||missing words
words-twice||words gives 18 twice
words-bad-line||words line 4 is no
uneven-levelled||PASS
hand-made|--ext ogg|PASS
"

# Every case on its own copy, all at once: each checker run reads 32 files.
run_case() { # NAME OPTIONS
    copy=$work/$1
    cp -r "$good" "$copy"
    damage "$1" "$copy"
    # shellcheck disable=SC2086
    if "$here/check-pack.sh" $2 "$copy" >"$work/$1.report" 2>&1; then
        echo PASS >"$work/$1.status"
    else
        echo FAIL >"$work/$1.status"
    fi
}

while IFS='|' read -r name options expected; do
    [ -z "$name" ] || run_case "$name" "$options" &
done <<EOF
$cases
EOF
wait

failed=0
while IFS='|' read -r name options expected; do
    [ -n "$name" ] || continue
    report=$work/$name.report
    status=$(cat "$work/$name.status" 2>/dev/null || echo "not run")
    if [ "$expected" = PASS ]; then
        if [ "$status" = PASS ]; then
            echo "ok   $name: passes"
        else
            echo "FAIL $name: the checker rejected a sound pack:"; cat "$report"
            failed=$((failed + 1))
        fi
    elif [ "$status" = PASS ]; then
        echo "FAIL $name: the checker passed a damaged pack"
        failed=$((failed + 1))
    elif ! grep -qF "$expected" "$report"; then
        echo "FAIL $name: expected \"$expected\" in the report:"; cat "$report"
        failed=$((failed + 1))
    else
        line=$(grep -F "$expected" "$report" | head -n 1)
        echo "ok   $name: ${line#"$work/$name: "}"
    fi
done <<EOF
$cases
EOF
[ "$failed" -eq 0 ] || { echo "$failed case(s) failed"; exit 1; }
