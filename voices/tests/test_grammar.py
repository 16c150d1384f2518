"""The grammar of the announcements, against the hand-written cases the
module's and the handset's tests share."""

import os
import re
import tempfile
import unittest

from voices import grammar

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CASES = os.path.join(ROOT, "testing", "announcements.h")


def shared_cases():
    """[(h, m, ["NN", ...])] from testing/announcements.h."""
    with open(CASES, encoding="utf-8") as f:
        text = f.read()
    table = text[text.index("kAnnouncementCases"):]
    found = re.findall(r"\{(\d+), (\d+), \{([\d, ]+)\}\}", table)
    return [(int(h), int(m), ["%02d" % int(n) for n in pieces.split(",")]) for h, m, pieces in found]


class AnnouncementTest(unittest.TestCase):
    def test_the_shared_cases(self):
        cases = shared_cases()
        self.assertGreater(len(cases), 20)
        for h, m, pieces in cases:
            self.assertEqual(grammar.announcement(h, m), pieces, "%d:%02d" % (h, m))

    def test_a_day_plays_every_file_in_four_to_six_pieces(self):
        heard = set()
        for h, m in grammar.day():
            pieces = grammar.announcement(h, m)
            self.assertTrue(4 <= len(pieces) <= 6, pieces)
            self.assertTrue(grammar.is_phrase_end(pieces[-1]))
            self.assertFalse(any(grammar.is_phrase_end(nn) for nn in pieces[:-1]))
            heard.update(pieces)
        self.assertEqual(heard, set(grammar.FILES))
        self.assertEqual(len(grammar.day()), 1440)
        self.assertEqual(sum(grammar.join_counts().values()), 5364)

    def test_word_forms(self):
        for number, form in [(1, "one"), (21, "one"), (11, "many"), (2, "few"), (24, "few"),
                             (12, "many"), (14, "many"), (0, "many"), (5, "many"), (20, "many")]:
            self.assertEqual(grammar.form_after(number), form, number)


class TableTest(unittest.TestCase):
    def read(self, lines):
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
            f.write("# a table\n" + "\n".join(lines) + "\n")
        self.addCleanup(os.unlink, f.name)
        return grammar.read_table(f.name)

    def test_the_table_gives_every_file_once(self):
        self.assertEqual(len(grammar.FILES), 32)
        self.assertEqual(len(set(grammar.FILES)), 32)
        self.assertEqual(grammar.MINUTE_WORDS, ("91", "92", "90"))

    def test_a_broken_table_is_refused(self):
        with open(grammar.TABLE, encoding="utf-8") as f:
            good = [line.rstrip("\n") for line in f if line[:1].isdigit()]
        cases = {
            "a file missing": good[:-1],
            "a file twice": good + [good[0]],
            "an unknown part": [good[0].replace("number", "numeral")] + good[1:],
            "a part without a value": [good[0].rsplit(None, 1)[0]] + good[1:],
        }
        self.assertEqual(len(self.read(good)), 32)
        for name, lines in cases.items():
            with self.subTest(name), self.assertRaises(grammar.TableError):
                self.read(lines)


if __name__ == "__main__":
    unittest.main()
