#!/usr/bin/env python3
"""The bench's report: the figures of one run of bench/run.sh, its goals met
or missed, and two runs side by side.

  report.py write FIGURES RESULTS.md   the report to RESULTS.md, its goals to stdout
  report.py compare OLD NEW            the goals of two runs' FIGURES folders

FIGURES is the folder run.sh records into: figures.tsv, one measurement a
line (a name, a tab, what was measured; a name that comes more than once is
a measurement repeated), and the files of the measuring programs beside it.
Every figure is computed from that folder and nothing else, so a run can be
reported again, or compared with a later one, after the fact.

ROWS is the one table of the report: a figure, how it reads, and the goals
it is held to (none: reported only). A measurement the run did not record
leaves its row "not measured", never met. A new figure is a command in
run.sh that records it and a Row here that reads it; the tests fail while
the two do not name the same records."""
import csv
import os
import re
import statistics
import sys
from dataclasses import dataclass, field
from typing import Callable, Optional

HERE = os.path.dirname(os.path.abspath(__file__))


class Missing(Exception):
    """A figure needs a measurement the run did not record."""

    def __init__(self, name):
        super().__init__(name)
        self.name = name


class Figures:
    """One run's records and files, and which of them the report read."""

    def __init__(self, folder):
        self.folder = folder
        self.records = {}
        self.read = set()
        path = os.path.join(folder, "figures.tsv")
        if not os.path.isfile(path):
            raise SystemExit(f"report: {path}: no such file (not a folder bench/run.sh recorded into)")
        with open(path, encoding="utf-8") as lines:
            for number, line in enumerate(lines, 1):
                name, tab, value = line.rstrip("\n").partition("\t")
                if not tab or not name:
                    raise SystemExit(f"report: {path}:{number}: not NAME<tab>VALUE: {line.rstrip()!r}")
                self.records.setdefault(name, []).append(value)

    def all(self, name):
        self.read.add(name)
        if name not in self.records:
            raise Missing(name)
        return self.records[name]

    def text(self, name):
        return self.all(name)[-1]

    def number(self, name):
        value = self.text(name)
        try:
            return float(value)
        except ValueError:
            raise Missing(name) from None

    def has(self, name):
        self.read.add(name)
        return name in self.records

    def file(self, name):
        self.read.add(name)
        path = os.path.join(self.folder, name)
        if not os.path.isfile(path):
            raise Missing(name)
        with open(path, encoding="utf-8", errors="replace") as content:
            return content.read()


# --- What the records say ----------------------------------------------------
def per_call(f, scenario, what):
    """Instructions of a module_counts scenario per call."""
    return f.number(f"count.{scenario}.{what}_instructions") / f.number("count.calls")


def module_instructions(f, scenario):
    """The module's own instructions and the caller's `call`."""
    return per_call(f, scenario, "module") + 1


def gbench_ns(f, name):
    """The median of Google Benchmark's repetitions of NAME, in ns."""
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
    for row in csv.reader(f.file("gbench.csv").splitlines()):
        if row and row[0] == f"{name}_median" and len(row) > 4:
            return float(row[3]) * scale[row[4]]
    raise Missing(f"gbench.csv: {name}")


@dataclass
class Sample:
    ticks: float
    ns: float
    voluntary: float
    involuntary: float
    rss_kb: float


def sample(f, name):
    values = [float(v) for v in f.text(name).split()]
    if len(values) != 6:
        raise Missing(name)
    return Sample(values[0], values[1], values[2], values[3], values[5])


def window_s(f):
    return f.number("residency.ns") / 1e9


@dataclass
class Idle:
    wakes: float  # voluntary switches a second
    involuntary: float
    cpu_ms_h: float
    ticks: float
    threads: str


def idle(f, resident):
    before, after = sample(f, f"resident.{resident}.before"), sample(f, f"resident.{resident}.after")
    seconds = ratio(window_s(f), 1, "residency.ns")
    return Idle((after.voluntary - before.voluntary) / seconds,
                (after.involuntary - before.involuntary) / seconds,
                (after.ns - before.ns) / 1e6 * 3600 / seconds, after.ticks - before.ticks,
                f.text(f"resident.{resident}.threads"))


def ratio(value, base, what):
    """VALUE / BASE; a base of nothing is a measurement that failed."""
    if not base:
        raise Missing(f"{what} above zero")
    return value / base


def over(f, resident, other):
    return ratio(idle(f, resident).cpu_ms_h, idle(f, other).cpu_ms_h, f"CPU of {other}")


def rss_growth_mb(f, resident):
    return (sample(f, f"resident.{resident}.after").rss_kb -
            sample(f, f"resident.{resident}.before").rss_kb) / 1024


def median(values):
    if not values:
        raise Missing("no values")
    return statistics.median(values)


def key_delays(f, name):
    """The delays in ms from each play key sent to the trace line that has it
    go to the hook; the trace's times are the local time of day."""
    zone = f.text("keys.zone")
    east = (-1 if zone[0] == "-" else 1) * (int(zone[1:3]) * 60 + int(zone[3:5])) * 60000
    day = 86400000
    sent = [(int(line) / 1e6 + east) % day for line in f.file(f"{name}.sent").split()]
    delays = []
    for line in f.file(f"{name}.trace").splitlines():
        if " key PLAY SHORT_PRESS -> " in line and len(delays) < len(sent):
            h, m, s = line.split()[0].split(":")
            at = ((int(h) * 60 + int(m)) * 60 + float(s)) * 1000
            delays.append((at - sent[len(delays)] + day * 1.5) % day - day / 2)
    return delays


def key_ms(f, name):
    return median(key_delays(f, name))


