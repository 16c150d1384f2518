"""Bringing the recordings to length: the fit of the factors, and the
change of length that keeps the pitch at a word's edges."""

import unittest

import numpy as np

from voices import analysis, grammar, lengths
from voices.tests.signals import RATE, silence, sixteen_bit, voiced

FREE = (1 - lengths.STRETCH_MAX, 1 + lengths.STRETCH_MAX)


def edges_of(samples):
    return analysis.edge_pitch(analysis.pitch_of(analysis.to_float(samples), RATE)[1])


class FitTest(unittest.TestCase):
    def setUp(self):
        self.seconds = dict.fromkeys(grammar.FILES, 0.5)
        self.reach = dict.fromkeys(grammar.FILES, FREE)

    def fitted(self, day, pause_s=0.0):
        return lengths.fit([pieces for pieces, _ in day], [s for _, s in day], self.seconds,
                           pause_s, self.reach)

    def test_each_word_at_the_length_the_sentences_say_it(self):
        # 12 said at 0.55 s and 80 at 0.45 s: 12 80 alone, 12 80 00 90 with
        # 00 and 90 as recorded, and the pause between the pieces counted.
        day = [(["12", "80"], 1.0 + 0.01), (["12", "80", "00", "90"], 2.0 + 0.03),
               (["12", "12"], 1.1 + 0.01)]
        factors = self.fitted(day, pause_s=0.01)
        for nn, expected in (("12", 1.1), ("80", 0.9), ("00", 1.0), ("90", 1.0)):
            self.assertAlmostEqual(factors[nn], expected, places=6, msg=nn)
        self.assertEqual(factors["05"], 1.0)          # never played: left as it is

    def test_the_factors_stay_within_their_reach(self):
        day = [(["12", "80"], 1.5), (["12"], 0.75)]   # both said half as long again
        factors = self.fitted(day)
        self.assertAlmostEqual(factors["12"], FREE[1])
        self.reach["80"] = (1.0, 1.0)
        self.reach["12"] = (0.95, 1.02)
        factors = self.fitted(day)
        self.assertEqual(factors["80"], 1.0)
        self.assertAlmostEqual(factors["12"], 1.02)


class StretchTest(unittest.TestCase):
    def word(self):
        # A closure, then a voice that rises from 120 to 150 Hz in steps,
        # its edges apart from its middle.
        parts = [silence(0.03)] + [voiced(0.06, hz=hz, db=-10) for hz in (120, 130, 140, 150)]
        return sixteen_bit(np.concatenate(parts))

    def test_the_length_changes_and_the_edges_keep_their_pitch(self):
        word = self.word()
        before = edges_of(word)
        for factor in (0.9, 1.1):
            low, high = lengths.reach(word, RATE)
            self.assertLessEqual(low, factor)
            self.assertGreaterEqual(high, factor)
            longer = lengths.stretched(word, RATE, factor)
            self.assertAlmostEqual(len(longer) / len(word), factor, delta=0.01)
            after = edges_of(longer)
            for hz_before, hz_after in zip(before, after):
                self.assertLess(abs(analysis.semitones(hz_after, hz_before)), 0.1, factor)
            self.assertLess(np.abs(longer.astype(np.int32)).max(), 32768)
        self.assertTrue(np.array_equal(lengths.stretched(word, RATE, 1.0), word))

    def test_a_word_too_short_between_its_edges_keeps_its_length(self):
        short = sixteen_bit(voiced(0.07, db=-10))
        self.assertEqual(lengths.reach(short, RATE), (1.0, 1.0))
        # Without a pitch there is no edge to keep: all of it may change.
        self.assertEqual(lengths.reach(np.zeros(2000, dtype=np.int16), RATE), FREE)

    def test_the_same_samples_give_the_same_bytes(self):
        word = self.word()
        self.assertEqual(lengths.stretched(word, RATE, 0.93).tobytes(),
                         lengths.stretched(word, RATE, 0.93).tobytes())


if __name__ == "__main__":
    unittest.main()
