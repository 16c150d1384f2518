"""Measures how a voice pack joins into sentences, against the same
sentences spoken whole by the engine that made the pack, and judges the
figures by the goals the packs are made for.

    python3 -m voices.measure [--delay MS] [--words FILE] [--times]
                              [--check [--except GOALS]] PACK_DIR...

For each pack (its word list is the one its README says it was made from,
in this folder, or --words FILE) it prints:

- length: of TIMES (22 announcements that play all 32 files) as played,
  the recordings plus DelayTime after each, against the sentence spoken
  whole and trimmed alike; the lowest and the highest ratio;
- pitch jumps at the joins of a whole day (1440 announcements, 5364 joins),
  from the pitch at the end of one recording to the start of the next
  (the median of EDGE_FRAMES frames each): the median, and the share of the
  announcements with a join over 3 and over 5 semitones; for TIMES, the
  median jump as played and in the whole sentence at the same boundaries;
- the recordings whose last 20 ms lie within 6 dB of their loudest 20 ms
  (cut while loud), and those with a blip of a neighbouring word;
- the unvoiced gap at the joins of TIMES: from the last frame with a pitch
  of one word to the first of the next, as played and in the whole
  sentence (medians), and how much the joins add (median of the differences);
- how much lower the minute word is than the words before it, as played
  and in the whole sentence (medians over TIMES).

DelayTime is the example configuration's (examples/Zandelorix.ini) unless
--delay gives it. --times prints the figures of each of TIMES too. --check
exits with status 1 when a figure misses its goal, but for the goals named
by --except (of length, jumps, loud-ends, blips, gaps).
Environment: FESTIVAL, ESPEAK, SOX name the programs."""

import os
import re
import sys

import numpy as np

from voices import analysis, cuts, engines, grammar, pack, wordlist

HERE = os.path.dirname(os.path.abspath(__file__))

# Announcements that play every one of the 32 files, all word forms and the
# two-piece numbers of the hour and of the minute.
TIMES = [(23, 45), (21, 21), (1, 1), (12, 0), (0, 0), (2, 32), (22, 52), (4, 16),
         (6, 17), (7, 18), (8, 19), (9, 15), (10, 36), (11, 47), (13, 58), (14, 29),
         (15, 13), (16, 14), (17, 11), (18, 10), (19, 3), (20, 24)]

LOUD_END_S = 0.020    # the end of a recording judged for being cut while loud,
LOUD_END_DB = 6.0     # within this of its loudest

# The goals: (figure, test, what it says).
LENGTH_RANGE = (0.97, 1.05)
FESTIVAL_MEDIAN_JUMP = 2.0
FESTIVAL_OVER_5 = 15.0
ESPEAK_OVER_3 = 5.0
LOUD_ENDS_MAX = 4
ADDED_GAP_MAX_MS = 30.0


def readme_line(folder, pattern):
    with open(os.path.join(folder, pack.README), encoding="utf-8") as f:
        for line in f:
            found = re.match(pattern, line)
            if found:
                return found.group(1)
    raise ValueError("%s/README has no line \"%s\"" % (folder, pattern))


def made_from(folder):
    """The word list the pack's README says it was made from."""
    return os.path.join(HERE, readme_line(folder, r"Made from (\S+\.words) "))


class Clip:
    """One recording of the pack: samples, pitch per frame, what is known
    of its edges."""

    def __init__(self, path):
        self.samples, self.rate = analysis.read(path)
        self.seconds = len(self.samples) / self.rate
        _, self.pitch = analysis.pitch_of(self.samples, self.rate)
        self.edges = analysis.edge_pitch(self.pitch)
        _, self.voiced_db = analysis.loudness(self.samples, self.rate)
        self.blips = [where for where, found in (
            ("start", analysis.blip_at_start(self.samples, self.rate)),
            ("end", analysis.blip_at_end(self.samples, self.rate))) if found]

    def end_db(self):
        """The level of the last LOUD_END_S against the loudest LOUD_END_S."""
        size = int(LOUD_END_S * self.rate)
        if len(self.samples) < size:
            return 0.0
        squares = np.concatenate(([0.0], np.cumsum(self.samples ** 2)))
        power = (squares[size:] - squares[:-size]) / size
        return 10 * np.log10((power[-1] + 1e-20) / (power.max() + 1e-20))


def edge_jump(before, after):
    """The pitch jump in semitones from pitches BEFORE (the end of one word)
    to AFTER (the start of the next), or None where either has none."""
    if before is None or after is None:
        return None
    return abs(analysis.semitones(after[0], before[1]))