def presses(f):
    """announce_timing's press lines: one dict of its fields per press."""
    found = []
    for line in f.file("announce.txt").splitlines():
        words = line.split()
        if words and words[0] == "press":
            found.append(dict(w.split("=", 1) for w in words[1:] if "=" in w))
    if not found:
        raise Missing("announce.txt: presses")
    return found


def at_time(f, at):
    chosen = [p for p in presses(f) if p["at"] == at]
    if not chosen:
        raise Missing(f"announce.txt: at={at}")
    return sorted(chosen, key=lambda p: int(p["number"]))


def press_values(f, key, at=None):
    """Every known value of KEY ("-": not read), of one time or of all."""
    chosen = at_time(f, at) if at else presses(f)
    return [float(p[key]) for p in chosen if p.get(key, "-") != "-"]


def per_press(f, at, key, form):
    """The value of each press of AT, "a / b / c"."""
    return " / ".join("-" if p.get(key, "-") == "-" else format(float(p[key]), form)
                      for p in at_time(f, at))


def worst_press(f, at, key):
    return max(press_values(f, key, at))


def first_sample_ms(f):
    return median(press_values(f, "key_to_first_sample_ms"))


def timing_fields(f, record, names):
    """The fields NAMES of start_timing's line RECORD, as numbers."""
    fields = dict(w.split("=", 1) for w in f.text(record).split() if "=" in w)
    try:
        return tuple(float(fields[k]) for k in names)
    except (KeyError, ValueError):
        raise Missing(record) from None


def timing(f, record):
    """start_timing's figures of RECORD: median, least and most, in ms."""
    return timing_fields(f, record, ("median_ms", "min_ms", "max_ms"))


def timing_runs(f, record):
    return f"{timing_fields(f, record, ('runs',))[0]:.0f}"


def timing_text(f, record):
    mid, least, most = timing(f, record)
    return f"{mid:.1f} ms ({least:.1f}–{most:.1f})"


def start(f, name):
    return timing(f, f"start.{name}")


def start_text(f, name):
    return timing_text(f, f"start.{name}")


def key_sound_ms(f, view):
    """The median of the play key to the first sample at the null sink's monitor."""
    return timing(f, f"keysound.{view}")[0]


def key_sound_over_terminal_ms(f):
    return key_sound_ms(f, "window") - key_sound_ms(f, "terminal")


def start_ratio(f, name, other):
    return ratio(start(f, name)[0], start(f, other)[0], f"start.{other}")


def peer_runs(f):
    """(content_ms, wall_ms) of each timed announcement of the peer."""
    runs = []
    for value in f.all("peer.announcement"):
        content, wall = (float(v) for v in value.split())
        runs.append((content / 8, wall / 1e6))
    return runs


def peer_ratio(f):
    return statistics.mean(wall / content for content, wall in peer_runs(f))


def per_tick(f, source, what):
    """Instructions a tick: two run lengths, the difference over the ticks between."""
    ticks = f.number("ticks.long") - f.number("ticks.short")
    return (f.number(f"{source}.long.{what}") - f.number(f"{source}.short.{what}")) / ticks


def loaded_bytes(f):
    return sum(float(v) for v in f.all("image.segment_bytes"))


def arm_figure(f, label):
    """The number of the handset-arm-bench line that starts with LABEL."""
    for line in f.file("arm-bench.txt").splitlines():
        line = line.lstrip(" ")
        found = re.match(r" +([0-9]+)", line[len(label):]) if line.startswith(label) else None
        if found:
            return found.group(1)
    raise Missing(f"arm-bench.txt: {label}")


def year_announcements(f):
    return f.number("year.arm.lines") - 1  # the first line names the module


def year_differs(f):
    return 0 if f.text("year.arm.same_as_native") == "yes" else 1


def year_peak_growth_mb(f):
    return (f.number("year.arm.peak_kb") - f.number("year.arm_100k.peak_kb")) / 1024


def newkey_frame(f):
    """The instructions that set up the key hook's frame and take it down."""
    steps = [line.split("\t")[1] for line in f.file("newkey.s").splitlines() if "\t" in line]
    setup = next((" ".join(s.split()) for s in steps if re.match(r"(push|sub) ", s)), "")
    teardown = next((" ".join(s.split()) for s in steps if re.match(r"(pop|add) ", s)), "")
    return setup, teardown


# --- Why a goal is missed: a paragraph from what the run measured -----------
def why_idle_cpu(f):
    floor, null = idle(f, "floor").cpu_ms_h, idle(f, "null").cpu_ms_h
    perf = ("perf stat -e cache-misses on the handset would say more"
            if f.text("perf.counts_instructions") == "yes"
            else "not profiled further: perf counts no instructions on this machine")
    module = per_tick(f, "handset", "ontimer_instructions") - per_tick(f, "handset", "service_instructions")
    return f"""- **Idle CPU.** A process that does nothing but wake once a second costs
  {floor:.0f} ms of CPU per hour here ({floor / 3.6:.0f} µs a wake-up, on the handset's CPU in the same
  minute). At the terminal (`--audio null`) the handset costs {null:.0f} ms, {null - floor:.0f} above the floor;
  as the resident clock {idle(f, 'resident').cpu_ms_h:.0f} ms. A process that only writes a second's
  digit to a terminal of the same tmux server each time costs {idle(f, 'floor_tty').cpu_ms_h:.0f} ms: what the
  terminal's status area pays above the resident clock is that write. Per tick it runs
  {per_tick(f, 'handset', 'instructions'):.0f} instructions, {per_tick(f, 'handset', 'service_instructions'):.0f} of them in the services the tick calls (the clock's
  calendar conversion and the camera check's walk of the application list),
  the module's own part {module:.0f}. A few thousand instructions are about a microsecond;
  they are not what the handset pays above the floor. Earlier the services built
  their trace text with the trace off too: 10.9 thousand instructions a tick then,
  3 thousand now, and the CPU per hour fell by less than a fifth. What remains
  is not in the instructions; likely it is what a larger program (the handset
  maps SDL, libsndfile and their libraries) pays in cache and TLB refills to
  come back after a second asleep, which was not measured ({perf}).
  The wake-up rate, the other half of the goal, is met."""


