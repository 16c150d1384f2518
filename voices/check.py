"""Checks a voice pack folder: exactly the 32 recordings, a README and the
words, every recording a readable sound file of the pack's one format, the
voiced levels of the words inside the sentence within LEVEL_SPREAD_MAX dB
of each other (and so those of the minute words, which may lie lower), every
peak below PEAK_MAX dBFS; and all that `handset check` finds in the
recordings as the handset plays them (silence at the edges, a length no
word has, clipping, an offset from zero, clicks, one recording over again
in place of another, a jump in loudness), which it is asked for with a
configuration naming the folder. Names every fault found.

    python3 -m voices.check [--ext EXT] --handset PROGRAM PACK_DIR

By default it expects a pack as made by make_pack: NN.wav files, WAV 22050
Hz, mono, 16-bit PCM, and the file words. With --ext EXT (a pack recorded by
hand) it checks NN.EXT files instead, asks only that they all share the
format of 00.EXT, and checks the words only where there are any. PROGRAM is
the handset (build/handset) or the installed zandelorix.

Exit status: 0 when the pack is sound, 1 when a fault was found, 2 on bad
usage. Environment: SOX (default sox) names the program."""

import os
import subprocess
import sys
import tempfile

from voices import analysis, grammar, pack

HANDSET_WARNING = "warning: "


def sound_format(path):
    """'wav 22050 Hz, 1 channel(s), 16 bit, Signed Integer PCM', or None
    when sox cannot read the file."""
    try:
        out = subprocess.run([pack.sox(), "--i", path], check=True, capture_output=True,
                             text=True).stdout
        kind = subprocess.run([pack.sox(), "--i", "-t", path], check=True, capture_output=True,
                              text=True).stdout.strip()
    except subprocess.CalledProcessError:
        return None
    fields = {}
    for line in out.splitlines():
        name, _, value = line.partition(":")
        fields[name.strip()] = value.strip()
    bits = fields.get("Precision", "").replace("-bit", "")
    encoding = fields.get("Sample Encoding", "").split(" ", 1)[-1]
    return "%s %s Hz, %s channel(s), %s bit, %s" % (kind, fields.get("Sample Rate"),
                                                   fields.get("Channels"), bits, encoding)


PACK_FORMAT = "wav %d Hz, %d channel(s), %d bit, Signed Integer PCM" % (pack.RATE, pack.CHANNELS,
                                                                       pack.BITS)


def format_faults(folder, extension, fixed):
    """Faults of the files and their format; the paths of the readable ones."""
    faults, readable, expected = [], [], PACK_FORMAT if fixed else None
    for nn in grammar.FILES:
        name = "%s.%s" % (nn, extension)
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            faults.append("missing %s" % name)
            continue
        found = sound_format(path)
        if found is None:
            faults.append("%s is not a readable sound file" % name)
            continue
        expected = expected or found
        if found != expected:
            faults.append("%s format is %s, the pack's is %s" % (name, found, expected))
        readable.append((nn, path))
    return faults, readable, expected


def level_faults(readable):
    """Faults of the peaks and the voiced levels; and what the levels are."""
    faults, inner, last = [], {}, {}
    for nn, path in readable:
        _, peak, rms = analysis.level(path)
        name = os.path.basename(path)
        if rms is None:
            continue  # handset check names it
        if peak >= pack.PEAK_MAX:
            faults.append("%s peaks at %.2f dBFS (at most %.0f dBFS)" % (name, peak, pack.PEAK_MAX))
        (last if grammar.is_phrase_end(nn) else inner)[name] = rms
    for group, levels in (("the words inside the sentence", inner), ("the minute words", last)):
        if len(levels) > 1 and max(levels.values()) - min(levels.values()) > pack.LEVEL_SPREAD_MAX:
            loud, quiet = max(levels, key=levels.get), min(levels, key=levels.get)
            faults.append("the voiced levels of %s lie %.1f dB apart (at most %.0f dB): %s at %.2f "
                          "dBFS, %s at %.2f dBFS" % (group, levels[loud] - levels[quiet],
                                                     pack.LEVEL_SPREAD_MAX, loud, levels[loud],
                                                     quiet, levels[quiet]))
    if inner and last:
        below = max(inner.values()) - max(last.values())
        if below < -pack.LEVEL_SPREAD_MAX / 2 or below > pack.LAST_WORD_DROP_MAX:
            faults.append("the minute words lie %.1f dB below the other words (from 0 to %.0f dB)"
                          % (below, pack.LAST_WORD_DROP_MAX))
    every = list(inner.values()) + list(last.values())
    said = "voiced RMS %.1f to %.1f dBFS" % (min(every), max(every)) if every else ""
    return faults, said


