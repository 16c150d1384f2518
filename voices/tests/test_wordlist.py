"""Reading word lists: a good list, and each fault named with its line."""

import os
import tempfile
import unittest

from voices import grammar, wordlist

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GOOD = os.path.join(HERE, "ru-espeak.words")


class WordListTest(unittest.TestCase):
    def list_of(self, text):
        with tempfile.NamedTemporaryFile("w", suffix=".words", delete=False, encoding="utf-8") as f:
            f.write(text)
        self.addCleanup(os.unlink, f.name)
        return f.name

    def good_text(self):
        with open(GOOD, encoding="utf-8") as f:
            return f.read()

    def test_a_good_list(self):
        words = wordlist.read(GOOD)
        self.assertEqual([nn for nn, _, _ in words.entries], list(grammar.FILES))
        self.assertEqual((words.engine, words.voice, words.rate, words.language),
                         ("espeak-ng", "ru", "150", "Russian"))
        self.assertEqual(words.words()["40"], "сорок")
        self.assertEqual(words.inputs()["40"], "[[s'orVk]]")
        self.assertEqual(words.inputs()["09"], "девять")   # the word without its +
        self.assertEqual(words.sentence(["20", "03"]), "двадцать три")
        ru = wordlist.read(os.path.join(HERE, "ru.words"))
        self.assertEqual(ru.fallback_path(), GOOD)

    def test_faults_are_named(self):
        def edit(old, new):
            return lambda text: text.replace(old, new, 1)

        cases = [
            ("a recording missing", edit("17 семн+адцать\n", ""), "recording 17 is missing"),
            ("given twice", edit("17 семн+адцать\n", "17 семн+адцать\n17 семь\n"),
             ":{after17}: 17 is given twice"),
            ("an unknown number", edit("17 семн+адцать", "33 семн+адцать"),
             ":{at17}: 33 is not one of the 32 recordings"),
            ("no text", edit("17 семн+адцать", "17"), ":{at17}: 17 has no text"),
            ("no voice", edit("@voice ru\n", ""), "no '@voice' line"),
            ("no language", edit("@language Russian\n", ""), "no '@language' line"),
            ("a bad rate", edit("@rate 150", "@rate fast"), "@rate must be words a minute, got 'fast'"),
            ("an unknown setting", edit("@rate 150", "@speed 150"), ":{rate}: unknown setting '@speed'"),
            ("a stray line", edit("17 семн+адцать", "seventeen"), ':{at17}: expected "NN word"'),
            ("phonemes without the word", edit("17 семн+адцать", "17 [[s;imn'Adtsat;]]"),
             ":{at17}: 17: write the word first and its phoneme input after ' = '"),
            ("an unknown engine", edit("@voice ru", "@engine flite\n@voice ru"),
             "@engine must be espeak-ng or festival, got 'flite'"),
        ]
        good = self.good_text()
        lines = good.splitlines()
        at17 = lines.index("17 семн+адцать") + 1
        lines_of = {"at17": at17, "after17": at17 + 1, "rate": lines.index("@rate 150") + 1}
        for name, change, said in cases:
            with self.subTest(name):
                with self.assertRaises(wordlist.WordListError) as caught:
                    wordlist.read(self.list_of(change(good)))
                self.assertIn(said.format(**lines_of), str(caught.exception))

    def test_an_unreadable_list(self):
        with self.assertRaises(wordlist.WordListError) as caught:
            wordlist.read(os.path.join(HERE, "no-such.words"))
        self.assertIn("cannot read the word list", str(caught.exception))


if __name__ == "__main__":
    unittest.main()