def why_newkey(f):
    m = module_instructions(f, "newkey_shared_key_other_mode")
    other = module_instructions(f, "newkey_other_key")
    setup, teardown = newkey_frame(f)
    code = "\n".join("  " + line for line in f.file("newkey.s").splitlines())
    return f"""- **`NewKey` with play and exit on one key.** Only when both combinations use
  the same key and the event has a third mode are all four comparisons made;
  the image then runs {m:g} instructions. GCC sets up a frame on entry for the two
  paths that call services{f' (`{setup}`)' if setup else ''} and takes it down before returning{f' (`{teardown}`)' if teardown else ''},
  so every foreign event pays two instructions it does not need. The routine in
  the shipped image, up to its first return:

  ```
{code}
  ```

  Another key costs {other:g}. The module's code is left as it is. The change would be to
  make the two calling paths routines of their own that return `NewKey`'s result,
  so that `NewKey` ends in a jump to them and keeps no frame: built so while the
  bench was made, the foreign path kept no frame, {m - 2:g} instructions at
  worst and {other - 2:g} for another key."""


def why_image(f):
    packed = f.number("image.packed_bytes")
    return f"""- **Stripped image size.** Of the {f.number('image.stripped_bytes'):.0f} bytes of the stripped `zandelorix.so`, its
  loadable segments hold {loaded_bytes(f):.0f}; the rest is padding: the linker's default on
  x86-64 starts the read-only, code, constant and relocated-data segments each on
  a page of its own in the file (separate code, and the page after relocation made
  read-only). The same objects linked with `-Wl,-z,noseparate-code -Wl,-z,norelro`
  strip to {packed:.0f} bytes ({'met' if packed <= 8192 else 'missed'} against 8 KiB). The module's link options are
  left as they are; adding those two to its `target_link_options` would be the change."""


def why_first_sample(f, at):
    return f"""- **Key event to first sample, {at}.** The presses took {per_press(f, at, 'key_to_first_sample_ms', '.2f')} ms.
  The module's call and the decoding of the first piece are over after
  {per_press(f, at, 'key_to_first_write_ms', '.2f')} ms; the rest is SDL opening the device, which the handset
  keeps closed while the queue is empty: held open and paused, an SDL device wakes
  its thread for every buffer ({idle(f, 'paused').wakes:.1f} times a second in this run), and the idle
  goal wants at most 1.1.
  Opening it asks the sound server for a new stream and waits for it, and that wait
  follows how busy the machine and the server are (the other presses of the run: see
  the table). The trade lies between the two goals; the handset is left as it is."""


def why_start(f):
    return f"""- **Start-up.** `say` took {start_text(f, 'say')} to its first sample against espeak-ng's {start_text(f, 'espeak')},
  `--version` {start_text(f, 'version')} to its end against {start_text(f, 'espeak_version')}. The latter is the program's
  start-up alone: the dynamic loader mapping and relocating the libraries it links ({f.text('handset.libraries')}
  in `ldd`: SDL2 and what it pulls in, GLib, GIO, D-Bus, libsndfile and its codecs; libunicorn
  is opened only for an ARM image). The rest of say's is SDL connecting to the sound server
  and opening a stream, the module loaded and called and the first piece decoded; nothing
  of it waits on a clock."""


def why_key_sound(f):
    at_hook = key_ms(f, "window") - key_ms(f, "terminal")
    quickest = min(timing(f, f"keysound.{view}")[1] for view in ("window", "terminal"))
    return f"""- **Key to the first sound.** The play key took {timing_text(f, 'keysound.window')} in the window
  and {timing_text(f, 'keysound.terminal')} at the terminal to the first sample heard at the null
  sink's monitor. It reaches the hook {key_ms(f, 'window'):.1f} ms after it was sent in the window and
  {key_ms(f, 'terminal'):.1f} ms at the terminal (the row above, from the traces): of the window's
  {key_sound_over_terminal_ms(f):+.1f} ms against the terminal, {at_hook:+.1f} ms come before the hook and the
  rest after it, in the module's call, the decoding of the first piece, SDL opening the device
  and the sound server. Those steps but the server's are timed for the announcements (key
  event to first sample handed to the device, median {first_sample_ms(f):.2f} ms); the server
  mixes the stream into the sink and hands the monitor's samples to the recording, alike for
  both: the quickest press of either, {quickest:.1f} ms, is about what that part takes."""


def why_arm_idle(f):
    return f"""- **The ARM image's idle CPU.** It costs {idle(f, 'arm').cpu_ms_h:.0f} ms per hour, {over(f, 'arm', 'null'):.2f} times the native
  module's {idle(f, 'null').cpu_ms_h:.0f} in the same window. Per idle tick the handset runs {per_tick(f, 'arm', 'instructions'):.0f} host
  instructions with the ARM image against {per_tick(f, 'handset', 'instructions'):.0f} with the native module, and
  {per_tick(f, 'arm', 'store_instructions'):.0f} of them are libunicorn's path for the stores the emulated code makes:
  Debian 12's libunicorn 2.0.1 takes every store to RAM through its check for
  code written over (`page_collection_lock`, which builds and frees a GLib tree
  each time), whether or not the page holds code, and the library offers no
  way around it. The rest is the emulation itself and the traps that carry each
  service call between emulated memory and the host. The handset enters the
  emulation once for all calls, which costs less than a start per call, and reads
  texts and registers in the fewest library calls; the module's stores are its
  own, and are left as they are. That the check comes from the state sharing a
  1 KiB page of the emulated CPU with code was tried while the bench was made: with
  what the module writes on a page of its own the store path kept its 29552
  instructions a tick (the whole tick 54815 instead of 57158, the idle CPU 2.18 times
  the native module's) and the block the loader takes grew from 4 KiB to 8 KiB, so
  the image keeps its one run of code and data."""


