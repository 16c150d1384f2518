"""Measures recordings of a voice pack: length, peak, the loudness of the
voiced part and the pitch track.

Words are too short for loudness gating over 400 ms blocks, so the loudness
of a recording is the RMS level of its voiced frames only: the 30 ms frames
(one every 5 ms) no more than 30 dB below the loudest frame that hold most
of their energy below 900 Hz, where the harmonics of the voice and the first
formant lie, as in the vowels and the voiced consonants. The hiss of "с",
"ш" or "f" lies above, so a word with a long "ш" is not judged quieter or
louder than one without, and the level of a short vowel is counted in full
however little of a pitch period it holds.

The pitch of the voiced frames is found by the YIN method on the same band.

Every file is read through sox, so any format sox reads can be measured.

    python3 -m voices.analysis level FILE...
        one line per file: the file, seconds, peak dBFS, voiced RMS dBFS
        ("none" when nothing is voiced)
    python3 -m voices.analysis pitch FILE
        one line per voiced frame with a pitch: seconds, Hz
    python3 -m voices.analysis contour FILE...
        per file: the pitch at the start, middle and end of its voiced part
        (median of a fifth each)
"""

import math
import os
import subprocess
import sys

# One thread: many of these run at once (one per pack checked), and numpy's
# linear algebra would start a thread per core in each.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import numpy as np  # noqa: E402


FRAME_S = 0.030    # analysis frame: a 15 ms window and the longest period
HOP_S = 0.005      # one frame every 5 ms
VOICED_RANGE_DB = 30.0   # a voiced frame is at most this far below the loudest
VOICE_BAND_HZ = 900.0    # and holds more than VOICED_SHARE of its energy below this
VOICED_SHARE = 0.5
MIN_HZ = 70.0      # the pitch range searched: a low man's voice to a child's
MAX_HZ = 400.0
YIN_THRESHOLD = 0.15     # the first dip below this is the period
PITCH_CLARITY = 0.5      # below this a voiced frame has no pitch to show
MIN_RUN = 4              # frames: a shorter stretch with a pitch is a click
NEIGHBOURS = 4           # frames either side (20 ms), and the jump in pitch
JUMP = 1.5               # no voice makes within them


