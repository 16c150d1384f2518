"""Speaks sentences with espeak-ng or festival and says where each word
begins and ends: espeak-ng through its phoneme events, festival through the
segment times of its utterance.

ENGINE is espeak-ng or festival. RATE is words a minute (espeak-ng only:
festival keeps its speaker's own pace). FESTIVAL and ESPEAK name the
programs; espeak-ng speaks through its library, libespeak-ng.so.1.
"""

import array
import concurrent.futures
import ctypes
import multiprocessing
import os
import subprocess
import sys
import tempfile
import wave



def festival_program():
    """The festival program: $FESTIVAL, read when it is run."""
    return os.environ.get("FESTIVAL", "festival")


def espeak_program():
    return os.environ.get("ESPEAK", "espeak-ng")


class Failure(Exception):
    pass


PARALLEL = 4     # engines speaking at once (a fixed number: the same sentences
                 # go to the same engine process on every machine)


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
    ipa = subprocess.run([espeak_program(), "-q", "--ipa", "-v", voice, text], check=True,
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
        done = subprocess.run([festival_program(), "-b", path], capture_output=True, text=True)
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


def available(engine, voice):
    if engine == "espeak-ng":
        Espeak(voice, 150)
        return
    if engine != "festival":
        raise Failure("unknown engine '%s' (espeak-ng or festival)" % engine)
    try:
        subprocess.run([festival_program(), "--version"], check=True, capture_output=True)
    except (OSError, subprocess.CalledProcessError):
        raise Failure("'%s' not found" % festival_program())
    run_festival(voice, "")
