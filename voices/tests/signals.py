"""Made-up sounds for the unit tests: voiced tones, silence, the course of
a word's edges."""

import numpy as np

RATE = 22050


def voiced(seconds, hz=150.0, db=-12.0, rate=RATE):
    """A voice: a tone of HZ with two harmonics, peaking near DB dBFS."""
    t = np.arange(int(seconds * rate)) / rate
    wave = sum(gain * np.sin(2 * np.pi * k * hz * t) for k, gain in ((1, 1.0), (2, 0.5), (3, 0.25)))
    return wave / 1.75 * 10 ** (db / 20)


def silence(seconds, rate=RATE):
    return np.zeros(int(seconds * rate))


def sixteen_bit(x):
    return np.round(np.asarray(x) * 32767).astype(np.int16)
