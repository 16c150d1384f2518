"""The measurements' own parts, on made-up recordings."""

import os
import tempfile
import unittest

from voices import grammar, measure, pack


class Recorded:
    """A stand-in for a pack's recording: only the pitch at its edges."""

    def __init__(self, first, last):
        self.edges = (first, last)


class MeasureTest(unittest.TestCase):
    def test_the_times_play_every_file(self):
        heard = {nn for h, m in measure.TIMES for nn in grammar.announcement(h, m)}
        self.assertEqual(heard, set(grammar.FILES))

    def test_the_joins_of_a_day(self):
        clips = {nn: Recorded(100, 100) for nn in grammar.FILES}
        self.assertEqual(measure.day_figures(clips), (0.0, 0.0, 0.0))
        # The minute word 90 four semitones up: every announcement of a
        # minute 0, 5 to 20, ... has a join over 3 st.
        clips["90"] = Recorded(100 * 2 ** (4 / 12), 100)
        median, over_3, over_5 = measure.day_figures(clips)
        ends_in_90 = sum(grammar.announcement(h, m)[-1] == "90" for h, m in grammar.day())
        self.assertAlmostEqual(over_3, 100 * ends_in_90 / 1440)
        self.assertEqual(over_5, 0.0)
        self.assertEqual(measure.edge_jump((100, 200), (100, 100)), 12.0)
        self.assertIsNone(measure.edge_jump(None, (100, 100)))

    def test_the_delay_and_the_word_list_of_a_pack(self):
        self.assertGreater(pack.example_delay(), 0)
        with tempfile.TemporaryDirectory() as work:
            ini = os.path.join(work, "Zandelorix.ini")
            with open(ini, "w") as f:
                f.write("# [DelayTime] 99\n[DelayTime] = 35\n")
            self.assertEqual(pack.example_delay(ini), 35)
            with open(os.path.join(work, pack.README), "w") as f:
                f.write("Language: Russian\nMade from ru-espeak.words by espeak-ng (voice ru).\n")
            self.assertEqual(measure.made_from(work), os.path.join(measure.HERE, "ru-espeak.words"))


class PackTest(unittest.TestCase):
    def test_what_a_pack_holds(self):
        for name, expected in [("README", True), ("words", True), ("05.wav", True), ("05.ogg", False),
                               ("33.wav", False), ("5.wav", False), ("05.wav.new", False)]:
            self.assertEqual(pack.is_pack_entry(name), expected, name)
        self.assertTrue(pack.is_pack_entry("05.ogg", "ogg"))


if __name__ == "__main__":
    unittest.main()
