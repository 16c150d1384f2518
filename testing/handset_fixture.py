"""What the Python tests of the handset share: a configuration folder with
the usual combinations (PLAY SHORT_PRESS speaks, ESC LONG_PRESS unloads) and
a sound folder of the 32 recordings."""
import os
import tempfile
import wave

RATE = 22050  # the handset's output rate

RECORDINGS = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
              18, 19, 20, 30, 31, 32, 40, 50, 80, 81, 82, 90, 91, 92]

CONFIG = """\
[PlayKey] PLAY
[PlayKeyMode] SHORT_PRESS
[ExitKey] ESC
[ExitKeyMode] LONG_PRESS
[SoundPath] sounds
[SoundsExtention] wav
[AutoPlayTime] 15
[DelayTime] %d
[CheckNoSoundAutoPlay] on
[CheckNoSound] on
[CheckCameraBook] on
"""


def make_config_dir(prefix, pause_ms, frames):
    """A fresh folder 22 with Zandelorix.ini (DelayTime `pause_ms`) and its
    sound folder, each recording the 16-bit mono `frames` at RATE."""
    folder = tempfile.mkdtemp(prefix=prefix)
    with open(os.path.join(folder, "Zandelorix.ini"), "w") as f:
        f.write(CONFIG % pause_ms)
    sounds = os.path.join(folder, "sounds")
    os.mkdir(sounds)
    for n in RECORDINGS:
        with wave.open(os.path.join(sounds, "%02d.wav" % n), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(frames)
    return folder
