"""Turns a word list (voices/*.words) into a voice pack folder: the 32
recordings NN.wav, cut by the engine's word times out of whole announcements
and chosen together (cuts.py), trimmed and faded, brought to the lengths
that make the day's announcements last as the engine says them (lengths.py)
and to one loudness (level.py); the words of the recordings; a README.

    python3 -m voices.make_pack WORDS_FILE PACK_DIR
    python3 -m voices.make_pack --print WORDS_FILE

Makes a voice pack from WORDS_FILE in PACK_DIR (replacing a pack made there
before). Where the list's engine or voice is not installed and the list
names a @fallback, the pack is made from that list, and make_pack says so
in one line. --print checks WORDS_FILE and prints what a pack would be made
from: the settings, then "NN<TAB>word<TAB>input" per recording.

The pack is made in a scratch folder beside PACK_DIR and moved into place
only when complete, so a failed run never leaves half a pack behind; a
folder holding anything but pack files is never replaced.

Environment: FESTIVAL (default festival), ESPEAK (default espeak-ng) and SOX
(default sox) name the programs."""

import os
import shutil
import sys
import tempfile

from voices import cuts, engines, grammar, lengths, level, pack, wordlist


class PackError(Exception):
    pass


def ready_list(path, say, target="the pack"):
    """The word list to make the pack from: PATH, or its @fallback where
    PATH's engine or voice is not installed (SAY is told why, in one line,
    naming the TARGET folder)."""
    words = wordlist.read(path)
    if not words.fallback:
        return words
    try:
        engines.available(words.engine, words.voice)
        return words
    except engines.Failure as why:
        fallback = wordlist.read(words.fallback_path())
        packages = "; Debian packages: %s" % words.packages if words.packages else ""
        say("%s needs %s with the voice %s (%s%s), so %s is made from %s"
            % (words.name, words.engine, words.voice, why, packages, target, fallback.name))
        return fallback


def spoken_sentences(words):
    """{(h, m): cuts.Sentence} of every announcement a candidate cut of a
    recording comes from, spoken by the list's engine; and those places
    {nn: [(h, m, place)]}."""
    found = grammar.occurrences()
    places = {nn: cuts.candidates(nn, found) for nn in grammar.FILES}
    times = sorted({(h, m) for found_places in places.values() for h, m, _ in found_places})
    texts = [words.sentence(grammar.announcement(*t)) for t in times]
    spoken = pack.at_pack_rate(engines.speak_all(words.engine, words.voice, words.rate, texts))
    sentences = {}
    for time, text, (samples, rate, spans) in zip(times, texts, spoken):
        expected = len(grammar.announcement(*time))
        if len(spans) != expected:
            raise PackError("the engine found %d words in \"%s\", not %d"
                            % (len(spans), text, expected))
        sentences[time] = cuts.Sentence(time, samples, rate, spans)
    return sentences, places


def write_recordings(chosen, folder):
    """Writes the chosen cuts as the pack's recordings."""
    for nn, cut in chosen.items():
        if not len(cut.samples):
            raise PackError("%s is silent" % nn)
        engines.write_wav(pack.recording(folder, nn), cut.samples, cut.rate)


def readme(words, chosen, factors, loudness):
    made_by = ("festival (voice %s)" % words.voice if words.engine == "festival"
               else "espeak-ng (voice %s, %s words a minute)" % (words.voice, words.rate))
    cut_from = ["%s at %d:%02d" % (nn, cut.time[0], cut.time[1]) for nn, cut in chosen.items()]
    lines = ["  " + ", ".join(cut_from[i:i + 8]) for i in range(0, len(cut_from), 8)]
    return "\n".join(
        ["Zandelorix voice pack: %s" % words.language, "",
         "Language: %s" % words.language] + words.notes +
        ["Made from %s by %s; silence trimmed, the ends faded." % (words.name, made_by),
         "Each recording is cut out of the announcement of the time given here:",
         ",\n".join(lines),
         "Lengths: each made %.2f to %.2f times as long as cut, at the same pitch, so that"
         % (min(factors.values()), max(factors.values())),
         "announcements last as long as the same sentences spoken at once.",
         "Loudness: %s." % loudness,
         "Format: 32 files 00.%s to 92.%s, %s." % (pack.EXTENSION, pack.EXTENSION, pack.FORMAT),
         "Words: the file %s, one line \"NN<TAB>word\" per recording." % pack.WORDS,
         "Use: SoundPath = this folder, SoundsExtention = %s." % pack.EXTENSION]) + "\n"