def day_figures(clips):
    """(median jump, % announcements with a join over 3 st, over 5 st)."""
    jumps, worst = [], []
    for h, m in grammar.day():
        pieces = grammar.announcement(h, m)
        found = [edge_jump(clips[a].edges, clips[b].edges) for a, b in zip(pieces, pieces[1:])]
        found = [j for j in found if j is not None]
        jumps += found
        worst.append(max(found) if found else 0.0)
    worst = np.array(worst)
    return float(np.median(jumps)), 100 * float(np.mean(worst > 3)), 100 * float(np.mean(worst > 5))


def words_of(samples, rate, spans):
    """Per word of SPANS: (the times of its frames, their pitch, 0 where
    none; its voiced level)."""
    times, pitch = analysis.pitch_of(samples, rate)
    words = []
    for start, end in spans:
        inside = (times >= start / rate) & (times < end / rate)
        _, db = analysis.loudness(samples[start:end], rate)
        words.append((times[inside], pitch[inside], db))
    return words


def boundaries(words):
    """Per boundary between two words: (pitch jump st or None, unvoiced gap
    ms or None)."""
    found = []
    for (t1, p1, _), (t2, p2, _) in zip(words, words[1:]):
        if not p1.any() or not p2.any():
            found.append((None, None))
            continue
        gap = max(0.0, t2[p2 > 0][0] - t1[p1 > 0][-1] - analysis.HOP_S) * 1000
        found.append((edge_jump(analysis.edge_pitch(p1), analysis.edge_pitch(p2)), gap))
    return found


def last_word_db(words):
    """The minute word's voiced level against the mean of the others'."""
    levels = [db for _, _, db in words]
    if any(db is None for db in levels):
        return None
    inner = 10 * np.log10(np.mean([10 ** (db / 10) for db in levels[:-1]]))
    return levels[-1] - inner


def joined(clips, pieces, delay_ms):
    """The announcement as played: (samples, rate, spans of the pieces)."""
    rate = clips[pieces[0]].rate
    pause = np.zeros(int(round(delay_ms * rate / 1000)))
    parts, spans, at = [], [], 0
    for nn in pieces:
        samples = clips[nn].samples
        spans.append((at, at + len(samples)))
        parts += [samples, pause]
        at += len(samples) + len(pause)
    return np.concatenate(parts), rate, spans


