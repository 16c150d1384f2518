"""What the Python tests of the handset share: a configuration folder with
the usual combinations (PLAY SHORT_PRESS speaks, ESC LONG_PRESS unloads) and
a sound folder of the 32 recordings."""
import os
import sys
import tempfile
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from voices import grammar  # noqa: E402

RATE = 22050  # the handset's output rate

RECORDINGS = grammar.FILES  # "00" ... "92", from voices/numbers.txt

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
        with wave.open(os.path.join(sounds, n + ".wav"), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(frames)
    return folder