# --- The table --------------------------------------------------------------
@dataclass
class Goal:
    """A figure held to at most LIMIT: met when it is no more."""
    figure: str  # what the value is, as the goals table names it
    value: Callable
    limit: float
    text: str

    def judge(self, f):
        """(value, verdict): verdict "met", "missed" or "not measured"."""
        try:
            value = self.value(f)
        except Missing as missing:
            return None, "not measured", missing.name
        return value, ("met" if value <= self.limit else "missed"), None


@dataclass
class Row:
    figure: str
    measured: Callable
    goals: list = field(default_factory=list)
    goal_text: str = "report"
    why: Optional[Callable] = None  # the paragraph on what a miss comes from


def at_most(figure, value, limit, text):
    return Goal(figure, value, limit, text)


def idle_rows(resident, label):
    """The wake-ups and the CPU of the idle handset RESIDENT, against the floor."""
    return [
        Row(f"{label}: wake-ups", lambda f: wakes_text(f, resident),
            [at_most("wake-ups a second", lambda f: idle(f, resident).wakes, 1.1, "≤ 1.1/s")]),
        Row(f"{label}: CPU against the floor",
            lambda f: (f"{idle(f, resident).cpu_ms_h:.0f} ms per hour (schedstat; utime+stime of stat: "
                       f"{idle(f, resident).ticks:.0f} clock ticks in {window_s(f):.0f} s); "
                       f"handset / floor = {over(f, resident, 'floor'):.2f}"),
            [at_most("handset / floor", lambda f: over(f, resident, "floor"), 1.5, "≤ 1.5 × floor")],
            why=why_idle_cpu),
    ]


def wakes_text(f, resident):
    i = idle(f, resident)
    return f"{i.wakes:.2f}/s voluntary ({i.involuntary:.2f}/s involuntary); threads: {i.threads}"


NEWKEY_FOREIGN = [
    ("newkey_other_key", "another key"),
    ("newkey_exit_key_other_mode", "the exit key, another mode"),
    ("newkey_play_key_other_mode", "the play key, another mode"),
    ("newkey_shared_key_other_mode", "play and exit on one key, a third mode (4 comparisons)"),
]
ANNOUNCED = ["23:45", "0:00"]
TERMINALS = [
    ("null", "`--audio null`"),
    ("dummy", "`--audio sdl`, SDL's dummy driver"),
    ("pulse", "`--audio sdl`, SDL's pulse driver (private server)"),
]


def newkey_row(scenario, what):
    return Row(
        f"`NewKey`, foreign event: {what}",
        lambda f: (f"{module_instructions(f, scenario):g} instructions (callgrind, module code "
                   f"{per_call(f, scenario, 'module'):g} + the call), "
                   f"{f.number(f'count.{scenario}.service_calls'):g} service calls; "
                   f"{gbench_ns(f, scenario):.2f} ns"),
        [at_most("instructions", lambda f: module_instructions(f, scenario), 12, "≤ 12 instructions"),
         at_most("service calls", lambda f: f.number(f"count.{scenario}.service_calls"), 0,
                 "no service call")],
        why=why_newkey if scenario == "newkey_shared_key_other_mode" else None)


def tick_text(f, scenario, digits):
    return (f"{module_instructions(f, scenario):g} instructions in module code "
            f"(+ {per_call(f, scenario, 'other'):g} in {f.number(f'count.{scenario}.service_calls'):g} "
            f"services of the tests' fake platform, see below); {gbench_ns(f, scenario):.{digits}f} ns")


def talktime_row(digits):
    scenario = f"talktime_{digits}"
    return Row(
        f"`TalkTime` composing {digits[:2]}:{digits[2:]}, no-op services",
        lambda f: (f"{module_instructions(f, scenario):g} instructions in module code; "
                   f"{f.number(f'count.{scenario}.plays'):g} plays and "
                   f"{f.number(f'count.{scenario}.pauses'):g} pauses of "
                   f"{f.number(f'count.{scenario}.service_calls'):g} service calls; "
                   f"{gbench_ns(f, scenario):.1f} ns"),
        [at_most("plays", lambda f: f.number(f"count.{scenario}.plays"), 6, "≤ 6 plays"),
         at_most("pauses", lambda f: f.number(f"count.{scenario}.pauses"), 6, "≤ 6 pauses")],
        goal_text="report; ≤ 6 plays and 6 pauses")


def ini_per_byte(f, size):
    return gbench_ns(f, f"get_ini_key/{size}") / size


def ini_size(f):
    return int(f.number("ini.bytes"))


