"""What every voice pack made here holds, and the sox steps that give its
recordings their format: shared by the pack maker, the leveller, the check
and the measurements."""

import os
import re
import subprocess
import tempfile

import numpy as np

from voices import grammar

# One format for the whole pack: WAV, 22050 Hz (espeak-ng's own rate and the
# handset's; festival's 16 kHz is converted), mono, 16-bit PCM.
EXTENSION = "wav"
RATE = 22050
CHANNELS = 1
BITS = 16
FORMAT = "WAV, %d Hz, mono, %d-bit PCM" % (RATE, BITS)

# Loudness: the RMS level of the voiced part of every recording is brought
# to LEVEL_TARGET dBFS, lower for the whole pack where a recording's peak
# would otherwise pass LEVEL_PEAK_MAX dBFS; the minute words lower again
# where the engine says the last word of a sentence lower.
LEVEL_TARGET = -20.0
LEVEL_PEAK_MAX = -1.5
# What the check accepts: the voiced levels of the words inside the
# sentence within LEVEL_SPREAD_MAX dB of each other, and so those of the
# minute words; the minute words no higher than the rest and at most
# LAST_WORD_DROP_MAX lower; every peak below PEAK_MAX dBFS.
LEVEL_SPREAD_MAX = 2.0
LAST_WORD_DROP_MAX = 6.0
PEAK_MAX = -1.0

# The configuration the packs are made and measured for: its DelayTime is
# the pause the clock plays after each recording.
EXAMPLE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                       "examples", "Zandelorix.ini")

# The text of the recordings, one line "NN<TAB>word" each.
WORDS = "words"
README = "README"


def sox():
    """The sox program: $SOX, read when it is run."""
    return os.environ.get("SOX", "sox")


def example_delay(path=EXAMPLE):
    """The DelayTime of a configuration file, in ms."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            found = re.match(r"\s*\[DelayTime\][\s=]*(\d+)", line)
            if found:
                return int(found.group(1))
    raise ValueError("%s gives no [DelayTime]" % path)


def recording(pack, nn, extension=EXTENSION):
    return os.path.join(pack, "%s.%s" % (nn, extension))


def is_pack_entry(name, extension=EXTENSION):
    """True when NAME belongs in a pack whose recordings end in .EXTENSION:
    the README, the words or the file of one of the 32 recordings."""
    if name in (README, WORDS):
        return True
    stem, dot, ext = name.partition(".")
    return dot == "." and ext == extension and stem in grammar.FILES


def run_sox(*arguments):
    """Runs sox without dither, so that the same input gives the same bytes;
    raises subprocess.CalledProcessError with its message on failure."""
    subprocess.run([sox(), "-D"] + list(arguments), check=True, capture_output=True)


def at_pack_rate(sentences):
    """SENTENCES [(samples, rate, spans)] as the same at RATE, resampled
    by sox (in one run: the sentences one after the other, apart by a
    pause that keeps the filter of one off the next)."""
    if all(rate == RATE for _, rate, _ in sentences):
        return sentences
    from voices import engines  # only its WAV helpers
    rate = sentences[0][1]
    pause = np.zeros(rate // 5, dtype=np.int16)
    starts, parts, at = [], [], 0
    for samples, _, _ in sentences:
        starts.append(at)
        parts += [np.asarray(samples, dtype=np.int16), pause]
        at += len(samples) + len(pause)
    ratio = RATE / rate
    with tempfile.TemporaryDirectory() as work:
        source, target = os.path.join(work, "in.wav"), os.path.join(work, "out.wav")
        engines.write_wav(source, np.concatenate(parts), rate)
        run_sox(source, "-r", str(RATE), target)
        resampled = np.asarray(engines.read_wav(target)[0], dtype=np.int16)

    def moved(sample):
        return int(round(sample * ratio))

    return [(resampled[moved(at):moved(at + len(samples))], RATE,
             [(moved(a), moved(b)) for a, b in spans])
            for at, (samples, _, spans) in zip(starts, sentences)]
