#!/usr/bin/python3
"""Checks how the engine of a word list reads its words, from the engine's
own phoneme output (speak.py phonemes):

    check-words.py stress WORDS_FILE
        every word is read with as many syllables as it has vowel letters
        and with its stress where the list's + says (before the stressed
        vowel; a word of one syllable needs no +);
    check-words.py unreduced-o WORDS_FILE
        every о of a word is read as о: Ukrainian does not reduce an
        unstressed о (година is not гадина), so each о letter must give an
        о phoneme (o or ɔ in espeak-ng's IPA).

The list is the one make-pack.sh would make the pack from (make-pack.sh
--print), so a festival list is checked as its fallback where festival is
not installed. Prints one line per word; exit status 1 when any is wrong.
"""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = os.environ.get("PYTHON", "/usr/bin/python3")
VOWEL_LETTERS = set("аеёиоуыэюяєіїАЕЁИОУЫЭЮЯЄІЇ")
STRESS_MARK = "+"
O_LETTERS = set("оО")
O_PHONEMES = set("o\u0254")


def printed_list(words_file):
    """(settings, [(nn, word, input)]) as make-pack.sh --print gives them."""
    out = subprocess.run(["sh", os.path.join(HERE, "make-pack.sh"), "--print", words_file],
                         check=True, capture_output=True, text=True).stdout
    settings, entries = {}, []
    for line in out.splitlines():
        if line.startswith("@"):
            key, value = line[1:].split(" ", 1)
            settings[key] = value
        else:
            entries.append(tuple(line.split("\t")))
    return settings, entries


def readings(settings, entries):
    """{nn: (syllables, stressed, phonemes)} from the engine."""
    with tempfile.NamedTemporaryFile("w", suffix=".tsv", delete=False, encoding="utf-8") as f:
        for nn, _, text in entries:
            f.write("%s\t%s\n" % (nn, text))
        path = f.name
    try:
        out = subprocess.run([PYTHON, os.path.join(HERE, "speak.py"), "phonemes",
                              settings["engine"], settings["voice"], path],
                             check=True, capture_output=True, text=True).stdout
    finally:
        os.unlink(path)
    result = {}
    for line in out.splitlines():
        nn, syllables, stressed, phonemes = line.split("\t")
        result[nn] = (int(syllables), int(stressed), phonemes)
    return result


def expected_stress(word):
    """(syllables, stressed syllable) the word is written with, or a reason
    it cannot be told."""
    syllables = stressed = 0
    marked = False
    for ch in word:
        if ch == STRESS_MARK:
            marked = True
        elif ch in VOWEL_LETTERS:
            syllables += 1
            if marked:
                stressed, marked = syllables, False
    if syllables == 1 and not stressed:
        stressed = 1
    if not stressed:
        return "no + before its stressed vowel"
    return syllables, stressed


def check_stress(entries, read):
    wrong = 0
    for nn, word, text in entries:
        syllables, stressed, phonemes = read[nn]
        expected = expected_stress(word)
        if isinstance(expected, str):
            verdict = "the list gives %s" % expected
        elif (syllables, stressed) != expected:
            verdict = "read with %d syllable(s), stressed on %s; the word has %d, stressed on %d" % (
                syllables, stressed or "none", expected[0], expected[1])
        else:
            verdict = ""
        wrong += bool(verdict)
        print("%s %s %s: %s%s" % ("FAIL" if verdict else "ok  ", nn, word, phonemes,
                                  "  -- " + verdict if verdict else ""))
    return wrong


def check_unreduced_o(entries, read):
    wrong = 0
    for nn, word, text in entries:
        letters = sum(ch in O_LETTERS for ch in word)
        if not letters:
            continue
        phonemes = read[nn][2]
        sounds = sum(ch in O_PHONEMES for ch in phonemes)
        bad = sounds < letters
        wrong += bad
        print("%s %s %s: %s%s" % ("FAIL" if bad else "ok  ", nn, word, phonemes,
                                  "  -- %d о written, %d said as о" % (letters, sounds) if bad else ""))
    return wrong


def main(argv):
    if len(argv) != 3 or argv[1] not in ("stress", "unreduced-o"):
        sys.stderr.write(__doc__)
        return 2
    settings, entries = printed_list(argv[2])
    read = readings(settings, entries)
    check = check_stress if argv[1] == "stress" else check_unreduced_o
    wrong = check(entries, read)
    print("%s (%s, voice %s): %d of %d word(s) wrong" % (
        os.path.basename(settings["words"]), settings["engine"], settings["voice"],
        wrong, len(entries)))
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