def check_target(folder):
    """The folder is replaced whole, so it may hold only what a pack holds."""
    if not os.path.lexists(folder):
        return
    if not os.path.isdir(folder):
        raise PackError("'%s' exists and is not a folder" % folder)
    for name in sorted(os.listdir(folder)):
        if not pack.is_pack_entry(name):
            raise PackError("'%s' holds %s, which is no part of a voice pack; not replacing it"
                            % (folder, name))


def make(words, folder):
    """Makes the pack of WORDS (a WordList) in FOLDER."""
    try:
        engines.available(words.engine, words.voice)
    except engines.Failure as why:
        packages = " (Debian packages: %s)" % words.packages if words.packages else ""
        raise PackError("%s: %s%s" % (words.path, why, packages))
    if shutil.which(pack.sox()) is None:
        raise PackError("'%s' not found; install the Debian package sox" % pack.sox())
    check_target(folder)
    try:
        pause_s = pack.example_delay() / 1000
    except (OSError, ValueError) as error:
        raise PackError("the recordings are fitted to the pause of the example configuration: %s"
                        % error)
    parent = os.path.dirname(os.path.abspath(folder))
    os.makedirs(parent, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix=os.path.basename(os.path.abspath(folder)) + ".partial.",
                               dir=parent)
    try:
        os.chmod(scratch, 0o755)
        sentences, places = spoken_sentences(words)
        options = cuts.cut_all(sentences, places)
        chosen, factors = lengths.choose_at_length(options, cuts.usual_lengths(sentences),
                                                   lengths.whole_day(words), pause_s)
        write_recordings(chosen, scratch)
        lower = cuts.last_word_drop(sentences.values())
        loudness = level.level_pack(scratch, pack.EXTENSION, lower)
        with open(os.path.join(scratch, pack.WORDS), "w", encoding="utf-8") as f:
            f.writelines("%s\t%s\n" % (nn, word) for nn, word in words.words().items())
        with open(os.path.join(scratch, pack.README), "w", encoding="utf-8") as f:
            f.write(readme(words, chosen, factors, loudness))
        if os.path.lexists(folder):
            shutil.rmtree(folder)
        os.rename(scratch, folder)
    except engines.Failure as failure:
        raise PackError("%s: %s could not speak the recordings: %s"
                        % (words.path, words.engine, failure))
    except level.LevelError as error:
        raise PackError("%s: the recordings could not be levelled: %s" % (words.path, error))
    finally:
        if os.path.exists(scratch):
            shutil.rmtree(scratch)


def printed(words):
    lines = ["@words %s" % words.path, "@engine %s" % words.engine,
             "@voice %s" % words.voice, "@rate %s" % words.rate]
    return "\n".join(lines + ["%s\t%s\t%s" % entry for entry in words.entries]) + "\n"


def main(argv):
    args = argv[1:]
    if args[:1] in (["-h"], ["--help"]):
        print(__doc__)
        return 0
    print_only = args[:1] == ["--print"]
    if print_only:
        args = args[1:]
    if len(args) != (1 if print_only else 2):
        sys.stderr.write(__doc__)
        return 2

    def say(text):
        print("make_pack: %s" % text, file=sys.stderr)

    try:
        words = ready_list(args[0], say, *args[1:])
        if print_only:
            sys.stdout.write(printed(words))
        else:
            make(words, args[1])
    except (wordlist.WordListError, PackError) as error:
        say(str(error))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
