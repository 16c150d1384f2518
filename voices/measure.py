#!/usr/bin/python3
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

    measure.py level FILE...     one line per file: the file, seconds,
                                 peak dBFS, voiced RMS dBFS ("none" when
                                 nothing is voiced)
    measure.py pitch FILE        one line per voiced frame with a pitch:
                                 seconds, Hz
    measure.py contour FILE...   per file: the pitch at the start, middle and
                                 end of its voiced part (median of a fifth each)
"""

import os
import subprocess
import sys

# One thread: many of these run at once (one per pack checked), and numpy's
# linear algebra would start a thread per core in each.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
import numpy as np  # noqa: E402

SOX = os.environ.get("SOX", "sox")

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
    rate = int(subprocess.run([SOX, "--i", "-r", path], check=True,
                              capture_output=True, text=True).stdout.strip())
    raw = subprocess.run([SOX, "-D", path, "-t", "f32", "-c", "1", "-"],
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


def frame_pitch(frame, rate):
    """(Hz, clarity) of one frame by the cumulative mean normalised
    difference of the YIN method: the first lag whose difference dips below
    YIN_THRESHOLD (so that a period is not mistaken for its double), refined
    between samples; clarity is 1 minus that difference."""
    tau_max = int(rate / MIN_HZ)
    tau_min = int(rate / MAX_HZ)
    window = len(frame) - tau_max
    frame = frame - frame.mean()
    if window <= 0 or np.dot(frame, frame) <= 0.0:
        return 0.0, 0.0
    head = frame[:window]
    squares = np.concatenate(([0.0], np.cumsum(frame ** 2)))
    energy_head = squares[window]
    lags = np.arange(tau_max + 1)
    energy_lag = squares[lags + window] - squares[lags]
    size = 1 << int(np.ceil(np.log2(len(frame) + window)))
    cross = np.fft.irfft(np.conj(np.fft.rfft(head, size)) * np.fft.rfft(frame, size), size)
    diff = energy_head + energy_lag - 2 * cross[:tau_max + 1]
    diff[0] = 0.0
    running = np.cumsum(diff[1:])
    cmnd = np.ones(tau_max + 1)
    cmnd[1:] = diff[1:] * np.arange(1, tau_max + 1) / np.maximum(running, 1e-20)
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
    octave wide)."""
    spectrum = np.fft.rfft(samples)
    hz = np.fft.rfftfreq(len(samples), 1.0 / rate)
    gain = np.clip((2 * VOICE_BAND_HZ - hz) / VOICE_BAND_HZ, 0.0, 1.0)
    return np.fft.irfft(spectrum * gain, len(samples))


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
    for i in np.nonzero(voiced)[0]:
        hz, clarity = frame_pitch(low_rows[i], rate)
        if clarity >= PITCH_CLARITY:
            pitch[i] = hz
    pitch = drop_short_runs(pitch)
    steady = pitch.copy()
    for i in np.nonzero(pitch)[0]:
        near = pitch[max(0, i - NEIGHBOURS): i + NEIGHBOURS + 1]
        local = np.median(near[near > 0])
        if not (local / JUMP < pitch[i] < local * JUMP):
            steady[i] = 0.0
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


def level(path):
    """(seconds, peak dBFS, voiced RMS dBFS or None when nothing is voiced)."""
    samples, rate = read(path)
    seconds = len(samples) / rate
    peak = np.max(np.abs(samples)) if len(samples) else 0.0
    peak_db = 20 * np.log10(peak) if peak > 0 else -float("inf")
    levels, voiced, _ = voiced_frames(samples, rate)
    if not voiced.any():
        return seconds, peak_db, None
    rms_db = 10 * np.log10(np.mean(10 ** (levels[voiced] / 10)))
    return seconds, peak_db, rms_db


def to_float(samples16):
    """16-bit samples (any sequence) as floats in -1..1."""
    return np.asarray(samples16, dtype=np.float64) / 32768.0


def pitch_track_of(samples, rate):
    """[(seconds, Hz)] of the frames with a pitch."""
    _, voiced, low_rows = voiced_frames(samples, rate)
    pitch = pitch_of_frames(voiced, low_rows, rate)
    return [(i * HOP_S + FRAME_S / 2, hz) for i, hz in enumerate(pitch) if hz > 0]


def contour_of(samples, rate):
    """The median pitch of the first, middle and last fifth of the frames
    with a pitch, or None when there are fewer than five."""
    hz = np.array([p for _, p in pitch_track_of(samples, rate)])
    if len(hz) < 5:
        return None
    fifth = max(1, len(hz) // 5)
    middle = len(hz) // 2
    return (float(np.median(hz[:fifth])),
            float(np.median(hz[middle - fifth // 2: middle + fifth // 2 + 1])),
            float(np.median(hz[-fifth:])))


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