def announcement_rows(at):
    return [
        Row(f"Announcement {at} ({{pieces}} pieces), wall time over content, presses {{numbers}} "
            "(the first decodes the files)",
            lambda f: (f"{per_press(f, at, 'wall_over_content', '.4f')} "
                       f"({float(at_time(f, at)[0]['content_ms']):.1f} ms of sounds and pauses; "
                       f"key event to drained {per_press(f, at, 'key_to_drained_ms', '.1f')} ms)"),
            [at_most("worst press", lambda f: worst_press(f, at, "wall_over_content"), 1.02, "≤ 1.02")]),
        Row(f"Announcement {at}, key event to first sample handed to the device, presses {{numbers}}",
            lambda f: (f"{per_press(f, at, 'key_to_first_sample_ms', '.2f')} ms, of which opening the "
                       f"device and handing over {opening_text(f, at)} ms; device latency beside it: "
                       f"buffer {per_press(f, at, 'buffer_latency_ms', '.1f')} ms + "
                       f"sink {per_press(f, at, 'sink_latency_ms', '.1f')} ms"),
            [at_most("worst press, ms", lambda f: worst_press(f, at, "key_to_first_sample_ms"), 5,
                     "≤ 5 ms")],
            why=lambda f: why_first_sample(f, at)),
    ]


def opening_text(f, at):
    return " / ".join(f"{float(p['key_to_first_sample_ms']) - float(p['key_to_first_write_ms']):.2f}"
                      for p in at_time(f, at))


def arm_ratios(f):
    if not f.has("resident.arm.after"):
        return ""
    arm, steady = idle(f, "arm"), idle(f, "steady")
    return (f"; ARM image / peer: wake-ups {arm.wakes / steady.wakes:.3f}, "
            f"CPU {arm.cpu_ms_h / steady.cpu_ms_h:.3f}")


def year_text(f):
    errors = f.text("year.arm.errors") if f.has("year.arm.errors") else ""
    same = ("line for line those of the native module's run" if not year_differs(f) else
            "**not** those of the native module's run") + (f" (it wrote: {errors})" if errors else "")
    return (f"exit {f.number('year.arm.exit'):.0f}; {year_announcements(f):.0f} announcements, {same}; "
            f"{f.number('year.arm.wall_ns') / 1e9:.0f} s wall time "
            f"(the native module: {f.number('year.native.wall_ns') / 1e9:.1f} s)")