class Figures:
    """What the measurement of one pack found."""

    def __init__(self, folder, words, delay_ms):
        self.folder, self.words, self.delay_ms = folder, words, delay_ms
        self.clips = {nn: Clip(pack.recording(folder, nn)) for nn in grammar.FILES}
        self.median_jump, self.over_3, self.over_5 = day_figures(self.clips)
        self.loud_ends = [nn for nn, clip in self.clips.items() if clip.end_db() > -LOUD_END_DB]
        self.blips = ["%s (%s)" % (nn, " and ".join(c.blips))
                      for nn, c in self.clips.items() if c.blips]
        self.times = [self.measure_time(t, spoken) for t, spoken in zip(TIMES, self.speak_whole())]

    def speak_whole(self):
        texts = [self.words.sentence(grammar.announcement(h, m)) for h, m in TIMES]
        return engines.speak_all(self.words.engine, self.words.voice, self.words.rate, texts)

    def measure_time(self, time, spoken):
        pieces = grammar.announcement(*time)
        samples, rate, spans = spoken
        whole = analysis.to_float(samples)
        whole_seconds = len(cuts.without_silence(samples)) / rate
        played = joined(self.clips, pieces, self.delay_ms)
        pauses = (len(pieces) - 1) * self.delay_ms / 1000  # the last is no part of the sentence
        played_seconds = sum(self.clips[nn].seconds for nn in pieces) + pauses
        played_words, whole_words = words_of(*played), words_of(whole, rate, spans)
        return {"time": time, "pieces": pieces, "length": played_seconds / whole_seconds,
                "played": boundaries(played_words), "whole": boundaries(whole_words),
                "last played": last_word_db(played_words), "last whole": last_word_db(whole_words)}

    def lengths(self):
        return [t["length"] for t in self.times]

    def boundary_values(self, which, index):
        return [b[index] for t in self.times for b in t[which] if b[index] is not None]

    def added_gaps(self):
        return [p[1] - w[1] for t in self.times for p, w in zip(t["played"], t["whole"])
                if p[1] is not None and w[1] is not None]

    def goals(self):
        """[(name, met, what the goal is)]."""
        low, high = min(self.lengths()), max(self.lengths())
        goals = [("length", LENGTH_RANGE[0] <= low and high <= LENGTH_RANGE[1],
                  "length joined/whole within %.2f-%.2f for every time" % LENGTH_RANGE)]
        if self.words.engine == "festival":
            goals += [("jumps", self.median_jump <= FESTIVAL_MEDIAN_JUMP,
                       "day median pitch jump at joins <= %.1f st" % FESTIVAL_MEDIAN_JUMP),
                      ("jumps", self.over_5 <= FESTIVAL_OVER_5,
                       "<= %.0f %% of announcements with a join over 5 st" % FESTIVAL_OVER_5)]
        else:
            goals.append(("jumps", self.over_3 <= ESPEAK_OVER_3,
                          "<= %.0f %% of announcements with a join over 3 st" % ESPEAK_OVER_3))
        goals += [("loud-ends", len(self.loud_ends) <= LOUD_ENDS_MAX,
                   "at most %d of 32 recordings end within %.0f dB of full level"
                   % (LOUD_ENDS_MAX, LOUD_END_DB)),
                  ("blips", not self.blips, "no blip of a neighbouring word"),
                  ("gaps", np.median(self.added_gaps()) <= ADDED_GAP_MAX_MS,
                   "joins add at most %.0f ms of unvoiced gap" % ADDED_GAP_MAX_MS)]
        return goals

    def report(self, with_times=False):
        made_by = "%s voice %s" % (self.words.engine, self.words.voice)
        played_jumps, whole_jumps = self.boundary_values("played", 0), self.boundary_values("whole", 0)
        played_gaps, whole_gaps = self.boundary_values("played", 1), self.boundary_values("whole", 1)
        lasts = [(t["last played"], t["last whole"]) for t in self.times
                 if t["last played"] is not None and t["last whole"] is not None]
        lines = [
            "%s (%s, %s), DelayTime %d ms:" % (os.path.basename(os.path.normpath(self.folder)),
                                               self.words.name, made_by, self.delay_ms),
            "  length joined/whole, %d times:       %.3f-%.3f" % (len(TIMES), min(self.lengths()),
                                                                  max(self.lengths())),
            "  pitch jump at joins, a day:          median %.2f st" % self.median_jump,
            "  announcements with a join > 3 st:    %.0f %%" % self.over_3,
            "  announcements with a join > 5 st:    %.0f %%" % self.over_5,
            "  pitch jump at joins, %d times:       median %.2f st (whole sentence %.2f st)"
            % (len(TIMES), np.median(played_jumps), np.median(whole_jumps)),
            "  recordings ending within %.0f dB of full level: %d of 32%s"
            % (LOUD_END_DB, len(self.loud_ends),
               " (%s)" % " ".join(self.loud_ends) if self.loud_ends else ""),
            "  blips of a neighbouring word:        %s" % (", ".join(self.blips) or "none"),
            "  unvoiced gap at joins:               %.0f ms joined, %.0f ms whole: joins add %.0f ms"
            % (np.median(played_gaps), np.median(whole_gaps), np.median(self.added_gaps())),
            "  minute word against the others:      %+.1f dB joined, %+.1f dB whole"
            % (np.median([p for p, _ in lasts]), np.median([w for _, w in lasts])),
        ]
        if with_times:
            lines += [self.time_line(t) for t in self.times]
        lines += ["  %s %s (%s)" % ("goal met:   " if met else "goal MISSED:", what, name)
                  for name, met, what in self.goals()]
        return "\n".join(lines)

    @staticmethod
    def time_line(t):
        def shown(values, form):
            return " ".join("-" if v is None else form % v for v in values)
        return "    %2d:%02d %-18s length %.2f  jumps %s / %s st  gaps %s / %s ms" % (
            t["time"][0], t["time"][1], " ".join(t["pieces"]), t["length"],
            shown([b[0] for b in t["played"]], "%.1f"), shown([b[0] for b in t["whole"]], "%.1f"),
            shown([b[1] for b in t["played"]], "%.0f"), shown([b[1] for b in t["whole"]], "%.0f"))


def main(argv):
    args, delay, words_path, check, with_times, excepted = argv[1:], None, None, False, False, []
    while args and args[0].startswith("-"):
        option = args.pop(0)
        if option in ("-h", "--help"):
            print(__doc__)
            return 0
        if option == "--check":
            check = True
        elif option == "--times":
            with_times = True
        elif option in ("--delay", "--words", "--except") and args:
            value = args.pop(0)
            if option == "--words":
                words_path = value
            elif option == "--except":
                excepted = value.split(",")
            elif value.isdigit():
                delay = int(value)
            else:
                print("measure: --delay takes milliseconds, not '%s'" % value, file=sys.stderr)
                return 2
        else:
            print("measure: unknown option '%s'\n%s" % (option, __doc__), file=sys.stderr)
            return 2
    if not args or (words_path and len(args) > 1):
        sys.stderr.write(__doc__)
        return 2
    missed = 0
    try:
        for folder in args:
            words = wordlist.read(words_path or made_from(folder))
            figures = Figures(folder, words, pack.example_delay() if delay is None else delay)
            print(figures.report(with_times))
            missed += sum(not met and name not in excepted for name, met, _ in figures.goals())
    except (OSError, ValueError, wordlist.WordListError, engines.Failure) as error:
        print("measure: %s" % error, file=sys.stderr)
        return 2
    return 1 if check and missed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
