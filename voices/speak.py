#!/usr/bin/python3
"""Speaks the recordings of a voice pack with espeak-ng or festival.

A word said alone is said as a whole sentence: long, with a fall at its end.
The clock plays its recordings one after the other as one sentence, so each
recording is cut out of a whole announcement in which it plays the part it
plays when the clock speaks: the numbers and the hour word from inside the
sentence, the minute word from its end. The engine says where each word
begins and ends: espeak-ng through its phoneme events, festival through the
segment times of its utterance.

Each recording is cut out of CANDIDATES announcements spread over the day
("двадцать три часа ..." for 03 at 23:10, "... три минуты" at 0:03 ...),
and the pitch of each cut (measure.py) chooses one: for the minute word the
one that falls most at its end, for every other word the one that keeps
its pitch up to its end (no fall: the sentence goes on) nearest the
voice's middle pitch. A pack thus rises and falls as one sentence, not as
a list of words each with its own fall.

    speak.py clips ENGINE VOICE RATE ENTRIES OUT_DIR
        ENTRIES holds one line "NN<TAB>text" per recording (the engine's
        input); writes OUT_DIR/NN.wav at the engine's own rate and prints
        where each was cut from: "NN H:MM".
    speak.py sentence ENGINE VOICE RATE TEXT OUT_WAV
        the whole TEXT spoken at once.
    speak.py phonemes ENGINE VOICE ENTRIES
        one line per recording "NN<TAB>syllables<TAB>stressed<TAB>phonemes"
        as the engine reads the text alone (stressed: the number of the
        stressed syllable counted from 1, 0 for none or more than one).
    speak.py available ENGINE VOICE
        exit status 0 when the engine and the voice are installed; else 1
        and one line saying what is missing.

ENGINE is espeak-ng or festival. RATE is words a minute (espeak-ng only:
festival keeps its speaker's own pace). FESTIVAL and ESPEAK name the
programs; espeak-ng speaks through its library, libespeak-ng.so.1.
"""

import array
import concurrent.futures
import ctypes
import math
import multiprocessing
import os
import subprocess
import sys
import tempfile
import wave

FESTIVAL = os.environ.get("FESTIVAL", "festival")
ESPEAK = os.environ.get("ESPEAK", "espeak-ng")


class Failure(Exception):
    pass