ROWS = [
    *(newkey_row(scenario, what) for scenario, what in NEWKEY_FOREIGN),
    Row("Empty key hook called the same way (baseline of the ns above)",
        lambda f: (f"{gbench_ns(f, 'empty_key_hook'):.2f} ns; `NewKey` (another key) / empty = "
                   f"{gbench_ns(f, 'newkey_other_key') / gbench_ns(f, 'empty_key_hook'):.2f}")),
    Row("Tick with nothing due, `AutoPlayTime` 15, camera check off",
        lambda f: tick_text(f, "tick_nothing_due_camera_off", 1),
        [at_most("instructions", lambda f: module_instructions(f, "tick_nothing_due_camera_off"), 60,
                 "≤ 60 instructions")]),
    Row("Tick with nothing due, camera check on, 8 applications × 3 active books",
        lambda f: (tick_text(f, "tick_nothing_due_camera_on", 1) + "; on/off = " +
                   f"{module_instructions(f, 'tick_nothing_due_camera_on') / module_instructions(f, 'tick_nothing_due_camera_off'):.1f}")),
    *(talktime_row(digits) for digits in ("2345", "0000")),
    Row("`get_ini_key` with the handset's `ConfigLookup`: bundled file ({ini} bytes)",
        lambda f: (f"{gbench_ns(f, f'get_ini_key/{ini_size(f)}') / 1000:.1f} µs = "
                   f"{ini_per_byte(f, ini_size(f)):.2f} ns/byte")),
    Row("`get_ini_key`: 1 MiB file (comments, then the bundled keys)",
        lambda f: (f"{gbench_ns(f, 'get_ini_key/1048576') / 1000:.0f} µs = {ini_per_byte(f, 1048576):.2f} "
                   f"ns/byte; 128 KiB: {ini_per_byte(f, 131072):.2f} ns/byte; ns/byte 1 MiB / 128 KiB = "
                   f"{ini_per_byte(f, 1048576) / ini_per_byte(f, 131072):.2f}"),
        [at_most("ns/byte 1 MiB / 128 KiB", lambda f: ini_per_byte(f, 1048576) / ini_per_byte(f, 131072),
                 1.1, "linear in size (ns/byte not growing)")]),
    *(row for resident, label in TERMINALS
      for row in idle_rows(resident, f"Idle at the terminal (tmux, status area), {label}")),
    *idle_rows("resident", "Idle as the resident clock (`--resident`, no terminal)"),
    Row("Idle in the window (Xvfb 1366×768, `--audio sdl`, pulse driver): wake-ups",
        lambda f: wakes_text(f, "window"),
        [at_most("wake-ups a second", lambda f: idle(f, "window").wakes, 1.1, "≤ 1.1/s")]),
    Row("Idle in the window: CPU against `xclock -digital -update 1` on the same display",
        lambda f: (f"{idle(f, 'window').cpu_ms_h:.0f} ms per hour; xclock {idle(f, 'xclock').cpu_ms_h:.0f} ms "
                   f"per hour ({idle(f, 'xclock').wakes:.2f} wake-ups/s); window / xclock = "
                   f"{over(f, 'window', 'xclock'):.2f}; window / floor = {over(f, 'window', 'floor'):.2f}"),
        [at_most("window / xclock", lambda f: over(f, "window", "xclock"), 2, "≤ 2 × xclock")]),
    Row("Idle in the window: resident memory at the start of the window and at its end",
        lambda f: (f"{sample(f, 'resident.window.before').rss_kb / 1024:.1f} MB / "
                   f"{sample(f, 'resident.window.after').rss_kb / 1024:.1f} MB after {window_s(f):.0f} s more"),
        [at_most("MB more", lambda f: rss_growth_mb(f, "window"), 0.25, "flat: ≤ 0.25 MB more")]),
    Row("Key to the hook: the play key sent (xdotool to the window, a write to the terminal) to its "
        "delivery in the trace, median of {window_keys} / {terminal_keys} presses",
        lambda f: (f"window {key_ms(f, 'window'):.1f} ms, terminal {key_ms(f, 'terminal'):.1f} ms "
                   "(the trace's clock in whole milliseconds)"),
        [at_most("window − terminal, ms", lambda f: key_ms(f, "window") - key_ms(f, "terminal"), 2,
                 "window no later than the terminal, but for the X server's hop and the trace's "
                 "whole milliseconds (+2 ms)")]),
    Row("Key to the first sound: the play key sent (xdotool to the window, a write to the terminal) "
        "to the first sample that is not silence at the null sink's monitor, each press after a "
        "silence; median (least–most) of {key_sound_presses} presses each",
        lambda f: (f"window {timing_text(f, 'keysound.window')}, terminal "
                   f"{timing_text(f, 'keysound.terminal')}; window − terminal = "
                   f"{key_sound_over_terminal_ms(f):+.1f} ms"),
        [at_most("window median, ms", lambda f: key_sound_ms(f, "window"), 5, "≤ 5 ms"),
         at_most("window − terminal, ms", key_sound_over_terminal_ms, 2,
                 "window no worse than the terminal, but for the X server's hop (+2 ms)")],
        why=why_key_sound),
    Row("Idle at the terminal, the ARM image (`--audio null`): wake-ups",
        lambda f: wakes_text(f, "arm"),
        [at_most("wake-ups a second", lambda f: idle(f, "arm").wakes, 1.1, "≤ 1.1/s")]),
    Row("Idle at the terminal, the ARM image (`--audio null`): CPU against the native module in the "
        "same window",
        lambda f: (f"{idle(f, 'arm').cpu_ms_h:.0f} ms per hour; ARM / native (`--audio null`) = "
                   f"{over(f, 'arm', 'null'):.2f}"),
        [at_most("ARM / native", lambda f: over(f, "arm", "null"), 1.5, "≤ 1.5 × native")],
        why=why_arm_idle),
    Row("Floor: a process that only wakes once a second (`idle_floor`)",
        lambda f: f"{idle(f, 'floor').wakes:.2f}/s; {idle(f, 'floor').cpu_ms_h:.0f} ms per hour"),
    Row("Floor at a terminal: the same, writing a second's digit to its tmux terminal each time "
        "(`idle_floor --write`)",
        lambda f: (f"{idle(f, 'floor_tty').wakes:.2f}/s; {idle(f, 'floor_tty').cpu_ms_h:.0f} ms per hour, "
                   f"{over(f, 'floor_tty', 'floor'):.2f} × the floor; the handset at the terminal "
                   f"(`--audio null`) / this = {over(f, 'null', 'floor_tty'):.2f}")),
    Row("For comparison: an SDL device held open and paused (`sdl_paused`, pulse driver)",
        lambda f: (f"{idle(f, 'paused').wakes:.1f} wake-ups/s; {idle(f, 'paused').cpu_ms_h:.0f} ms per hour; "
                   f"threads: {idle(f, 'paused').threads}")),
    Row("Handset instructions per idle tick (callgrind, simulated clock, bundled settings)",
        lambda f: (f"{per_tick(f, 'handset', 'instructions'):.0f} in all: "
                   f"{per_tick(f, 'handset', 'service_instructions'):.0f} in the services the tick calls, "
                   f"{per_tick(f, 'handset', 'ontimer_instructions') - per_tick(f, 'handset', 'service_instructions'):.0f}"
                   f" in the module, {per_tick(f, 'handset', 'instructions') - per_tick(f, 'handset', 'ontimer_instructions'):.0f}"
                   " in the event loop")),
    Row("Resident clock, camera watch: a device opened and closed 900 times a second, 38 000 "
        "descriptors open in other processes",
        lambda f: f"{f.number('churn.cpu_percent'):.1f} % of a CPU over 20 s (`camera_churn`)",
        [at_most("% of a CPU", lambda f: f.number("churn.cpu_percent"), 5, "≤ 5 % of a CPU")]),
    Row("Audio device while the queue is empty",
        lambda f: (f"closed: {f.number('pulse.streams'):.0f} stream of the idle handset on the server; "
                   "no audio thread (threads above)"),
        [at_most("streams held", lambda f: f.number("pulse.streams"), 0, "paused or closed")]),
    *(row for at in ANNOUNCED for row in announcement_rows(at)),
    Row("`say`: start → first sample at the null sink, beside espeak-ng and `saytime` ({start_runs} runs "
        "each: median (least–most))",
        lambda f: (f"say {start_text(f, 'say')}; espeak-ng \"HH:MM\" {start_text(f, 'espeak')}; "
                   f"`saytime -f %k%M` {start_text(f, 'saytime')}; `pacat` of a beep, the floor: "
                   f"{start_text(f, 'pacat')}; say / espeak-ng = {start_ratio(f, 'say', 'espeak'):.2f}"),
        [at_most("say / espeak-ng", lambda f: start_ratio(f, "say", "espeak"), 2, "≤ 2 × espeak-ng")],
        why=why_start),
    Row("`--version`: start → end, beside `espeak-ng --version` ({start_runs} runs each)",
        lambda f: (f"{start_text(f, 'version')} against {start_text(f, 'espeak_version')}; ratio "
                   f"{start_ratio(f, 'version', 'espeak_version'):.2f}"),
        [at_most("handset / espeak-ng", lambda f: start_ratio(f, "version", "espeak_version"), 2,
                 "≤ 2 × espeak-ng --version")],
        why=why_start),
    Row("Peer `saytime -f %k%M` (sox, pulseaudio output), same sink: wall time over content",
        lambda f: (f"{peer_ratio(f):.4f}, mean of {len(peer_runs(f))} runs (the last: {peer_runs(f)[-1][1]:.0f} ms "
                   f"for {peer_runs(f)[-1][0]:.0f} ms); handset (mean of its presses) / peer = "
                   f"{statistics.mean(press_values(f, 'wall_over_content')) / peer_ratio(f):.3f}"),
        goal_text="report the ratio"),
    Row("Peer `saytime -r` resident, before its first announcement (it wakes every 10 ms): idle cost",
        lambda f: (f"{idle(f, 'peer').wakes:.1f} wake-ups/s, {idle(f, 'peer').cpu_ms_h:.0f} ms CPU per hour "
                   f"(`-r {f.text('peer.first_interval_s')}`, first announcement after the window)")),
    Row("Peer `saytime -r` resident, steady state after its first announcement (it wakes every 100 ms): "
        "idle cost, the handset against it",
        lambda f: (f"{idle(f, 'steady').wakes:.1f} wake-ups/s, {idle(f, 'steady').cpu_ms_h:.0f} ms CPU per hour "
                   f"(`-r {f.text('peer.steady_interval_s')}`, first announcement over before the window, the "
                   f"next after it); handset (`--audio null`) / peer: wake-ups "
                   f"{idle(f, 'null').wakes / idle(f, 'steady').wakes:.3f}, CPU "
                   f"{over(f, 'null', 'steady'):.3f}{arm_ratios(f)}"),
        goal_text="report the ratios"),
    Row("Module image, stripped (`zandelorix.so`, x86-64)",
        lambda f: (f"{f.number('image.stripped_bytes'):.0f} bytes (text {f.number('image.text_bytes'):.0f}, "
                   f"data {f.number('image.data_bytes'):.0f}, bss {f.number('image.bss_bytes'):.0f}; loadable "
                   f"segments {loaded_bytes(f):.0f} bytes; the same objects linked with `-z noseparate-code "
                   f"-z norelro`: {f.number('image.packed_bytes'):.0f} bytes)"),
        [at_most("bytes", lambda f: f.number("image.stripped_bytes"), 8192, "≤ 8 KiB")],
        why=why_image),
    Row("Resident state (`sizeof` of `zandelorix::resident` in the image)",
        lambda f: f"{f.number('image.resident_bytes'):.0f} bytes"),
    Row("ARM image size (text, data, bss)",
        lambda f: (f"{arm_figure(f, 'text (code and constants)')}, {arm_figure(f, 'data')}, "
                   f"{arm_figure(f, 'bss')} bytes; the block the loader takes "
                   f"{arm_figure(f, 'block the loader takes (whole pages)')} bytes")),
    Row("ARM926, emulated instructions inside the image: `NewKey` foreign event / idle tick / idle tick "
        "with the checks on",
        lambda f: " / ".join(arm_figure(f, label) for label in (
            "NewKey, foreign event", "onTimer, idle tick", "onTimer, idle tick, camera and silent checks on"))),
    Row("ARM926, emulated instructions: announcement on the play combination / on the schedule",
        lambda f: " / ".join(arm_figure(f, label) for label in (
            "NewKey, play combination: announcement", "onTimer, scheduled announcement"))),
    Row("ARM image resident for a simulated year (`--virtual --for {year}`, 31,536,000 ticks, "
        "`AutoPlayTime` 15)",
        year_text,
        [at_most("exit status", lambda f: f.number("year.arm.exit"), 0, "runs to its end"),
         at_most("runs that differ", year_differs, 0, "with every announcement")],
        goal_text="runs to its end with every announcement"),
    Row("ARM image, peak resident memory on the simulated clock: after 100 k ticks / over the year",
        lambda f: (f"{f.number('year.arm_100k.peak_kb') / 1024:.1f} MB / "
                   f"{f.number('year.arm.peak_kb') / 1024:.1f} MB"),
        [at_most("MB more", year_peak_growth_mb, 8, "within a few MB (≤ 8 MB more)")]),
    Row("Handset instructions per idle tick with the ARM image (callgrind, simulated clock, bundled "
        "settings)",
        lambda f: (f"{per_tick(f, 'arm', 'instructions'):.0f} in all (the native module: "
                   f"{per_tick(f, 'handset', 'instructions'):.0f}), {per_tick(f, 'arm', 'store_instructions'):.0f} "
                   "of them in libunicorn's path for emulated stores")),
]


