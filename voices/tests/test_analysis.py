"""The measures of the analysis that the cuts and the measurements rest on."""

import unittest

import numpy as np

from voices import analysis
from voices.tests.signals import RATE, silence, voiced


class EdgePitchTest(unittest.TestCase):
    def test_the_steady_stretches_at_the_edges_count(self):
        buzz = [0, 300, 310, 0, 0]                  # a consonant's buzz: too short
        first = [120] * 8
        last = [100] * 4 + [90] * 6
        pitch = buzz + first + [0, 0] + [110] * 10 + [0] + last + [0, 250, 0]
        self.assertEqual(analysis.edge_pitch(pitch), (120.0, 90.0))

    def test_short_stretches_only(self):
        self.assertEqual(analysis.edge_pitch([0, 120, 130, 0, 140, 0]), (130.0, 130.0))
        self.assertIsNone(analysis.edge_pitch([0, 0, 0]))

    def test_the_pitch_of_a_tone(self):
        _, pitch = analysis.pitch_of(voiced(0.3, hz=140), RATE)
        first, last = analysis.edge_pitch(pitch)
        self.assertAlmostEqual(first, 140, delta=2)
        self.assertAlmostEqual(last, 140, delta=2)


class BlipTest(unittest.TestCase):
    def test_a_piece_of_the_next_word_after_a_dip(self):
        word = voiced(0.25, db=-10)
        cases = [
            ("a blip of 20 ms", [word, silence(0.03), voiced(0.02, hz=180, db=-14)], 0.02),
            ("none", [word], 0.0),
            # The word's own last syllable after a dip is longer than a blip.
            ("a syllable of 60 ms", [word, silence(0.03), voiced(0.06, hz=180, db=-14)], 0.0),
            # The release of a stop is hiss, not voice.
            ("a release", [word, silence(0.03), np.random.default_rng(1).normal(0, 0.05, 400)], 0.0),
        ]
        for name, parts, seconds in cases:
            with self.subTest(name):
                found = analysis.blip_at_end(np.concatenate(parts), RATE)
                self.assertAlmostEqual(found, seconds, delta=0.005)

    def test_at_the_start_the_end_of_the_word_before(self):
        x = np.concatenate([voiced(0.03, hz=180, db=-14), silence(0.03), voiced(0.25, db=-10)])
        self.assertAlmostEqual(analysis.blip_at_start(x, RATE), 0.03, delta=0.005)


class LoudnessTest(unittest.TestCase):
    def test_spans_of_one_recording_as_recordings_of_their_own(self):
        x = np.concatenate([voiced(0.3, db=-6), silence(0.1), voiced(0.3, hz=200, db=-20)])
        spans = [(0, int(0.3 * RATE)), (int(0.4 * RATE), len(x))]
        for (start, end), db in zip(spans, analysis.span_loudness(x, RATE, spans)):
            self.assertAlmostEqual(db, analysis.loudness(x[start:end], RATE)[1], delta=0.5)
        self.assertEqual(analysis.span_loudness(x, RATE, [(10, 20)]), [None])

    def test_the_envelope(self):
        levels = analysis.envelope(np.concatenate([voiced(0.1, db=-6), silence(0.1)]), RATE)
        self.assertEqual(len(levels), 1 + (int(0.2 * RATE) - 220) // 55)
        self.assertGreater(levels[0], -20)
        self.assertLess(levels[-1], -100)


if __name__ == "__main__":
    unittest.main()
