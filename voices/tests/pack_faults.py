"""Shows that the pack check (voices.check, with `handset check` for the
sound of the recordings) finds the faults a pack can really have: each case
damages a fresh copy of a good pack in one way and expects the check to fail
naming that fault. The good copy, the same pack re-encoded as one recorded
by hand would be, and an uneven pack put right by the leveller must pass.

    python3 -m voices.tests.pack_faults HANDSET GOOD_PACK_DIR"""

import concurrent.futures
import os
import shutil
import sys
import tempfile

from voices import check, engines, level, pack
from voices.tests.cases import Report


def sox_rewrite(path, *arguments, effects=()):
    """PATH again through sox: in another format (ARGUMENTS before the
    output) or through EFFECTS."""
    new = path + ".new.wav"
    pack.run_sox(path, *arguments, new, *effects)
    os.replace(new, path)


def to_ogg(folder):
    for name in sorted(os.listdir(folder)):
        if name.endswith(".wav"):
            path = os.path.join(folder, name)
            pack.run_sox(path, path[:-4] + ".ogg")
            os.unlink(path)


def click(path, seconds):
    samples, rate = engines.read_wav(path)
    samples[int(seconds * rate)] = 32767
    engines.write_wav(path, samples, rate)


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def replace_line(path, old, new):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    write(path, text.replace(old, new, 1))


def at(p, name):
    return os.path.join(p, name)


# Each case: name, the damage done to the copy P, the extension checked
# (None: a pack as made), and None for a pack that must pass or the words
# the report must hold.
CASES = [
    ("good", lambda p: None, None, None),
    ("missing recording", lambda p: os.unlink(at(p, "17.wav")), None, "missing 17.wav"),
    ("missing README", lambda p: os.unlink(at(p, "README")), None, "missing README"),
    ("README without language", lambda p: write(at(p, "README"), "a pack\n"), None,
     "README names no language"),
    ("extra file", lambda p: shutil.copy(at(p, "03.wav"), at(p, "33.wav")), None, "unexpected 33.wav"),
    ("wrong rate", lambda p: sox_rewrite(at(p, "05.wav"), "-r", "16000"), None,
     "05.wav format is wav 16000 Hz"),
    ("stereo", lambda p: sox_rewrite(at(p, "06.wav"), "-c", "2"), None,
     "06.wav format is wav 22050 Hz, 2 channel(s)"),
    ("eight-bit", lambda p: sox_rewrite(at(p, "07.wav"), "-b", "8"), None,
     "07.wav format is wav 22050 Hz, 1 channel(s), 8 bit"),
    ("not sound", lambda p: write(at(p, "08.wav"), "not a sound\n"), None,
     "08.wav is not a readable sound file"),
    ("too short", lambda p: sox_rewrite(at(p, "09.wav"), effects=("trim", "0", "0.02")), None,
     "09.wav lasts 0.02 s: a word lasts between 0.1 and 3 s"),
    ("trailing silence", lambda p: sox_rewrite(at(p, "80.wav"), effects=("pad", "0", "0.2")), None,
     "80.wav ends with 0.2"),
    ("Ogg as WAV", lambda p: (to_ogg(p), os.replace(at(p, "12.ogg"), at(p, "12.wav"))), None,
     "12.wav format is vorbis"),
    ("Ogg", to_ogg, "ogg", None),
    ("Ogg of mixed rates", lambda p: (sox_rewrite(at(p, "14.wav"), "-r", "44100"), to_ogg(p)), "ogg",
     "14.ogg format is vorbis 44100 Hz"),
    ("louder", lambda p: sox_rewrite(at(p, "05.wav"), effects=("gain", "4")), None,
     "the voiced levels of the words inside the sentence lie 4.0 dB apart (at most 2 dB): 05.wav"),
    ("a minute word quieter", lambda p: sox_rewrite(at(p, "91.wav"), effects=("gain", "-3")), None,
     "the voiced levels of the minute words lie 3.0 dB apart"),
    ("near full scale", lambda p: sox_rewrite(at(p, "11.wav"), effects=("gain", "-n", "-0.5")), None,
     "11.wav peaks at -0.50 dBFS (at most -1 dBFS)"),
    ("hiss only", lambda p: pack.run_sox("-n", "-r", "22050", "-c", "1", "-b", "16", at(p, "06.wav"),
                                         "synth", "0.4", "whitenoise", "gain", "-20", "highpass", "3000"),
     None, "06.wav holds no voice, only hiss or noise"),
    ("missing words", lambda p: os.unlink(at(p, "words")), None, "missing words"),
    ("words twice", lambda p: replace_line(at(p, "words"), "17\t", "18\t"), None, "words gives 18 twice"),
    ("words bad line", lambda p: replace_line(at(p, "words"), "03\t", "03 "), None, "words line 4 is no"),
    # What the handset hears in the recordings.
    ("clipped", lambda p: sox_rewrite(at(p, "05.wav"), effects=("gain", "18")), None,
     "05.wav is clipped: its waves are cut flat at their peak"),
    ("a 5 % DC offset", lambda p: sox_rewrite(at(p, "05.wav"), effects=("dcshift", "0.05")), None,
     "05.wav is off zero by 5.0 % of full scale"),
    ("a full-scale click", lambda p: click(at(p, "05.wav"), 0.1), None, "05.wav clicks at 0.100 s"),
    ("300 ms of leading silence", lambda p: sox_rewrite(at(p, "05.wav"), effects=("pad", "0.3", "0")),
     None, "05.wav starts with 0.3"),
    ("another word copied over 05", lambda p: shutil.copy(at(p, "13.wav"), at(p, "05.wav")), None,
     "05.wav and 13.wav (тринадцать) hold the same recording: one of them says the other's word; "
     "05.wav should say пять"),
    # Put right by the leveller.
    ("uneven, levelled", lambda p: (sox_rewrite(at(p, "05.wav"), effects=("gain", "5")),
                                    sox_rewrite(at(p, "32.wav"), effects=("gain", "-4")),
                                    level.level_pack(p)), None, None),
    ("made by hand", lambda p: (to_ogg(p), os.unlink(at(p, "words")),
                                sox_rewrite(at(p, "05.ogg"), effects=("gain", "5")),
                                level.level_pack(p, "ogg")), "ogg", None),
]


def run_case(handset, good, work, case):
    name, damage, extension, _ = case
    copy = os.path.join(work, name)
    shutil.copytree(good, copy)
    damage(copy)
    return check.check(copy, handset, extension or pack.EXTENSION, extension is None)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    handset, good = argv[1], argv[2]
    report = Report()
    with tempfile.TemporaryDirectory() as work, concurrent.futures.ThreadPoolExecutor(8) as pool:
        results = list(pool.map(lambda case: run_case(handset, good, work, case), CASES))
    for (name, _, _, expected), (faults, _) in zip(CASES, results):
        if expected is None:
            report.check(not faults, name, "passes" if not faults else "rejected: " + "; ".join(faults))
        elif not faults:
            report.fail(name, "the check passed a damaged pack")
        else:
            said = [fault for fault in faults if expected in fault]
            report.check(bool(said), name, said[0] if said else
                         "expected \"%s\" in: %s" % (expected, "; ".join(faults)))
    report.exit()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