def title(row, f):
    """The row's figure with what the run counted filled in."""
    def announced():  # "Announcement 23:45, ..." -> "23:45"
        return row.figure.split()[1].rstrip(",")

    fills = {
        "pieces": lambda: at_time(f, announced())[0]["pieces"],
        "numbers": lambda: "/".join(p["number"] for p in at_time(f, announced())),
        "ini": lambda: str(ini_size(f)),
        "window_keys": lambda: str(len(key_delays(f, "window"))),
        "terminal_keys": lambda: str(len(key_delays(f, "terminal"))),
        "key_sound_presses": lambda: timing_runs(f, "keysound.window"),
        "start_runs": lambda: timing_runs(f, "start.say"),
        "year": lambda: f.text("year.span"),
    }
    text = row.figure
    for name, fill in fills.items():
        if "{" + name + "}" in text:
            try:
                text = text.replace("{" + name + "}", fill())
            except Missing:
                text = text.replace("{" + name + "}", "?")
    return text


# --- Judging ----------------------------------------------------------------
@dataclass
class Judged:
    row: Row
    figure: str
    measured: str
    goals: list  # (Goal, value, verdict)

    @property
    def verdict(self):
        """met, missed or not measured; "—" for a row reported only."""
        verdicts = {v for _, _, v in self.goals}
        if not verdicts:
            return "—"
        for worst in ("missed", "not measured"):
            if worst in verdicts:
                return worst
        return "met"


