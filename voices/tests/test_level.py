"""The gains that bring a pack to one loudness."""

import unittest

from voices import grammar, level, pack


class PlanTest(unittest.TestCase):
    def levels(self, changes=()):
        found = {nn: (-10.0, -22.0) for nn in grammar.FILES}   # (peak, voiced RMS)
        found.update(changes)
        return found

    def test_every_voice_to_one_level(self):
        gains, target, loudest = level.plan(self.levels({"05": (-4.0, -16.0)}))
        self.assertEqual(target, pack.LEVEL_TARGET)
        self.assertAlmostEqual(gains["00"], 2.0)
        self.assertAlmostEqual(gains["05"], -4.0)
        self.assertAlmostEqual(loudest, -8.0)

    def test_the_pack_lower_where_a_peak_would_pass_the_limit(self):
        gains, target, loudest = level.plan(self.levels({"13": (-3.0, -22.0)}))  # crest 19 dB
        self.assertAlmostEqual(target, pack.LEVEL_PEAK_MAX - 19)
        self.assertAlmostEqual(loudest, pack.LEVEL_PEAK_MAX)

    def test_the_minute_words_lower(self):
        gains, target, _ = level.plan(self.levels(), lower_last_db=2.5)
        self.assertAlmostEqual(gains["91"] - gains["20"], -2.5)
        # A loud minute word limits the pack less, being lowered.
        _, limited, _ = level.plan(self.levels({"90": (-1.0, -24.0)}), lower_last_db=2.5)
        self.assertAlmostEqual(limited, pack.LEVEL_PEAK_MAX - 23 + 2.5)

    def test_a_recording_without_voice(self):
        with self.assertRaises(level.LevelError):
            level.plan(self.levels({"06": (-10.0, None)}))


if __name__ == "__main__":
    unittest.main()
