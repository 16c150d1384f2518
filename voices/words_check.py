"""Checks how the engine of a word list reads its words, from the engine's
own phoneme output:

    python3 -m voices.words_check stress WORDS_FILE
        every word is read with as many syllables as it has vowel letters
        and with its stress where the list's + says (before the stressed
        vowel; a word of one syllable needs no +);
    python3 -m voices.words_check unreduced-o WORDS_FILE
        every о of a word is read as о: Ukrainian does not reduce an
        unstressed о (година is not гадина), so each о letter must give an
        о phoneme (o or ɔ in espeak-ng's IPA).

The list is the one the pack would be made from, so a festival list is
checked as its fallback where festival is not installed. Prints one line
per word; exit status 1 when any is wrong."""

import os
import sys

from voices import engines, make_pack, wordlist

VOWEL_LETTERS = set("аеёиоуыэюяєіїАЕЁИОУЫЭЮЯЄІЇ")
STRESS_MARK = wordlist.STRESS_MARK
O_LETTERS = set("оО")
O_PHONEMES = set("o\u0254")


def readings(words):
    """{nn: (syllables, stressed, phonemes)}: how the engine of WORDS (a
    WordList) reads each input alone."""
    texts = [text for _, _, text in words.entries]
    if words.engine == "festival":
        found = engines.festival_phonemes(words.voice, texts)
    else:
        found = [engines.espeak_phonemes(words.voice, text) for text in texts]
    return {nn: reading for (nn, _, _), reading in zip(words.entries, found)}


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
    try:
        words = make_pack.ready_list(argv[2], lambda text: print("words_check: %s" % text,
                                                                 file=sys.stderr))
        read = readings(words)
    except (wordlist.WordListError, engines.Failure) as error:
        print("words_check: %s" % error, file=sys.stderr)
        return 2
    check = check_stress if argv[1] == "stress" else check_unreduced_o
    wrong = check(words.entries, read)
    print("%s (%s, voice %s): %d of %d word(s) wrong" % (
        os.path.basename(words.path), words.engine, words.voice, wrong, len(words.entries)))
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