# The clock's grammar: the pieces (file numbers) of the announcement of h:m.
def announcement(h, m):
    pieces = [h] if h < 21 else [20, h - 20]
    pieces.append(word_form(h, 80))
    if m >= 21 and m % 10:
        pieces += [m // 10 * 10, minute_unit(m % 10)]
    else:
        pieces.append(minute_unit(m) if m < 10 else m)
    pieces.append(word_form(m, 90))
    return ["%02d" % n for n in pieces]


def word_form(n, base):
    """80/81/82 (or 90/91/92) by the number said before the word."""
    if n // 10 == 1 or n % 10 not in (1, 2, 3, 4):
        return base
    return base + 1 if n % 10 == 1 else base + 2


def minute_unit(d):
    return {1: 31, 2: 32}.get(d, d)


CANDIDATES = 6   # announcements each recording is cut out of, to choose from
PARALLEL = 4     # engines speaking at once (a fixed number: the same sentences
                 # go to the same engine process on every machine)


def occurrences():
    """For each recording, every (h, m, place) where the clock plays it, in
    the order of the day."""
    found = {}
    for h in range(24):
        for m in range(60):
            for place, nn in enumerate(announcement(h, m)):
                found.setdefault(nn, []).append((h, m, place))
    return found


def candidates(nn, found):
    """CANDIDATES places of NN, each with other words around it: the places
    are grouped by the words just before and after, CANDIDATES groups are
    taken spread evenly over them, and of each group the place in the middle
    of the day."""
    groups = {}
    for h, m, place in found[nn]:
        pieces = announcement(h, m)
        around = (pieces[place - 1] if place else "", tuple(pieces[place + 1:place + 2]))
        groups.setdefault(around, []).append((h, m, place))
    ordered = list(groups.values())
    k = min(CANDIDATES, len(ordered))
    picked = [ordered[(2 * i + 1) * len(ordered) // (2 * k)] for i in range(k)]
    return [group[len(group) // 2] for group in picked]


def is_phrase_end(nn):
    return nn in ("90", "91", "92")


# ---------------------------------------------------------------- espeak-ng

class EspeakEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("unique_identifier", ctypes.c_uint),
                ("text_position", ctypes.c_int), ("length", ctypes.c_int),
                ("audio_position", ctypes.c_int), ("sample", ctypes.c_int),
                ("user_data", ctypes.c_void_p), ("id", ctypes.c_char * 8)]


ESPEAK_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_short),
                                   ctypes.c_int, ctypes.POINTER(EspeakEvent))
ESPEAK_SYNCHRONOUS = 2
ESPEAK_EVENT_END_OF_LIST = 0
ESPEAK_EVENT_PHONEME = 7
ESPEAK_PHONEME_EVENTS = 0x1  # an initialisation option
ESPEAK_RATE = 1
ESPEAK_POSITION_CHARACTER = 1
# As the espeak-ng program speaks: UTF-8, [[...]] read as phonemes, a pause at the end.
ESPEAK_FLAGS = 0x1 | 0x100 | 0x1000


class Espeak:
    def __init__(self, voice, rate):
        try:
            self.lib = ctypes.CDLL("libespeak-ng.so.1")
        except OSError:
            raise Failure("libespeak-ng.so.1 not found; install the Debian package espeak-ng")
        self.rate = self.lib.espeak_Initialize(ESPEAK_SYNCHRONOUS, 0, None,
                                               ESPEAK_PHONEME_EVENTS)
        if self.rate <= 0:
            raise Failure("espeak-ng did not start")
        if self.lib.espeak_SetVoiceByName(voice.encode()) != 0:
            raise Failure("espeak-ng has no voice '%s'" % voice)
        self.lib.espeak_SetParameter(ESPEAK_RATE, int(rate), 0)
        self.callback = ESPEAK_CALLBACK(self._receive)

    def _receive(self, samples, count, events):
        if count > 0:
            self.samples.extend(samples[:count])
        i = 0
        while events[i].type != ESPEAK_EVENT_END_OF_LIST:
            event = events[i]
            if event.type == ESPEAK_EVENT_PHONEME:
                self.phonemes.append((event.sample, event.text_position,
                                      event.id.startswith(b"_")))
            i += 1
        return 0

    def speak(self, text):
        """(samples, rate, [(start, end) sample span of each word])."""
        self.samples = array.array("h")
        self.phonemes = []
        self.lib.espeak_SetSynthCallback(self.callback)
        data = text.encode()
        if self.lib.espeak_Synth(data, len(data) + 1, 0, ESPEAK_POSITION_CHARACTER, 0,
                                 ESPEAK_FLAGS, None, None) != 0:
            raise Failure("espeak-ng failed on \"%s\"" % text)
        self.lib.espeak_Synchronize()
        return self.samples, self.rate, espeak_word_spans(self.phonemes, len(self.samples))


def espeak_word_spans(phonemes, length):
    """Sample spans of the words from the phoneme events (start sample, the
    word's place in the text, whether it is a pause): a word runs from its
    first phoneme to the next phoneme of another word or pause. The word
    events are of no use here: espeak-ng sends them while the last phoneme of
    the word before is still sounding."""
    spans = []
    word = None
    for start, place, pause in phonemes + [(length, None, True)]:
        if word is not None and (pause or place != word):
            spans[-1] = (spans[-1][0], start)
            word = None
        if not pause and word is None:
            spans.append((start, length))
            word = place
    return spans



def espeak_speak_one(job):
    """One sentence, in a process of the pool (samples as bytes to travel back)."""
    voice, rate, text = job
    samples, rate_hz, spans = Espeak(voice, rate).speak(text)
    return samples.tobytes(), rate_hz, spans


def espeak_speak_all(voice, rate, texts):
    """For each text: (samples, rate, [(start, end) sample span of each word]).
    espeak-ng carries something of one sentence over into the next (the
    second reading of a sentence comes out longer) and cannot be started
    again in the same process, so each sentence is spoken by a process of its
    own, as the espeak-ng program speaks it."""
    context = multiprocessing.get_context("fork")
    with context.Pool(PARALLEL, maxtasksperchild=1) as pool:
        spoken = pool.map(espeak_speak_one, [(voice, rate, t) for t in texts], chunksize=1)
    return [(array.array("h", data), rate_hz, spans) for data, rate_hz, spans in spoken]


def espeak_phonemes(voice, text):
    """The IPA espeak-ng reads TEXT as: (syllables, stressed, phonemes)."""
    ipa = subprocess.run([ESPEAK, "-q", "--ipa", "-v", voice, text], check=True,
                         capture_output=True, text=True).stdout.strip()
    syllables = stressed = 0
    in_vowel = False
    for ch in ipa:
        if ch == "\u02c8":  # primary stress, written before its syllable's vowel
            stressed = syllables + 1
        vowel = ch in IPA_VOWELS or (in_vowel and ch in "\u02d0\u0303")
        if vowel and not in_vowel:
            syllables += 1
        in_vowel = vowel
    return syllables, stressed, ipa


IPA_VOWELS = set("aeiouy\u0251\u0250\u0252\u00e6\u0259\u0258\u025a\u025b\u025c"
                 "\u025e\u0264\u0268\u026a\u0289\u028a\u028c\u0254\u00f8\u0275"
                 "\u0153\u0276\u028f")


# ----------------------------------------------------------------- festival

FESTIVAL_HELPERS = r"""
(define (zx-words u)
  (let ((i 0))
    (mapcar (lambda (w) (set! i (+ i 1)) (item.set_feat w "zxword" i))
            (utt.relation.items u 'Word))))
(define (zx-speak text file)
  (let ((u (utt.synth (eval (list 'Utterance 'Text text)))))
    (zx-words u)
    (utt.save.wave u file 'riff)
    (mapcar (lambda (s)
              (format t "zx %s %f %s\n" (item.name s) (item.feat s "end")
                      (item.feat s "R:SylStructure.parent.parent.zxword")))
            (utt.relation.items u 'Segment))
    (format t "zx-end\n")))
(define (zx-syllables text)
  (let ((u (utt.synth (eval (list 'Utterance 'Text text)))))
    (mapcar (lambda (w)
      (mapcar (lambda (syl)
                (format t "zx %s" (item.feat syl "stress"))
                (mapcar (lambda (s) (format t " %s" (item.name s))) (item.daughters syl))
                (format t "\n"))
              (item.daughters (item.relation w 'SylStructure))))
      (utt.relation.items u 'Word))
    (format t "zx-end\n")))
"""


def scheme_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def run_festival(voice, body):
    script = "(voice_%s)\n%s%s" % (voice, FESTIVAL_HELPERS, body)
    with tempfile.NamedTemporaryFile("w", suffix=".scm", delete=False) as f:
        f.write(script)
        path = f.name
    try:
        done = subprocess.run([FESTIVAL, "-b", path], capture_output=True, text=True)
    finally:
        os.unlink(path)
    output = done.stderr + done.stdout
    if done.returncode != 0 or "SIOD ERROR" in output:
        errors = [line for line in output.splitlines() if "ERROR" in line]
        if "unbound variable : voice_" in output:
            errors = ["festival has no voice '%s'" % voice]
        raise Failure(errors[0].strip() if errors else "festival failed")
    return [line for line in done.stdout.splitlines() if line.startswith("zx")]


def festival_speak_all(voice, texts):
    """For each text: (samples, rate, [(start, end) sample span of each word]).
    The texts are shared out among PARALLEL festival processes; festival
    speaks each utterance alike whatever it spoke before."""
    with tempfile.TemporaryDirectory() as work:
        files = [os.path.join(work, "%d.wav" % i) for i in range(len(texts))]
        shares = [list(range(len(texts)))[k::PARALLEL] for k in range(PARALLEL)]
        with concurrent.futures.ThreadPoolExecutor(PARALLEL) as pool:
            outputs = list(pool.map(lambda share: run_festival(voice, "".join(
                "(zx-speak %s %s)\n" % (scheme_string(texts[i]), scheme_string(files[i]))
                for i in share)), [s for s in shares if s]))
        results = [None] * len(texts)
        for share, lines in zip([s for s in shares if s], outputs):
            segments, done = [], 0
            for line in lines:
                if line == "zx-end":
                    i = share[done]
                    samples, rate = read_wav(files[i])
                    results[i] = (samples, rate, festival_word_spans(segments, rate))
                    segments, done = [], done + 1
                else:
                    _, name, end, word = line.split()
                    segments.append((name, float(end), int(word) if word.isdigit() else 0))
            if done != len(share):
                raise Failure("festival stopped after %d of %d sentences" % (done, len(share)))
        return results


def festival_word_spans(segments, rate):
    """Sample spans of the words from the segments (name, end s, word number):
    a segment outside every word (a consonant added at a word's end) belongs
    to the word before it; a pause to none."""
    spans = {}
    start = 0.0
    owner = 0
    for name, end, word in segments:
        if name == "pau":
            owner = 0
        elif word:
            owner = word
        if owner:
            first, _ = spans.get(owner, (start, end))
            spans[owner] = (first, end)
        start = end
    return [(int(round(a * rate)), int(round(b * rate))) for _, (a, b) in sorted(spans.items())]


def festival_phonemes(voice, texts):
    body = "".join("(zx-syllables %s)\n" % scheme_string(t) for t in texts)
    results, syllables = [], []
    for line in run_festival(voice, body):
        if line == "zx-end":
            stressed = [i + 1 for i, (s, _) in enumerate(syllables) if s == "1"]
            results.append((len(syllables), stressed[0] if len(stressed) == 1 else 0,
                            " . ".join(("'" if s == "1" else "") + p for s, p in syllables)))
            syllables = []
        else:
            parts = line.split()
            syllables.append((parts[1], " ".join(parts[2:])))
    return results


# ------------------------------------------------------------------- common

def read_wav(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 1:
            raise Failure("%s: expected 16-bit mono" % path)
        data = array.array("h", w.readframes(w.getnframes()))
        if sys.byteorder != "little":
            data.byteswap()
        return data, w.getframerate()


def write_wav(path, samples, rate):
    data = array.array("h", samples)
    if sys.byteorder != "little":
        data.byteswap()
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(data.tobytes())


def speak_all(engine, voice, rate, texts):
    if engine == "espeak-ng":
        return espeak_speak_all(voice, rate, texts)
    if engine == "festival":
        return festival_speak_all(voice, texts)
    raise Failure("unknown engine '%s' (espeak-ng or festival)" % engine)


def read_entries(path):
    entries = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            nn, text = line.rstrip("\n").split("\t", 1)
            entries.append((nn, text))
    return entries


def make_clips(engine, voice, rate, entries, out_dir):
    """Writes OUT_DIR/NN.wav for every entry, the best of its cuts, and
    returns [(NN, h, m)]: where each was cut from."""
    import measure  # numpy: only for making clips
    texts = dict(entries)
    found = occurrences()
    tries = {nn: candidates(nn, found) for nn, _ in entries}
    times = sorted({(h, m) for places in tries.values() for h, m, _ in places})
    sentences = {t: " ".join(texts[p] for p in announcement(*t)) for t in times}
    spoken = dict(zip(times, speak_all(engine, voice, rate, [sentences[t] for t in times])))

    cuts = {}
    for nn, places in tries.items():
        for h, m, place in places:
            samples, rate_hz, spans = spoken[(h, m)]
            if len(spans) != len(announcement(h, m)):
                raise Failure("the engine found %d words in \"%s\", not %d"
                              % (len(spans), sentences[(h, m)], len(announcement(h, m))))
            start, end = spans[place]
            clip = samples[start:end]
            contour = measure.contour_of(measure.to_float(clip), rate_hz)
            cuts.setdefault(nn, []).append(((h, m), clip, rate_hz, contour))
    middles = [c[1] for nn in cuts if not is_phrase_end(nn) for _, _, _, c in cuts[nn] if c]
    voice_hz = sorted(middles)[len(middles) // 2] if middles else 0.0

    chosen = []
    for nn, _ in entries:
        best = max(cuts[nn], key=lambda cut: cut_score(nn, cut[3], voice_hz))
        (h, m), clip, rate_hz, _ = best
        write_wav(os.path.join(out_dir, nn + ".wav"), clip, rate_hz)
        chosen.append((nn, h, m))
    return chosen


def semitones(a, b):
    return 12.0 * math.log2(a / b)


def cut_score(nn, contour, voice_hz):
    """How well a cut with pitch CONTOUR (start, middle, end Hz) plays its
    part; the highest wins. The minute word should fall at its end: the
    more, the better. Every other word should not (a semitone is allowed
    for the gentle fall across a sentence), and should sit near the voice's
    middle pitch, so that the pieces join without jumps."""
    if contour is None:
        return -1000.0  # no pitch found: taken only where nothing else is
    start, middle, end = contour
    fall = semitones(max(start, middle), end)
    distance = abs(semitones(start if is_phrase_end(nn) else middle, voice_hz)) if voice_hz else 0.0
    if is_phrase_end(nn):
        return fall - 0.5 * distance
    return -max(0.0, fall - 1.0) - 0.5 * distance


def available(engine, voice):
    if engine == "espeak-ng":
        Espeak(voice, 150)
        return
    if engine != "festival":
        raise Failure("unknown engine '%s' (espeak-ng or festival)" % engine)
    try:
        subprocess.run([FESTIVAL, "--version"], check=True, capture_output=True)
    except (OSError, subprocess.CalledProcessError):
        raise Failure("'%s' not found" % FESTIVAL)
    run_festival(voice, "")


def main(argv):
    try:
        if len(argv) == 7 and argv[1] == "clips":
            for nn, h, m in make_clips(argv[2], argv[3], argv[4], read_entries(argv[5]), argv[6]):
                print("%s %d:%02d" % (nn, h, m))
        elif len(argv) == 7 and argv[1] == "sentence":
            (samples, rate, _), = speak_all(argv[2], argv[3], argv[4], [argv[5]])
            write_wav(argv[6], samples, rate)
        elif len(argv) == 5 and argv[1] == "phonemes":
            entries = read_entries(argv[4])
            if argv[2] == "festival":
                readings = festival_phonemes(argv[3], [t for _, t in entries])
            else:
                readings = [espeak_phonemes(argv[3], t) for _, t in entries]
            for (nn, _), (syllables, stressed, phonemes) in zip(entries, readings):
                print("%s\t%d\t%d\t%s" % (nn, syllables, stressed, phonemes))
        elif len(argv) == 4 and argv[1] == "available":
            available(argv[2], argv[3])
        else:
            sys.stderr.write(__doc__)
            return 2
    except Failure as failure:
        print("speak: %s" % failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
