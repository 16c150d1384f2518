"""The clock's grammar over the 32 recordings of numbers.txt: which files an
announcement of h:mm plays, in order (hour number, hour word, minute number,
minute word), and how often each file and each join of two files is heard
over a day."""

import collections
import os

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "numbers.txt")
PARTS = ("number", "hour-unit", "minute-unit", "hour-word", "minute-word")
FORMS = ("one", "few", "many")


class TableError(Exception):
    pass


def read_table(path=TABLE):
    """{(part, value): "NN"} from the table, each of the 32 files once."""
    table, files = {}, []
    with open(path, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            fields = line.split("#", 1)[0].split()
            if not fields:
                continue
            if len(fields) != 3 or fields[1] not in PARTS:
                raise TableError("%s:%d: expected \"NN part value\", got: %s"
                                 % (path, lineno, line.strip()))
            nn, part, value = fields
            key = (part, value if part.endswith("-word") else int(value))
            if key in table or nn in files:
                raise TableError("%s:%d: %s given twice" % (path, lineno, nn))
            table[key] = nn
            files.append(nn)
    if len(files) != 32:
        raise TableError("%s: %d files, not 32" % (path, len(files)))
    return table


_TABLE = read_table()
# The 32 file numbers in the table's order ("00" ... "92").
FILES = tuple(_TABLE.values())
MINUTE_WORDS = tuple(_TABLE[("minute-word", form)] for form in FORMS)
HOUR_WORDS = tuple(_TABLE[("hour-word", form)] for form in FORMS)


def form_after(number):
    """The form of a word after NUMBER: one, few or many."""
    if 10 <= number % 100 <= 19:
        return "many"
    last = number % 10
    return "one" if last == 1 else "few" if 2 <= last <= 4 else "many"


def said(value, unit_part):
    """The files that say VALUE (0 to 59), 1 and 2 in the form UNIT_PART."""
    if value in (1, 2):
        return [_TABLE[(unit_part, value)]]
    if value <= 20 or value % 10 == 0:
        return [_TABLE[("number", value)]]
    return [_TABLE[("number", value // 10 * 10)]] + said(value % 10, unit_part)


def announcement(h, m):
    """The files of the announcement of H:M, in the order played."""
    return (said(h, "hour-unit") + [_TABLE[("hour-word", form_after(h))]]
            + said(m, "minute-unit") + [_TABLE[("minute-word", form_after(m))]])


def day():
    """Every (h, m) of a day, in order."""
    return [(h, m) for h in range(24) for m in range(60)]


def is_phrase_end(nn):
    """The minute word ends every announcement."""
    return nn in MINUTE_WORDS


def join_counts():
    """{(a, b): how many times a day file B is played right after A}."""
    counts = collections.Counter()
    for h, m in day():
        pieces = announcement(h, m)
        counts.update(zip(pieces, pieces[1:]))
    return counts


def occurrences():
    """{nn: [(h, m, place)]}: every place where the clock plays a file, in
    the order of the day."""
    found = {}
    for h, m in day():
        for place, nn in enumerate(announcement(h, m)):
            found.setdefault(nn, []).append((h, m, place))
    return found

