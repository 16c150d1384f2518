"""Reads a word list (voices/*.words): what each of the 32 recordings says
and how the engine is to say it, and the settings of the pack.

A list has one line per recording, "NN word" or "NN word = input", and
setting lines "@name value"; a line starting with # is a comment. The word
is written with + before its stressed vowel; the input is what the engine
is given in its place (by default the word without the +)."""

import os

from voices import grammar

SETTINGS = ("engine", "voice", "rate", "language", "note", "packages", "fallback")
ENGINES = ("espeak-ng", "festival")
STRESS_MARK = "+"


class WordListError(Exception):
    pass


class WordList:
    """The settings and the entries of a word list: entries are
    (nn, word, input) in the order of the list."""

    def __init__(self, path):
        self.path = path
        self.engine = "espeak-ng"
        self.voice = ""
        self.rate = "175"
        self.language = ""
        self.notes = []
        self.packages = ""
        self.fallback = ""
        self.entries = []

    @property
    def name(self):
        return os.path.basename(self.path)

    def inputs(self):
        """{nn: the engine's input}."""
        return {nn: text for nn, _, text in self.entries}

    def words(self):
        """{nn: the word as written, without the stress marks}."""
        return {nn: word.replace(STRESS_MARK, "") for nn, word, _ in self.entries}

    def fallback_path(self):
        """The list named by @fallback, taken beside this one when relative."""
        if not self.fallback or os.path.isabs(self.fallback):
            return self.fallback
        return os.path.join(os.path.dirname(self.path), self.fallback)

    def sentence(self, pieces):
        """The engine's input for an announcement of PIECES."""
        inputs = self.inputs()
        return " ".join(inputs[nn] for nn in pieces)


def read(path):
    """The word list at PATH, checked whole: WordListError names the first
    fault with its line."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except (OSError, UnicodeDecodeError) as error:
        raise WordListError("cannot read the word list '%s': %s" % (path, error))
    words = WordList(path)
    for lineno, raw in enumerate(lines, 1):
        line = raw.replace("\r", "").strip()
        if not line or line.startswith("#"):
            continue
        where = "%s:%d" % (path, lineno)
        if line.startswith("@"):
            _setting(words, line, where)
        elif line[:2].isdigit() and (len(line) == 2 or line[2].isspace()):
            _entry(words, line, where)
        else:
            raise WordListError('%s: expected "NN word", "NN word = input", "@setting value" '
                                "or a '#' comment, got: %s" % (where, line))
    _check_whole(words)
    return words


def _setting(words, line, where):
    name, _, value = line[1:].partition(" ")
    value = value.strip()
    if name not in SETTINGS:
        raise WordListError("%s: unknown setting '@%s' (known: %s)"
                            % (where, name, " ".join("@" + s for s in SETTINGS)))
    if name == "note":
        words.notes.append(value)
    else:
        setattr(words, name, value)


def _entry(words, line, where):
    nn, text = line[:2], line[2:].strip()
    if nn not in grammar.FILES:
        raise WordListError("%s: %s is not one of the 32 recordings (%s)"
                            % (where, nn, " ".join(grammar.FILES)))
    if any(nn == seen for seen, _, _ in words.entries):
        raise WordListError("%s: %s is given twice" % (where, nn))
    if " = " in text:
        word, _, given = text.partition(" = ")
        word, given = word.strip(), given.strip()
    else:
        word, given = text, text.replace(STRESS_MARK, "")
    if any(c in word for c in "[]="):
        raise WordListError("%s: %s: write the word first and its phoneme input after ' = ', "
                            "as in \"40 сорок = [[s'orVk]]\"" % (where, nn))
    if not word or not given:
        raise WordListError("%s: %s has no text" % (where, nn))
    words.entries.append((nn, word, given))


def _check_whole(words):
    if words.engine not in ENGINES:
        raise WordListError("%s: @engine must be %s, got '%s'"
                            % (words.path, " or ".join(ENGINES), words.engine))
    if not words.voice:
        raise WordListError("%s: no '@voice' line (a voice of %s, such as ru)"
                            % (words.path, words.engine))
    if not words.language:
        raise WordListError("%s: no '@language' line" % words.path)
    if not words.rate.isdigit():
        raise WordListError("%s: @rate must be words a minute, got '%s'"
                            % (words.path, words.rate))
    given = {nn for nn, _, _ in words.entries}
    for nn in grammar.FILES:
        if nn not in given:
            raise WordListError("%s: recording %s is missing" % (words.path, nn))
    # The pack's order, whatever the list's.
    order = {nn: i for i, nn in enumerate(grammar.FILES)}
    words.entries.sort(key=lambda entry: order[entry[0]])
