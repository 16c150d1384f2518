"""Brings every recording of a voice pack to one loudness: the RMS level of
its voiced part (analysis.loudness) to LEVEL_TARGET dBFS, or the whole pack
lower where a recording's peak would otherwise pass LEVEL_PEAK_MAX dBFS;
the minute words, which end the sentence, a given number of dB lower. The
gain is applied by sox without dither, so the same pack always gives the
same bytes. Used by the pack maker, and on a pack recorded by hand.

    python3 -m voices.level [--ext EXT] [--minute-words-lower DB] PACK_DIR

Rewrites the 32 recordings NN.EXT (default wav) of PACK_DIR in place, each
in its own format, and prints one line: the level and the loudest peak.
Environment: SOX (default sox) names the program."""

import os
import subprocess
import sys

from voices import analysis, grammar, pack


class LevelError(Exception):
    pass


def plan(levels, lower_last_db=0.0):
    """({nn: gain dB}, level dBFS, loudest peak dBFS after the gains) for
    LEVELS {nn: (peak dBFS, voiced RMS dBFS)}: every voiced part to one
    level, the minute words LOWER_LAST_DB below it, the whole pack lower
    where a peak would pass LEVEL_PEAK_MAX."""
    def offset(nn):
        return -lower_last_db if grammar.is_phrase_end(nn) else 0.0

    target = pack.LEVEL_TARGET
    for nn, (peak, rms) in levels.items():
        if rms is None:
            raise LevelError("%s has no voiced sound" % nn)
        target = min(target, pack.LEVEL_PEAK_MAX - (peak - rms) - offset(nn))
    gains = {nn: target + offset(nn) - rms for nn, (_, rms) in levels.items()}
    loudest = max(peak + gains[nn] for nn, (peak, _) in levels.items())
    return gains, target, loudest


def level_pack(folder, extension=pack.EXTENSION, lower_last_db=0.0):
    """Levels the pack in FOLDER; returns what its README says of it."""
    levels = {}
    for nn in grammar.FILES:
        path = pack.recording(folder, nn, extension)
        if not os.path.isfile(path):
            raise LevelError("missing %s" % path)
        try:
            levels[nn] = analysis.loudness(*analysis.read(path))
        except (OSError, subprocess.CalledProcessError) as error:
            raise LevelError("cannot measure %s: %s" % (path, error))
    gains, target, loudest = plan(levels, lower_last_db)
    scratch = os.path.join(folder, ".level.%d.%s" % (os.getpid(), extension))
    try:
        for nn in grammar.FILES:
            path = pack.recording(folder, nn, extension)
            pack.run_sox(path, scratch, "gain", "%.3f" % gains[nn])
            os.replace(scratch, path)
    except subprocess.CalledProcessError as error:
        raise LevelError("sox failed: %s" % error.stderr.decode(errors="replace").strip())
    finally:
        if os.path.exists(scratch):
            os.unlink(scratch)
    said = "voiced RMS %.1f dBFS in every recording" % target
    if lower_last_db > 0:
        said += ", the minute words %.1f dB lower (%.1f dBFS)" % (lower_last_db, target - lower_last_db)
    return said + ", peaks at most %.1f dBFS" % loudest


def main(argv):
    args = argv[1:]
    extension, lower = pack.EXTENSION, 0.0
    while args and args[0].startswith("-"):
        if args[0] in ("-h", "--help"):
            print(__doc__)
            return 0
        if args[0] == "--ext" and len(args) > 1:
            extension, args = args[1], args[2:]
        elif args[0] == "--minute-words-lower" and len(args) > 1:
            try:
                lower = float(args[1])
            except ValueError:
                print("level: --minute-words-lower takes decibels, not '%s'" % args[1], file=sys.stderr)
                return 2
            args = args[2:]
        else:
            print("level: unknown option '%s'\n%s" % (args[0], __doc__), file=sys.stderr)
            return 2
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    if not os.path.isdir(args[0]):
        print("level: '%s' is not a folder" % args[0], file=sys.stderr)
        return 1
    try:
        print(level_pack(args[0], extension, lower))
    except LevelError as error:
        print("level: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
