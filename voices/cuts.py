"""Cuts the recordings of a pack out of whole announcements and chooses,
of the candidates of every recording, the cuts that join best.

A word said alone is said as a whole sentence: long, with a fall at its end.
The clock plays its recordings one after the other as one sentence, so each
recording is cut out of announcements in which it plays the part it plays
when the clock speaks: the numbers and the hour word from inside the
sentence, the minute word from its end.

A cut ends at the dip in level nearest the engine's word boundary (the
quiet before the next word: a stop's closure, the ebb between two vowels)
and fades out over its last FADE_OUT_S; a short voiced burst beyond a deep
dip at either edge, a piece of the neighbouring word that the engine's
times put inside this one, is left out.

Each recording has CANDIDATES cuts, from announcements with other words
around it. The minute word takes the cut that falls most at its end, as the
sentence does. All other cuts are chosen together (Choice): the choice with
the smallest pitch jumps over the joins of a day, each join counted as
often as the clock plays it, the worst join of each announcement counted
again beyond SEAMS; a cut that falls at its end inside the sentence, or is
far from the word's usual length, costs too."""

import math
import multiprocessing

import numpy as np

from voices import analysis, grammar

CANDIDATES = 6      # announcements each recording is cut out of, to choose from
TAIL_SEARCH_S = 0.030   # how far a word's end may move to a dip in level,
DIP_DB = 6.0            # one at least this far below the boundary's level
FADE_OUT_S = 0.030
FADE_IN_S = 0.005
CLOSURE_KEPT_S = 0.040  # of the silence before a word's first sound (a stop's closure)
SILENCE = 0.005 * 32768     # 16-bit samples below this at either end are silence
NO_PITCH_JUMP = 12.0        # semitones counted for a join to a cut without a pitch
INNER_FALL_ALLOWED = 1.0    # semitones an inner word may fall at its end
LENGTH_WEIGHT = 40        # semitones of jump a cut 100 % off the usual length costs
# A join whose pitch jumps further than a seam's semitones is heard as a
# seam: each semitone beyond, at the worst join of an announcement, costs
# the seam's weight more than the jump itself.
SEAMS = ((3.0, 30.0), (5.0, 30.0))
PARALLEL = 4        # processes measuring the candidates' pitch