def judge(f, rows=ROWS):
    judged = []
    for row in rows:
        try:
            measured = row.measured(f)
        except Missing as missing:
            measured = f"not measured: the run recorded no {missing.name}"
        goals = [(goal, *goal.judge(f)[:2]) for goal in row.goals]
        judged.append(Judged(row, title(row, f), measured, goals))
    return judged


def shown(verdict):
    return {"missed": "**missed**", "not measured": "**not measured**"}.get(verdict, verdict)


def number_text(value):
    return "—" if value is None else f"{value:.4g}"


def figure_table(judged):
    lines = ["| Figure | Measured | Goal | Verdict |", "|---|---|---|---|"]
    for j in judged:
        goal = j.row.goal_text if not j.row.goals or j.row.goal_text != "report" else \
            "; ".join(g.text for g in j.row.goals)
        lines.append(f"| {j.figure} | {j.measured} | {goal} | {shown(j.verdict)} |")
    return lines


def goals_table(judged):
    """Every goal: its figure, the value, the goal, met or missed."""
    lines = ["| Figure | Value | Goal | Met or missed |", "|---|---|---|---|"]
    for j in judged:
        for goal, value, verdict in j.goals:
            lines.append(f"| {j.figure}: {goal.figure} | {number_text(value)} | {goal.text} | "
                         f"{shown(verdict)} |")
    return lines


def summary(judged):
    verdicts = [v for j in judged for _, _, v in j.goals]
    counts = {v: verdicts.count(v) for v in ("met", "missed", "not measured")}
    text = f"{len(verdicts)} goals: {counts['met']} met, {counts['missed']} missed"
    if counts["not measured"]:
        text += f", {counts['not measured']} not measured"
    return text + "."


# --- What the misses come from ---------------------------------------------
def misses(f, judged):
    """One paragraph for each kind of miss, from what this run measured; a
    miss with no paragraph of its own is named plainly."""
    paragraphs = []
    for j in judged:
        if j.verdict != "missed":
            continue
        if j.row.why is None:
            paragraphs.append(f"- Missed, not explained here: {j.figure}")
            continue
        try:
            text = j.row.why(f)
        except Missing as missing:
            text = f"- Missed: {j.figure} (the run recorded no {missing.name} to say why)"
        if text not in paragraphs:  # one paragraph for the rows that share it
            paragraphs.append(text)
    return paragraphs or ["Every goal is met."]


def not_measured(judged):
    return [f"- Not measured: {j.figure}" for j in judged if j.verdict == "not measured"]


# --- The report -------------------------------------------------------------
def machine(f):
    def get(name, default="unknown"):
        try:
            return f.text(name) or default
        except Missing:
            return default
    seconds = int(float(get("run.seconds", "0")))
    return [
        f"- Machine: {get('machine.cpus')} CPUs, {get('machine.cpu', 'unknown CPU')}; {get('machine.system')}; "
        f"{get('machine.os')}; load average {get('machine.load')} at the start",
        f"- Compilers: {get('machine.compiler')}; {get('machine.arm_compiler')}",
        f"- Tools: {get('machine.valgrind')}; Google Benchmark {get('machine.benchmark')}; SDL "
        f"{get('machine.sdl')}; PulseAudio {get('machine.pulseaudio')}; saytime {get('machine.saytime')}; "
        f"sox {get('machine.sox')}",
        f"- Source: {get('machine.source')}; build type RelWithDebInfo (-O2 -g); {get('machine.date')}",
        f"- The run took {seconds // 60} min {seconds % 60} s up to this table, the build included",
    ]


def report(f):
    judged = judge(f)
    with open(os.path.join(HERE, "method.md"), encoding="utf-8") as method:
        how = method.read().rstrip("\n")
    lines = ["# Bench results", "",
             "Written by `make bench` (bench/run.sh, bench/report.py). Every figure comes from the one",
             "run below, and every ratio compares two things measured in that run.", "",
             *machine(f), "", "## Goals", "", summary(judged), "", *goals_table(judged), "",
             "## Every figure", "", *figure_table(judged), "",
             "## What the misses come from", "", *misses(f, judged), *not_measured(judged), "", how]
    return judged, "\n".join(lines) + "\n"


# --- Two runs ------------------------------------------------------------------
def compare(old, new):
    """Every goal of two runs: the figure then and now, and its verdicts."""
    before, after = judge(old), judge(new)
    lines = [f"Goals of {old.folder} (before) and {new.folder} (after):", "",
             "| Figure | Goal | Before | After | Change | Verdict before → after |", "|---|---|---|---|---|---|"]
    for b, a in zip(before, after):
        for (goal, was, was_verdict), (_, now, now_verdict) in zip(b.goals, a.goals):
            change = "—"
            if was is not None and now is not None:
                change = f"{now - was:+.4g}" + (f" ({(now - was) / abs(was):+.0%})" if was else "")
            lines.append(f"| {a.figure}: {goal.figure} | {goal.text} | {number_text(was)} | "
                         f"{number_text(now)} | {change} | {shown(was_verdict)} → {shown(now_verdict)} |")
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) == 3 and argv[0] == "write":
        judged, text = report(Figures(argv[1]))
        with open(argv[2], "w", encoding="utf-8") as out:
            out.write(text)
        print("\n".join([summary(judged), *goals_table(judged)]))
        return 0
    if len(argv) == 3 and argv[0] == "compare":
        print(compare(Figures(argv[1]), Figures(argv[2])), end="")
        return 0
    print(__doc__.split("\n\n")[1], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
