# shellcheck shell=sh disable=SC2034  # sourced: the variables are used by the scripts
# What every voice pack made here holds, shared by make-pack.sh,
# check-pack.sh and CMakeLists.txt (which reads the PACK_NUMBERS line).

# The 32 recordings, by the number in their file name.
PACK_NUMBERS="00 01 02 03 04 05 06 07 08 09 10 11 12 13 14 15 16 17 18 19 20 30 31 32 40 50 80 81 82 90 91 92"

# One format for the whole pack: WAV, 22050 Hz (espeak-ng's own rate and the
# handset's; festival's 16 kHz is converted), mono, 16-bit PCM.
PACK_EXTENSION=wav
PACK_RATE=22050
PACK_CHANNELS=1
PACK_BITS=16

# Silence trimming: sound starts where 20 ms stay above 0.5% of full scale.
TRIM_DURATION=0.02
TRIM_THRESHOLD=0.5%
# A short fade at each cut keeps the trimmed edges from clicking.
TRIM_FADE=0.005

# Loudness: the RMS level of the voiced part of every recording (measure.py)
# is brought to LEVEL_TARGET dBFS, lower for the whole pack where a
# recording's peak would otherwise pass LEVEL_PEAK_MAX dBFS.
LEVEL_TARGET=-20
LEVEL_PEAK_MAX=-1.5
# What check-pack.sh accepts: every voiced level within LEVEL_SPREAD_MAX dB
# of every other, every peak below PEAK_MAX dBFS.
LEVEL_SPREAD_MAX=2
PEAK_MAX=-1

# The text of the recordings, one line "NN<TAB>word" each.
PACK_WORDS=words

# True when N is one of the 32 file numbers.
is_pack_number() { # N
    case " $PACK_NUMBERS " in *" $1 "*) return 0 ;; esac
    return 1
}

# Trims the silence from both ends of IN and writes OUT in the pack format,
# without dither, so that the same input always gives the same bytes.
trim_recording() { # IN OUT
    "$SOX" -D "$1" -r "$PACK_RATE" -c "$PACK_CHANNELS" -b "$PACK_BITS" -e signed-integer "$2" \
        silence 1 "$TRIM_DURATION" "$TRIM_THRESHOLD" fade q "$TRIM_FADE" reverse \
        silence 1 "$TRIM_DURATION" "$TRIM_THRESHOLD" fade q "$TRIM_FADE" reverse
}

# True when NAME belongs in a pack whose recordings end in .EXT: the README,
# the words or the file of one of the 32 recordings.
is_pack_entry() { # NAME EXT
    [ "$1" = README ] || [ "$1" = "$PACK_WORDS" ] && return 0
    case "$1" in ??."$2") is_pack_number "${1%%.*}" && return 0 ;; esac
    return 1
}
