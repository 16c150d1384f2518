"""Brings the recordings of a pack to the lengths at which the engine says
its words inside whole sentences.

An engine says the same word at different lengths from one sentence to the
next, and a cut chosen for its pitch may come from a sentence that said it
short or long: joined, an announcement then lasts longer or shorter than
the same sentence spoken at once. Each recording is made longer or shorter
by a factor of its own, the same for every announcement it is played in:
the factors that bring the day's announcements as played (the recordings
and the pause after each but the last) nearest the engine's whole
sentences, least squares over the relative error of the 1440, each factor
within STRETCH_MAX of 1 so that the voice keeps its pace. sox's tempo
changes the length and keeps the pitch; it is deterministic. It changes
only the part between the pitch edges of the word (analysis.edge_pitch,
what its joins are judged and chosen by): tempo blurs the last stretch of
a word, where the pitch falls or rises into the next, by up to a semitone."""

import multiprocessing
import subprocess

import numpy as np

from voices import analysis, cuts, engines, grammar, pack

STRETCH_MAX = 0.10   # a recording is made at most this much longer or shorter
SWEEPS = 1000        # of the fit, at most; it stops when no factor moves
SETTLED = 1e-9
EDGE_MARGIN_S = 0.010   # kept as it is beyond the frames of a pitch edge
SPLICE_S = 0.005        # the cross-fade where the changed part meets the kept
PARALLEL = 4            # processes changing and measuring the candidates


def played_matrix(announcements, seconds):
    """One row per announcement of ANNOUNCEMENTS (lists of files), one
    column per file of grammar.FILES: the seconds of that file it plays
    (SECONDS {nn: length})."""
    column = {nn: i for i, nn in enumerate(grammar.FILES)}
    rows = np.zeros((len(announcements), len(column)))
    for row, pieces in enumerate(announcements):
        for nn in pieces:
            rows[row, column[nn]] += seconds[nn]
    return rows


def fit(announcements, whole_seconds, seconds, pause_s, reach):
    """{nn: factor}: the length factors of the recordings (SECONDS {nn:
    length}) that bring ANNOUNCEMENTS, played with PAUSE_S between the
    pieces, nearest WHOLE_SECONDS (the same announcements spoken at once):
    least squares of the relative error, each factor within REACH {nn:
    (lowest, highest)}, by coordinate descent (the problem is convex, so it
    settles on the one best answer whatever the order)."""
    pauses = np.array([pause_s * (len(pieces) - 1) for pieces in announcements])
    target = np.asarray(whole_seconds, dtype=np.float64) - pauses
    weighted = played_matrix(announcements, seconds) / target[:, None]
    low = np.array([reach[nn][0] for nn in grammar.FILES])
    high = np.array([reach[nn][1] for nn in grammar.FILES])
    factors = np.ones(weighted.shape[1])
    residual = 1.0 - weighted @ factors
    for _ in range(SWEEPS):
        moved = 0.0
        for j in range(len(factors)):
            column = weighted[:, j]
            norm = column @ column
            if norm == 0:
                continue
            best = factors[j] + (column @ residual) / norm
            best = min(high[j], max(low[j], best))
            residual -= column * (best - factors[j])
            moved = max(moved, abs(best - factors[j]))
            factors[j] = best
        if moved < SETTLED:
            break
    return {nn: float(f) for nn, f in zip(grammar.FILES, factors)}


def tempo(samples, rate, factor):
    """SAMPLES (16-bit) FACTOR times as long at the same pitch, by sox's
    tempo for speech, without dither."""
    raw = ["-t", "raw", "-r", str(rate), "-e", "signed", "-b", "16", "-c", "1", "-L"]
    command = [pack.sox(), "-D"] + raw + ["-"] + raw + ["-", "tempo", "-s", "%.6f" % (1 / factor)]
    done = subprocess.run(command, input=np.asarray(samples, dtype="<i2").tobytes(),
                          capture_output=True, check=True)
    return np.frombuffer(done.stdout, dtype="<i2").astype(np.float64)


def edges_kept(samples, rate):
    """(head, tail): SAMPLES[:head] and SAMPLES[tail:] hold the frames of
    the word's pitch edges and EDGE_MARGIN_S more; (0, len) without a pitch."""
    _, pitch = analysis.pitch_of(analysis.to_float(samples), rate)
    runs = analysis.steady_runs(pitch)
    if not runs:
        return 0, len(samples)
    first = [i for i in range(*runs[0]) if pitch[i] > 0][:analysis.EDGE_FRAMES]
    last = [i for i in range(*runs[-1]) if pitch[i] > 0][-analysis.EDGE_FRAMES:]
    hop, size = int(round(analysis.HOP_S * rate)), int(round(analysis.FRAME_S * rate))
    margin = int(round(EDGE_MARGIN_S * rate))
    return first[-1] * hop + size + margin, max(0, last[0] * hop - margin)