def candidates(nn, found):
    """CANDIDATES places (h, m, place) of NN, each with other words around
    it: the places are grouped by the words just before and after, and
    CANDIDATES groups taken spread evenly over them, of each the place in
    the middle of the day. Where there are fewer groups, each gives more
    places, spread over the day."""
    groups = {}
    for h, m, place in found[nn]:
        pieces = grammar.announcement(h, m)
        around = (pieces[place - 1] if place else "", tuple(pieces[place + 1:place + 2]))
        groups.setdefault(around, []).append((h, m, place))
    ordered = list(groups.values())
    if len(ordered) >= CANDIDATES:
        picked = [ordered[(2 * i + 1) * len(ordered) // (2 * CANDIDATES)] for i in range(CANDIDATES)]
        return [group[len(group) // 2] for group in picked]
    places = []
    for g, group in enumerate(ordered):
        share = min(len(group), CANDIDATES // len(ordered) + (g < CANDIDATES % len(ordered)))
        places += [group[(2 * j + 1) * len(group) // (2 * share)] for j in range(share)]
    return places


def tail_end(levels, index, reach):
    """Where a word whose engine boundary is window INDEX of LEVELS should
    end: at the nearest dip at least DIP_DB below the boundary's level
    within REACH windows, earlier or later; later only where the level
    between does not rise above the boundary's (the word's own tail, not
    the next word's start). INDEX itself where there is none."""
    boundary_db = levels[index]
    best = None
    for i in range(max(1, index - reach), min(len(levels) - 1, index + reach + 1)):
        low = levels[i] <= levels[i - 1] and levels[i] <= levels[i + 1]
        if not low or levels[i] > boundary_db - DIP_DB:
            continue
        if i > index and levels[index:i + 1].max() > boundary_db:
            continue
        if best is None or abs(i - index) < abs(best - index):
            best = i
    return index if best is None else best


class Sentence:
    """An announcement as the engine spoke it, at the pack's rate: its
    samples, the engine's span of each word and its level envelope."""

    def __init__(self, time, samples, rate, spans):
        self.time = time
        self.samples = np.asarray(samples, dtype=np.int16)
        self.rate = rate
        self.spans = spans
        self.pieces = grammar.announcement(*time)
        self.levels = analysis.envelope(analysis.to_float(self.samples), rate)

    def span(self, place):
        """The word at PLACE as cut: its end moved to the nearest dip, then
        without a blip of a neighbouring word at either edge."""
        start, end = self.spans[place]
        hop = int(round(analysis.ENVELOPE_HOP_S * self.rate))
        half = int(round(analysis.ENVELOPE_S * self.rate)) // 2
        if len(self.levels) >= 3:
            index = min(len(self.levels) - 2, max(1, (end - half) // hop))
            reach = int(round(TAIL_SEARCH_S / analysis.ENVELOPE_HOP_S))
            end = min(len(self.samples), tail_end(self.levels, index, reach) * hop + half)
        if end - start < int(0.05 * self.rate):
            return start, end
        x = analysis.to_float(self.samples[start:end])
        end -= int(round(analysis.blip_at_end(x, self.rate) * self.rate))
        start += int(round(analysis.blip_at_start(x[:end - start], self.rate) * self.rate))
        return start, end

    def clip(self, place):
        """The recording the word at PLACE gives, with the silence just
        before it (up to CLOSURE_KEPT_S): the closure of a stop it starts
        with, which the engine may count to the word before."""
        start, end = self.span(place)
        earliest = max(0, start - int(CLOSURE_KEPT_S * self.rate))
        while start > earliest and abs(int(self.samples[start - 1])) <= SILENCE:
            start -= 1
        return shaped(self.samples[start:end], self.rate)


def sound_span(samples):
    """(first, end): from the first to after the last sample of SAMPLES
    (16-bit) louder than SILENCE; (0, 0) when there is none."""
    sound = np.nonzero(np.abs(np.asarray(samples, dtype=np.float64)) > SILENCE)[0]
    return (int(sound[0]), int(sound[-1]) + 1) if len(sound) else (0, 0)


def without_silence(samples):
    """SAMPLES without the silence at either end: a whole sentence as it is
    measured against the recordings."""
    first, end = sound_span(samples)
    return np.asarray(samples)[first:end]


def raised_cosine(length):
    """A fade in of LENGTH samples."""
    return 0.5 - 0.5 * np.cos(np.pi * (np.arange(length) + 0.5) / length)


def shaped(samples, rate):
    """A word's SAMPLES (16-bit) as its recording: without the silence at
    its end, and with at most CLOSURE_KEPT_S of it at its start (the
    closure of a stop the word starts with keeps that much of its length);
    faded in over that and FADE_IN_S of the sound, and faded out over the
    last FADE_OUT_S of the sound, so that no cut ends at full level."""
    first, end = sound_span(samples)
    start = max(0, first - int(CLOSURE_KEPT_S * rate))
    x = np.asarray(samples, dtype=np.float64)[start:end].copy()
    fade_in = min(first - start + int(FADE_IN_S * rate), len(x) // 2)
    fade_out = min(int(FADE_OUT_S * rate), len(x) // 2)
    if fade_in > 0:
        x[:fade_in] *= raised_cosine(fade_in)
    if fade_out > 0:
        x[len(x) - fade_out:] *= raised_cosine(fade_out)[::-1]
    return np.round(x).astype(np.int16)


def pitch_features(job):
    """(edges, contour) of one cut's samples and rate: what the choice
    needs of its pitch (analysis.edge_pitch, analysis.contour_of_pitch)."""
    samples, rate = job
    _, pitch = analysis.pitch_of(analysis.to_float(samples), rate)
    return analysis.edge_pitch(pitch), analysis.contour_of_pitch(pitch)


class Cut:
    """One candidate cut of a recording: the announcement it is cut from,
    its samples, and the pitch at its edges (start, end Hz) and over it
    (start, middle, end Hz), either None where it has none."""

    def __init__(self, time, samples, rate, edges, contour):
        self.time = time
        self.samples = samples
        self.rate = rate
        self.edges = edges
        self.contour = contour

    def fall(self):
        """Semitones the cut falls at its end (from its start or middle)."""
        if self.contour is None:
            return 0.0
        start, middle, end = self.contour
        return analysis.semitones(max(start, middle), end)


def cut_all(sentences, places):
    """{nn: [Cut]} for PLACES {nn: [(h, m, place)]} of SENTENCES {(h, m):
    Sentence}, their pitch measured by PARALLEL processes (each cut alone,
    so the result is the same however they are shared out)."""
    jobs = [(nn, h, m, sentences[(h, m)].clip(place))
            for nn in sorted(places) for h, m, place in places[nn]]
    rate = next(iter(sentences.values())).rate
    with multiprocessing.get_context("fork").Pool(PARALLEL) as pool:
        features = pool.map(pitch_features, [(clip, rate) for _, _, _, clip in jobs], chunksize=8)
    options = {}
    for (nn, h, m, clip), (edges, contour) in zip(jobs, features):
        options.setdefault(nn, []).append(Cut((h, m), clip, rate, edges, contour))
    return options


def jump(before, after):
    """The pitch jump in semitones from the end of cut BEFORE to the start
    of cut AFTER."""
    if before.edges is None or after.edges is None:
        return NO_PITCH_JUMP
    return abs(analysis.semitones(after.edges[0], before.edges[1]))


def phrase_end_score(cut, voice_hz):
    """How well a cut ends the sentence: the more it falls at its end, the
    better, and the nearer it starts to the voice's middle pitch."""
    if cut.contour is None:
        return -1000.0
    distance = abs(analysis.semitones(cut.contour[0], voice_hz)) if voice_hz else 0.0
    return cut.fall() - 0.5 * distance


def own_cost(nn, cut, usual):
    """What CUT costs each time it is played, whatever it joins: an inner
    word's fall at its end beyond INNER_FALL_ALLOWED (the sentence goes on),
    and a length off USUAL, the word's length in the sentences spoken (in
    samples), which would make the announcements it is played in longer or
    shorter than the engine says them."""
    off = abs(math.log(len(cut.samples) / usual)) if len(cut.samples) and usual else 0.0
    fall = 0.0 if grammar.is_phrase_end(nn) else max(0.0, cut.fall() - INNER_FALL_ALLOWED)
    return fall + LENGTH_WEIGHT * off


def usual_lengths(sentences):
    """{nn: the median length in samples of the recording each place of the
    word in SENTENCES {(h, m): Sentence} would give}."""
    lengths = {}
    for time in sorted(sentences):
        sentence = sentences[time]
        for place, nn in enumerate(sentence.pieces):
            lengths.setdefault(nn, []).append(len(sentence.clip(place)))
    return {nn: float(np.median(found)) for nn, found in lengths.items()}


def voice_middle(cuts):
    """The median of the middle pitch of every inner cut."""
    middles = sorted(c.contour[1] for nn, options in cuts.items() if not grammar.is_phrase_end(nn)
                     for c in options if c.contour)
    return middles[len(middles) // 2] if middles else 0.0


class Choice:
    """The joint choice over the cuts of every recording, a choice being
    one candidate index per file (in the order of grammar.FILES). Its cost
    over a day's announcements: the pitch jump of every join, the seams of
    the worst join of each (SEAMS), and own_cost of each cut every time it
    is played."""

    def __init__(self, cuts, usual=None, day=None):
        self.cuts = cuts
        self.files = list(grammar.FILES)
        number = {nn: i for i, nn in enumerate(self.files)}
        usual = usual or {nn: float(np.median([len(c.samples) for c in options]))
                          for nn, options in cuts.items()}
        announcements = [grammar.announcement(h, m) for h, m in (day or grammar.day())]
        self.pairs = sorted({pair for pieces in announcements for pair in zip(pieces, pieces[1:])})
        index = {pair: i for i, pair in enumerate(self.pairs)}
        width = max(len(pieces) for pieces in announcements) - 1
        # The joins of each announcement, as pair numbers; the number after
        # the last pair is a join of no jump that fills the shorter ones.
        self.joins = np.full((len(announcements), width), len(self.pairs))
        for row, pieces in enumerate(announcements):
            for col, pair in enumerate(zip(pieces, pieces[1:])):
                self.joins[row, col] = index[pair]
        size = max(len(options) for options in cuts.values())
        self.jumps = np.zeros((len(self.pairs), size, size))
        for p, (a, b) in enumerate(self.pairs):
            for i, x in enumerate(cuts[a]):
                for k, y in enumerate(cuts[b]):
                    self.jumps[p, i, k] = jump(x, y)
        self.first = np.array([number[a] for a, _ in self.pairs])
        self.second = np.array([number[b] for _, b in self.pairs])
        plays = dict.fromkeys(self.files, 0)
        for pieces in announcements:
            for nn in pieces:
                plays[nn] += 1
        self.own = np.zeros((len(self.files), size))
        for f, nn in enumerate(self.files):
            self.own[f, :len(cuts[nn])] = [plays[nn] * own_cost(nn, c, usual.get(nn)) for c in cuts[nn]]

    def vector(self, choice):
        return np.array([choice[nn] for nn in self.files])

    def _join_jumps(self, picked):
        """The jump of every join of the day with PICKED (a candidate index
        per file), one row per announcement."""
        per_pair = self.jumps[np.arange(len(self.pairs)), picked[self.first], picked[self.second]]
        return np.append(per_pair, 0.0)[self.joins]

    def _total(self, picked):
        jumps = self._join_jumps(picked)
        worst = jumps.max(axis=1)
        seams = sum(weight * np.maximum(0.0, worst - semitones).sum() for semitones, weight in SEAMS)
        return float(jumps.sum() + seams + self.own[np.arange(len(self.files)), picked].sum())

    def total(self, choice):
        return self._total(self.vector(choice))

    def descend(self, choice, free):
        """CHOICE improved one recording of FREE at a time until no change
        of one improves it."""
        picked = self.vector(choice)
        cost = self._total(picked)
        changed = True
        while changed:
            changed = False
            for nn in free:
                f = self.files.index(nn)
                for i in range(len(self.cuts[nn])):
                    if i == picked[f]:
                        continue
                    trial = picked.copy()
                    trial[f] = i
                    trial_cost = self._total(trial)
                    if trial_cost < cost - 1e-9:
                        picked, cost, changed = trial, trial_cost, True
        return {nn: int(i) for nn, i in zip(self.files, picked)}


def choose(cuts, usual=None, day=None):
    """{nn: index into cuts[nn]}: the minute words' by their final fall, the
    others together by Choice, improved from CANDIDATES starts. The same
    cuts give the same choice."""
    voice_hz = voice_middle(cuts)
    fixed = {}
    for nn in grammar.MINUTE_WORDS:
        scores = [phrase_end_score(c, voice_hz) for c in cuts[nn]]
        fixed[nn] = scores.index(max(scores))
    free = [nn for nn in grammar.FILES if nn not in fixed]
    problem = Choice(cuts, usual, day)
    best, best_cost = None, None
    for k in range(CANDIDATES):
        start = dict(fixed)
        start.update({nn: min(k, len(cuts[nn]) - 1) for nn in free})
        result = problem.descend(start, free)
        cost = problem.total(result)
        if best is None or cost < best_cost - 1e-9:
            best, best_cost = result, cost
    return best


def sentence_levels(sentence):
    """The voiced level of each word of SENTENCE, dBFS (None: not voiced)."""
    return analysis.span_loudness(analysis.to_float(sentence.samples), sentence.rate, sentence.spans)


def last_word_drop(sentences):
    """How many dB lower the engine says the last word of SENTENCES (the
    median over them) than the words before it; 0.0 where it does not say
    it lower. Measured by PARALLEL processes."""
    with multiprocessing.get_context("fork").Pool(PARALLEL) as pool:
        found = pool.map(sentence_levels, list(sentences), chunksize=8)
    drops = []
    for levels in found:
        if len(levels) < 2 or any(db is None for db in levels):
            continue
        inner = 10 * math.log10(np.mean([10 ** (db / 10) for db in levels[:-1]]))
        drops.append(inner - levels[-1])
    return max(0.0, float(np.median(drops))) if drops else 0.0

