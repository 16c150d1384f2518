"""Cutting a word out of a sentence, and choosing the cuts together."""

import itertools
import unittest

import numpy as np

from voices import cuts, grammar
from voices.tests.signals import RATE, silence, sixteen_bit, voiced


def loudest_20ms_db(x):
    size = int(0.02 * RATE)
    squares = np.concatenate(([0.0], np.cumsum(np.asarray(x, dtype=np.float64) ** 2)))
    power = (squares[size:] - squares[:-size]) / size
    return 10 * np.log10(power.max()), 10 * np.log10(power[-1] + 1e-20)


class CutTest(unittest.TestCase):
    def test_the_end_moves_to_the_dip_of_the_words_own_tail(self):
        levels = np.array([-10.0] * 10 + [-12, -18, -25, -20, -11, -10, -10, -10])
        self.assertEqual(cuts.tail_end(levels, 11, 4), 12)   # later: the level falls on
        self.assertEqual(cuts.tail_end(levels, 14, 4), 12)   # earlier, to the ebb
        rising = np.array([-10.0] * 10 + [-12, -8, -25, -20, -11, -10])
        self.assertEqual(cuts.tail_end(rising, 10, 4), 10)   # beyond a rise: the next word
        self.assertEqual(cuts.tail_end(np.full(20, -10.0), 10, 4), 10)

    def test_a_word_is_cut_without_the_next_words_blip(self):
        word, blip = voiced(0.25, db=-10), voiced(0.02, hz=180, db=-14)
        samples = sixteen_bit(np.concatenate([word, silence(0.03), blip, voiced(0.3, hz=180)]))
        end = len(word) + int(0.05 * RATE)           # the engine's boundary, after the blip
        sentence = cuts.Sentence((12, 0), samples, RATE, [(0, end), (end, len(samples))] + [(0, 1)] * 2)
        start, cut_end = sentence.span(0)
        self.assertEqual(start, 0)
        self.assertLess(cut_end, len(word) + int(0.031 * RATE))

    def test_a_recording_fades_out_and_keeps_a_short_closure(self):
        closure = silence(0.08)
        samples = sixteen_bit(np.concatenate([closure, voiced(0.3, db=-6), silence(0.1)]))
        clip = cuts.shaped(samples, RATE)
        self.assertAlmostEqual(len(clip), int(cuts.CLOSURE_KEPT_S * RATE) + int(0.3 * RATE), delta=3)
        loudest, last = loudest_20ms_db(clip / 32768)
        self.assertLess(last, loudest - 6)
        self.assertEqual(int(clip[0]), 0)
        self.assertEqual(len(cuts.shaped(np.zeros(100, dtype=np.int16), RATE)), 0)


def cut(first_hz, last_hz, fall=0.0, seconds=0.3):
    """A candidate with the pitch at its edges (and a contour falling by FALL)."""
    middle = last_hz * 2 ** (fall / 12)
    return cuts.Cut((0, 0), np.zeros(int(seconds * RATE), dtype=np.int16), RATE,
                    (first_hz, last_hz), (first_hz, middle, last_hz))


def brute_force(options, day, free, fixed):
    problem = cuts.Choice(options, day=day)
    best = None
    for picked in itertools.product(*[range(len(options[nn])) for nn in free]):
        choice = dict(fixed)
        choice.update(zip(free, picked))
        cost = problem.total(choice)
        if best is None or cost < best[0] - 1e-9:
            best = (cost, choice)
    return best


class ChoiceTest(unittest.TestCase):
    def setUp(self):
        # Every file a candidate at 100 Hz; 21:21 (20 01 81 20 31 91) with
        # three candidates each, the one nearest the voice's middle never the
        # one that joins best.
        self.options = {nn: [cut(100, 100)] for nn in grammar.FILES}
        self.options.update({
            "20": [cut(100, 100), cut(120, 140), cut(90, 130)],
            "01": [cut(100, 100), cut(140, 120), cut(130, 150)],
            "81": [cut(100, 100), cut(120, 115), cut(150, 140)],
            "31": [cut(100, 100), cut(115, 110), cut(140, 160)],
            "91": [cut(110, 80, fall=6), cut(100, 95, fall=1), cut(105, 100, fall=8)],
        })
        self.day = [(21, 21)]

    def test_the_joint_choice_is_the_best_of_all(self):
        choice = cuts.choose(self.options, day=self.day)
        self.assertEqual(choice["91"], 2)              # the minute word falls most
        free = ["20", "01", "81", "31"]
        fixed = {nn: 0 for nn in grammar.FILES}
        fixed["91"] = 2
        cost, best = brute_force(self.options, self.day, free, fixed)
        problem = cuts.Choice(self.options, day=self.day)
        self.assertAlmostEqual(problem.total(choice), cost)
        self.assertEqual({nn: choice[nn] for nn in free}, {nn: best[nn] for nn in free})
        self.assertEqual(cuts.choose(self.options, day=self.day), choice)

    def test_an_inner_word_that_falls_costs(self):
        self.options["01"] = [cut(100, 100, fall=6), cut(100, 100)]
        self.assertEqual(cuts.choose(self.options, day=self.day)["01"], 1)

    def test_a_cut_far_from_the_usual_length_costs(self):
        self.options["81"] = [cut(100, 100, seconds=0.6), cut(100, 100, seconds=0.3)]
        usual = {nn: 0.3 * RATE for nn in grammar.FILES}
        self.assertEqual(cuts.choose(self.options, usual, day=self.day)["81"], 1)

    def test_the_candidates_of_a_file(self):
        found = grammar.occurrences()
        for nn in grammar.FILES:
            places = cuts.candidates(nn, found)
            self.assertEqual(len(places), cuts.CANDIDATES, nn)
            self.assertEqual(len(set(places)), len(places), nn)
            for h, m, place in places:
                self.assertEqual(grammar.announcement(h, m)[place], nn)


if __name__ == "__main__":
    unittest.main()