def reach(samples, rate):
    """(lowest, highest) factor the length of SAMPLES (16-bit) may take:
    within STRETCH_MAX of 1, and the part between its pitch edges changed by
    no more than a factor of two; (1, 1) where that part is too short to
    change."""
    head, tail = edges_kept(samples, rate)
    middle, kept = tail - head, len(samples) - (tail - head)
    if middle < 4 * int(round(SPLICE_S * rate)):
        return 1.0, 1.0
    return (max(1 - STRETCH_MAX, (kept + middle / 2) / len(samples)),
            min(1 + STRETCH_MAX, (kept + 2 * middle) / len(samples)))


def stretched(samples, rate, factor):
    """SAMPLES (16-bit) FACTOR times as long at the same pitch (FACTOR
    within reach): the part between its pitch edges changed by tempo,
    cross-faded into the edges over SPLICE_S. The same samples where FACTOR
    is 1."""
    x = np.asarray(samples, dtype=np.int16)
    if abs(factor - 1.0) < 1e-6 or not len(x):
        return x
    head, tail = edges_kept(x, rate)
    splice = int(round(SPLICE_S * rate))
    wanted = int(round(len(x) * factor)) - (len(x) - (tail - head))
    changed = tempo(x[head:tail], rate, wanted / (tail - head))
    fade = np.arange(splice) / splice
    kept = x.astype(np.float64)
    changed[:splice] = kept[head:head + splice] * (1 - fade) + changed[:splice] * fade
    changed[-splice:] = changed[-splice:] * (1 - fade) + kept[tail - splice:tail] * fade
    joined = np.concatenate([kept[:head], changed, kept[tail:]])
    return np.round(joined).clip(-32768, 32767).astype(np.int16)


def whole_day(words):
    """(announcements, seconds): every announcement of the day as lists of
    files, and how long the engine of WORDS (a WordList) says each spoken
    at once, without the silence at either end, as the measurements trim it."""
    announcements = [grammar.announcement(h, m) for h, m in grammar.day()]
    texts = [words.sentence(pieces) for pieces in announcements]
    spoken = engines.speak_all(words.engine, words.voice, words.rate, texts)
    return announcements, [len(cuts.without_silence(samples)) / rate for samples, rate, _ in spoken]


def chosen_factors(options, choice, day, pause_s):
    """fit for the cuts CHOICE {nn: index} of OPTIONS {nn: [cuts.Cut]}."""
    picked = {nn: options[nn][i] for nn, i in choice.items()}
    return fit(day[0], day[1], {nn: len(c.samples) / c.rate for nn, c in picked.items()}, pause_s,
               {nn: reach(c.samples, c.rate) for nn, c in picked.items()})


def stretched_cut(job):
    """The cut of JOB (cuts.Cut, factor) at the factor (within its reach),
    its pitch measured again."""
    cut, factor = job
    low, high = reach(cut.samples, cut.rate)
    samples = stretched(cut.samples, cut.rate, min(high, max(low, factor)))
    return cuts.Cut(cut.time, samples, cut.rate, *cuts.pitch_features((samples, cut.rate)))


def stretch_all(options, factors):
    """OPTIONS {nn: [cuts.Cut]}, every cut of NN at FACTORS[nn], by PARALLEL
    processes (each cut alone: the same whatever they are shared out)."""
    jobs = [(nn, cut) for nn in sorted(options) for cut in options[nn]]
    with multiprocessing.get_context("fork").Pool(PARALLEL) as pool:
        done = pool.map(stretched_cut, [(cut, factors[nn]) for nn, cut in jobs], chunksize=8)
    result = {}
    for (nn, _), cut in zip(jobs, done):
        result.setdefault(nn, []).append(cut)
    return result


def choose_at_length(options, usual, day, pause_s):
    """({nn: cuts.Cut}, {nn: factor}): the recordings of a pack, chosen by
    cuts.choose and brought to length. The choice by pitch comes first;
    the factors fitted to it change its cuts a little, and so the choice
    is made again from every candidate at its word's factor, and the
    factors fitted again to the cuts it takes."""
    factors = chosen_factors(options, cuts.choose(options, usual), day, pause_s)
    at_length = stretch_all(options, factors)
    choice = cuts.choose(at_length, {nn: length * factors[nn] for nn, length in usual.items()})
    factors = chosen_factors(options, choice, day, pause_s)
    chosen = stretch_all({nn: [options[nn][i]] for nn, i in choice.items()}, factors)
    return {nn: found[0] for nn, found in chosen.items()}, factors