def words_faults(path):
    """Faults of the words file: a line that is no "NN<TAB>word", a number
    given twice or missing."""
    faults, seen = [], set()
    with open(path, encoding="utf-8", errors="replace") as f:
        for lineno, line in enumerate(f, 1):
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 2 or fields[0] not in grammar.FILES or not fields[1]:
                faults.append('words line %d is no "NN<TAB>word" of a recording: %s'
                              % (lineno, line.rstrip("\n")))
                continue
            if fields[0] in seen:
                faults.append("words gives %s twice" % fields[0])
            seen.add(fields[0])
    faults += ["words lacks %s" % nn for nn in grammar.FILES if nn not in seen]
    return faults


def folder_faults(folder, extension, fixed):
    faults = []
    words = os.path.join(folder, pack.WORDS)
    if os.path.isfile(words):
        faults += words_faults(words)
    elif fixed:
        faults.append("missing %s" % pack.WORDS)
    readme = os.path.join(folder, pack.README)
    if not os.path.isfile(readme):
        faults.append("missing README")
    else:
        with open(readme, encoding="utf-8", errors="replace") as f:
            if not any(line.startswith("Language: ") and line[10:].strip() for line in f):
                faults.append("README names no language (a line 'Language: ...')")
    for name in sorted(os.listdir(folder)):
        if not pack.is_pack_entry(name, extension):
            faults.append("unexpected %s (a pack holds only the 32 recordings, README and %s)"
                          % (name, pack.WORDS))
    return faults


def handset_faults(handset, folder, extension):
    """What `handset check` warns of in the recordings of FOLDER: it is run
    on a configuration of its own that names the folder and the extension
    (through a link, so that no path is too long or holds a blank the
    configuration would keep)."""
    with tempfile.TemporaryDirectory() as work:
        os.symlink(os.path.abspath(folder), os.path.join(work, "pack"))
        with open(os.path.join(work, "Zandelorix.ini"), "w") as f:
            f.write("[PlayKey] PLAY\n[PlayKeyMode] SHORT_PRESS\n[ExitKey] ESC\n"
                    "[ExitKeyMode] LONG_PRESS\n[SoundPath] pack\n[SoundsExtention] %s\n"
                    "[AutoPlayTime] 0\n[DelayTime] 20\n" % extension)
        done = subprocess.run([handset, "check", "--config-dir", work], capture_output=True,
                              text=True)
    if done.returncode not in (0, 1):
        return ["handset check failed (exit status %d): %s"
                % (done.returncode, (done.stderr or done.stdout).strip())]
    return [line.split(HANDSET_WARNING, 1)[1] for line in done.stdout.splitlines()
            if HANDSET_WARNING in line]


def check(folder, handset, extension=pack.EXTENSION, fixed=True):
    """(faults, what is sound of the pack)."""
    faults, readable, found_format = format_faults(folder, extension, fixed)
    levels, said = level_faults(readable)
    faults += levels + folder_faults(folder, extension, fixed)
    faults += handset_faults(handset, folder, extension)
    return faults, "32 recordings and README, %s, %s" % (found_format, said)


def main(argv):
    args, extension, fixed, handset = argv[1:], pack.EXTENSION, True, None
    while args and args[0].startswith("-"):
        option = args.pop(0)
        if option in ("-h", "--help"):
            print(__doc__)
            return 0
        if option in ("--ext", "--handset") and args:
            value = args.pop(0)
            if option == "--ext":
                extension, fixed = value, False
            else:
                handset = value
        else:
            print("check: unknown option '%s'\n%s" % (option, __doc__), file=sys.stderr)
            return 2
    if len(args) != 1 or handset is None:
        sys.stderr.write(__doc__)
        return 2
    folder = args[0]
    if not os.path.isdir(folder):
        print("check: '%s' is not a folder" % folder, file=sys.stderr)
        return 1
    faults, sound = check(folder, handset, extension, fixed)
    for fault in faults:
        print("%s: %s" % (folder, fault))
    if faults:
        print("%s: %d fault(s)" % (folder, len(faults)))
        return 1
    print("%s: %s" % (folder, sound))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