def read(path):
    """The samples of PATH as floats in -1..1 (mono) and its rate."""
    sox = os.environ.get("SOX", "sox")
    rate = int(subprocess.run([sox, "--i", "-r", path], check=True,
                              capture_output=True, text=True).stdout.strip())
    raw = subprocess.run([sox, "-D", path, "-t", "f32", "-c", "1", "-"],
                         check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<f4").astype(np.float64), rate


def frames(samples, rate):
    """The analysis frames of SAMPLES, one row each (empty when too short)."""
    size = int(round(FRAME_S * rate))
    hop = int(round(HOP_S * rate))
    if len(samples) < size:
        return np.zeros((0, size))
    count = 1 + (len(samples) - size) // hop
    index = np.arange(size)[None, :] + hop * np.arange(count)[:, None]
    return samples[index]


def frames_pitch(rows, rate):
    """(Hz, clarity) of each row of ROWS, a frame each, by the cumulative
    mean normalised difference of the YIN method: the first lag whose
    difference dips below YIN_THRESHOLD (so that a period is not mistaken
    for its double), refined between samples; clarity is 1 minus that
    difference. A frame without sound has (0, 0)."""
    rows = np.atleast_2d(np.asarray(rows, dtype=np.float64))
    count, length = rows.shape
    tau_max = int(rate / MIN_HZ)
    tau_min = int(rate / MAX_HZ)
    window = length - tau_max
    hz, clarity = np.zeros(count), np.zeros(count)
    if window <= 0 or count == 0:
        return hz, clarity
    rows = rows - rows.mean(axis=1, keepdims=True)
    squares = np.concatenate((np.zeros((count, 1)), np.cumsum(rows ** 2, axis=1)), axis=1)
    lags = np.arange(tau_max + 1)
    energy_lag = squares[:, lags + window] - squares[:, lags]
    size = 1 << int(np.ceil(np.log2(length + window)))
    cross = np.fft.irfft(np.conj(np.fft.rfft(rows[:, :window], size)) * np.fft.rfft(rows, size),
                         size)[:, :tau_max + 1]
    diff = squares[:, window:window + 1] + energy_lag - 2 * cross
    diff[:, 0] = 0.0
    running = np.cumsum(diff[:, 1:], axis=1)
    cmnd = np.ones((count, tau_max + 1))
    cmnd[:, 1:] = diff[:, 1:] * np.arange(1, tau_max + 1) / np.maximum(running, 1e-20)
    for r in range(count):
        if squares[r, -1] <= 0.0:
            continue
        hz[r], clarity[r] = _period(cmnd[r], tau_min, tau_max, rate)
    return hz, clarity


def _period(cmnd, tau_min, tau_max, rate):
    """(Hz, clarity) from one frame's normalised difference."""
    search = cmnd[tau_min:tau_max]
    below = np.nonzero(search < YIN_THRESHOLD)[0]
    if len(below):
        i = int(below[0])
        while i + 1 < len(search) and search[i + 1] < search[i]:
            i += 1
    else:
        i = int(np.argmin(search))
    tau = tau_min + i
    lag = float(tau)
    if 0 < tau < tau_max:  # parabolic refinement of the dip
        a, b, c = cmnd[tau - 1], cmnd[tau], cmnd[tau + 1]
        denom = a - 2 * b + c
        if denom > 0:
            lag += 0.5 * (a - c) / denom
    return rate / lag, 1.0 - float(cmnd[tau])


def low_pass(samples, rate):
    """SAMPLES without what lies above VOICE_BAND_HZ (a smooth cut one
    octave wide), filtered over a power of two of samples for speed."""
    size = 1 << max(0, int(np.ceil(np.log2(max(1, len(samples))))))
    spectrum = np.fft.rfft(samples, size)
    hz = np.fft.rfftfreq(size, 1.0 / rate)
    gain = np.clip((2 * VOICE_BAND_HZ - hz) / VOICE_BAND_HZ, 0.0, 1.0)
    return np.fft.irfft(spectrum * gain, size)[:len(samples)]


def voiced_frames(samples, rate):
    """Per frame: (level in dB, whether it is voiced, its low band)."""
    rows = frames(samples, rate)
    if len(rows) == 0:
        return np.zeros(0), np.zeros(0, dtype=bool), rows
    low_rows = frames(low_pass(samples, rate), rate)
    power = np.mean(rows ** 2, axis=1)
    levels = 10 * np.log10(power + 1e-20)
    low_share = np.mean(low_rows ** 2, axis=1) / (power + 1e-20)
    voiced = (levels >= levels.max() - VOICED_RANGE_DB) & (low_share > VOICED_SHARE)
    return levels, voiced, low_rows


def pitch_of_frames(voiced, low_rows, rate):
    """The pitch of each voiced frame in Hz, 0 where there is none: where
    the period is unclear, in a stretch shorter than MIN_RUN frames (a
    click), or off by a jump no voice makes within NEIGHBOURS frames either
    side (a strong first formant taken for the period)."""
    pitch = np.zeros(len(voiced))
    which = np.nonzero(voiced)[0]
    hz, clarity = frames_pitch(low_rows[which], rate)
    clear = clarity >= PITCH_CLARITY
    pitch[which[clear]] = hz[clear]
    pitch = drop_short_runs(pitch)
    if not pitch.any():
        return pitch
    padded = np.concatenate((np.full(NEIGHBOURS, np.nan), np.where(pitch > 0, pitch, np.nan),
                             np.full(NEIGHBOURS, np.nan)))
    near = np.lib.stride_tricks.sliding_window_view(padded, 2 * NEIGHBOURS + 1)
    has = pitch > 0
    local = np.full(len(pitch), np.nan)
    local[has] = np.nanmedian(near[has], axis=1)
    steady = np.where(has & (local / JUMP < pitch) & (pitch < local * JUMP), pitch, 0.0)
    return drop_short_runs(steady)


def drop_short_runs(pitch):
    """PITCH without the stretches shorter than MIN_RUN frames."""
    out = pitch.copy()
    i = 0
    while i < len(pitch):
        j = i
        while j < len(pitch) and pitch[j] > 0:
            j += 1
        if j - i < MIN_RUN:
            out[i:j] = 0.0
        i = max(j, i + 1)
    return out


def loudness(samples, rate):
    """(peak dBFS, voiced RMS dBFS or None when nothing is voiced)."""
    peak = np.max(np.abs(samples)) if len(samples) else 0.0
    peak_db = 20 * np.log10(peak) if peak > 0 else -float("inf")
    levels, voiced, _ = voiced_frames(samples, rate)
    if not voiced.any():
        return peak_db, None
    return peak_db, float(10 * np.log10(np.mean(10 ** (levels[voiced] / 10))))


def span_loudness(samples, rate, spans):
    """The voiced RMS dBFS of each span (start, end) of SAMPLES, or None
    where nothing of it is voiced: loudness() of each, from one analysis
    of the whole, counting the frames that lie within the span."""
    size = int(round(FRAME_S * rate))
    hop = int(round(HOP_S * rate))
    if len(samples) < size:
        return [None] * len(spans)
    starts = hop * np.arange(1 + (len(samples) - size) // hop)

    def frame_power(x):
        squares = np.concatenate(([0.0], np.cumsum(np.asarray(x, dtype=np.float64) ** 2)))
        return (squares[starts + size] - squares[starts]) / size

    power = frame_power(samples)
    low_share = frame_power(low_pass(samples, rate)) / (power + 1e-20)
    levels = 10 * np.log10(power + 1e-20)
    rows = starts
    found = []
    for start, end in spans:
        first, last = -(-start // hop), (end - size) // hop + 1
        inside = slice(max(0, first), max(0, min(len(rows), last)))
        if inside.stop <= inside.start:
            found.append(None)
            continue
        voiced = ((levels[inside] >= levels[inside].max() - VOICED_RANGE_DB)
                  & (low_share[inside] > VOICED_SHARE))
        found.append(float(10 * np.log10(np.mean(power[inside][voiced]))) if voiced.any() else None)
    return found


def level(path):
    """(seconds, peak dBFS, voiced RMS dBFS or None when nothing is voiced)."""
    samples, rate = read(path)
    return (len(samples) / rate,) + loudness(samples, rate)


def to_float(samples16):
    """16-bit samples (any sequence) as floats in -1..1."""
    return np.asarray(samples16, dtype=np.float64) / 32768.0


def frame_times(count):
    """The centre of each analysis frame, in seconds."""
    return np.arange(count) * HOP_S + FRAME_S / 2


def pitch_of(samples, rate):
    """(frame centres in seconds, Hz per frame, 0 where none)."""
    _, voiced, low_rows = voiced_frames(samples, rate)
    pitch = pitch_of_frames(voiced, low_rows, rate)
    return frame_times(len(pitch)), pitch


def pitch_track_of(samples, rate):
    """[(seconds, Hz)] of the frames with a pitch."""
    times, pitch = pitch_of(samples, rate)
    return [(float(t), float(hz)) for t, hz in zip(times, pitch) if hz > 0]


def contour_of(samples, rate):
    """The median pitch of the first, middle and last fifth of the frames
    with a pitch, or None when there are fewer than five."""
    return contour_of_pitch(pitch_of(samples, rate)[1])


def contour_of_pitch(pitch):
    """contour_of from the pitch of each frame (0 where none)."""
    hz = np.asarray(pitch)[np.asarray(pitch) > 0]
    if len(hz) < 5:
        return None
    fifth = max(1, len(hz) // 5)
    middle = len(hz) // 2
    return (float(np.median(hz[:fifth])),
            float(np.median(hz[middle - fifth // 2: middle + fifth // 2 + 1])),
            float(np.median(hz[-fifth:])))


EDGE_FRAMES = 5   # frames with a pitch (25 ms) that give the pitch at an edge,
EDGE_RUN = 6      # of the first and last stretch of at least this many frames
                  # with a pitch: a shorter one at an edge is a consonant's buzz


def steady_runs(pitch):
    """[(first, end)] frames of each stretch of at least EDGE_RUN frames
    with a pitch in PITCH (Hz per frame, 0 where none), or where there is
    none, one from the first to the last frame with a pitch; [] when no
    frame has one."""
    pitch = np.asarray(pitch, dtype=np.float64)
    runs, start = [], None
    for i, hz in enumerate(np.append(pitch, 0.0)):
        if hz > 0 and start is None:
            start = i
        elif hz <= 0 and start is not None:
            if i - start >= EDGE_RUN:
                runs.append((start, i))
            start = None
    if not runs and (pitch > 0).any():
        runs = [(int(np.nonzero(pitch > 0)[0][0]), int(np.nonzero(pitch > 0)[0][-1]) + 1)]
    return runs


def edge_pitch(pitch):
    """(first, last): the median pitch of the first EDGE_FRAMES frames of
    the first steady stretch of PITCH (Hz per frame, 0 where none) and of
    the last EDGE_FRAMES frames of the last; None when there is none."""
    pitch = np.asarray(pitch, dtype=np.float64)
    runs = steady_runs(pitch)
    if not runs:
        return None
    first = pitch[runs[0][0]:runs[0][1]]
    last = pitch[runs[-1][0]:runs[-1][1]]
    first, last = first[first > 0], last[last > 0]
    return float(np.median(first[:EDGE_FRAMES])), float(np.median(last[-EDGE_FRAMES:]))


def semitones(a, b):
    """How far pitch A lies above pitch B."""
    return 12.0 * math.log2(a / b)


ENVELOPE_S = 0.010   # the window of the level envelope
ENVELOPE_HOP_S = 0.0025


def envelope(samples, rate):
    """The level of SAMPLES in dB, over ENVELOPE_S windows every
    ENVELOPE_HOP_S (the first at the start; empty when too short)."""
    size = int(round(ENVELOPE_S * rate))
    hop = int(round(ENVELOPE_HOP_S * rate))
    if len(samples) < size:
        return np.zeros(0)
    squares = np.concatenate(([0.0], np.cumsum(np.asarray(samples, dtype=np.float64) ** 2)))
    starts = np.arange(0, len(samples) - size + 1, hop)
    return 10 * np.log10((squares[starts + size] - squares[starts]) / size + 1e-20)


BLIP_SEARCH_S = 0.080   # the end (or start) of a recording searched for a blip:
BLIP_DIP_DB = 15.0      # a dip at least this far below the loudest window,
BLIP_RISE_DB = 8.0      # a rise after it at least this far above the dip,
BLIP_VOICED_SHARE = 0.8  # voiced (the release of a stop, т or к, is hiss),
BLIP_END_S = 0.025      # and no longer than this at the end: the next word's start.
# At the start, the end of the word before: no longer than this, and
# before a deeper dip (a short first vowel before a voiced stop, the о of
# одна before its д, dips less).
BLIP_START_S = 0.040
BLIP_START_DIP_DB = 30.0


def blip_at_end(samples, rate, longest=BLIP_END_S, dip_db=BLIP_DIP_DB):
    """The length in seconds of a blip at the end of SAMPLES: a short voiced
    burst after a deep dip near the end, the start of the next word left in
    the cut; 0.0 when there is none."""
    levels = envelope(samples, rate)
    window = int(round(BLIP_SEARCH_S / ENVELOPE_HOP_S))
    if len(levels) < window + 1:
        return 0.0
    tail = levels[-window:]
    dip = len(tail) - 1 - int(np.argmin(tail[::-1]))  # the latest window of the dip
    if tail[dip] > levels.max() - dip_db or tail[dip:].max() < tail[dip] + BLIP_RISE_DB:
        return 0.0
    seconds = (len(tail) - dip) * ENVELOPE_HOP_S
    if seconds > longest:
        return 0.0
    burst = np.asarray(samples[-int(round(seconds * rate)):], dtype=np.float64)
    low = low_pass(burst, rate)
    return seconds if np.sum(low ** 2) > BLIP_VOICED_SHARE * np.sum(burst ** 2) else 0.0


def blip_at_start(samples, rate):
    """The same at the start: the end of the word before left in the cut."""
    return blip_at_end(np.asarray(samples)[::-1], rate, BLIP_START_S, BLIP_START_DIP_DB)


def main(argv):
    if len(argv) < 3 or argv[1] not in ("level", "pitch", "contour"):
        sys.stderr.write(__doc__)
        return 2
    command, paths = argv[1], argv[2:]
    if command == "level":
        for path in paths:
            seconds, peak, rms = level(path)
            rms_text = "none" if rms is None else "%.2f" % rms
            print("%s %.4f %.2f %s" % (path, seconds, peak, rms_text))
    elif command == "pitch":
        for t, hz in pitch_track_of(*read(paths[0])):
            print("%.3f %.1f" % (t, hz))
    else:
        for path in paths:
            c = contour_of(*read(path))
            print(path, "none" if c is None else "%.0f %.0f %.0f" % c)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
