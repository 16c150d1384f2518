#!/usr/bin/env python3
"""The handset as a window, end to end under Xvfb. xdotool holds and clicks
keys as a person does; the trace must show each key event within 50 ms of
when it happened, the hook's answers acted on (the volume keys lower and
raise what the wav output holds), and the window must quit when it is
closed or the program is signalled, and stay after the module unloads. On
screens of the common sizes the window opens to fit, and its screenshot
must be legible: tesseract reads every key's name, and no line runs across
a key.

Usage: window_xvfb_test.py HANDSET TOOL MODULE SCREENSHOT_PNG
  TOOL            window_test_tool (the layout, a close request, the display)
  MODULE          the module for the unload run (the ARM image where built)
  SCREENSHOT_PNG  where the run's screenshot goes, as PNG

Xvfb and the handset are started here and awaited by what they say; the
time-outs only bound a failure. Key times are judged against the times the
xdotool steps were sent, on the handset's real-time clock, which follows
the local time of day.
"""
import collections
import datetime
import math
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import wave
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "testing"))
import handset_fixture  # noqa: E402

HANDSET = TOOL = MODULE = SCREENSHOT = None
TIMEOUT = 30.0     # seconds; only a failing run waits this long
# A key event is on time within 50 ms of its xdotool step, either way: the
# handset's clock is the wall clock read afresh at its wakes, and under load
# its reading and the test's may be some milliseconds apart.
ON_TIME_MS = 50    # how late a key event may be, after its xdotool step
EARLY_MS = 50      # how early
LONG_PRESS_MS = 600
REPEAT_MS = 200
RATE = 22050
TONE_SAMPLES = 2205  # 100 ms
PAUSE_MS = 50



def local_ms():
    """The local time of day in ms, as the handset clock reads it."""
    now = datetime.datetime.now()
    return ((now.hour * 60 + now.minute) * 60 + now.second) * 1000 + now.microsecond / 1000.0


def clock_ms(text):
    h, m, s = text.split(":")
    return (int(h) * 60 + int(m)) * 60000 + float(s) * 1000


def day_difference(a, b):
    """a - b in ms, across midnight if need be."""
    d = (a - b) % 86400000
    return d - 86400000 if d > 43200000 else d


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def wait_for(condition, what, timeout=TIMEOUT, state=lambda: ""):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what + state())
        time.sleep(0.02)  # polling a file; the outcome never depends on it


def make_config_dir():
    tone = b"".join(struct.pack("<h", int(16384 * math.sin(2 * math.pi * 440 * i / RATE)))
                    for i in range(TONE_SAMPLES))
    return handset_fixture.make_config_dir("zx-window-", PAUSE_MS, tone)


class Bitmap:
    """A BMP file as the handset writes it: rows of (r, g, b), top first."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        offset = struct.unpack_from("<I", data, 10)[0]
        self.width, height = struct.unpack_from("<ii", data, 18)
        self.height = abs(height)
        step = struct.unpack_from("<H", data, 28)[0] // 8
        stride = (self.width * step + 3) & ~3
        self.rows = []
        for y in range(self.height):
            base = offset + (y if height < 0 else self.height - 1 - y) * stride
            row = data[base:base + self.width * step]
            self.rows.append([(row[x + 2], row[x + 1], row[x]) for x in range(0, len(row), step)])

    def grey(self, x, y, w, h):
        return [[sum(p) // 3 for p in row[x:x + w]] for row in self.rows[y:y + h]]

    def write_png(self, path):
        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body +
                    struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff))
        raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in self.rows)
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" +
                    chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)) +
                    chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


# Reading key names as a person would: each key's first line of ink (its
# name, above the keyboard keys that give it), cut out, dark on white, at
# one height of capitals, one name a line for tesseract; the digits in one
# line of their own, as the keypad orders them.
CAPITALS_PX = 28
INK_STEP = 40       # grey levels from the key's face that count as ink
GAP_PX = 12


def resized(grey, factor):
    """Bilinear, so that tesseract meets letters of the size it reads best."""
    h, w = len(grey), len(grey[0])
    height, width = max(1, round(h * factor)), max(1, round(w * factor))
    out = []
    for y_out in range(height):
        y = min(max((y_out + 0.5) / factor - 0.5, 0), h - 1)
        y0 = int(y)
        y1, wy = min(y0 + 1, h - 1), y - y0
        a, b = grey[y0], grey[y1]
        row = []
        for x_out in range(width):
            x = min(max((x_out + 0.5) / factor - 0.5, 0), w - 1)
            x0 = int(x)
            x1, wx = min(x0 + 1, w - 1), x - x0
            row.append(int((a[x0] * (1 - wx) + a[x1] * wx) * (1 - wy) +
                           (b[x0] * (1 - wx) + b[x1] * wx) * wy))
        out.append(row)
    return out


def name_ink(bitmap, rect):
    """The first line of ink inside a key, clear of its rounded corners:
    light ink on the dark face made dark on white, cut to the ink."""
    x, y, w, h = rect
    corner = round(h * 0.16) + 1
    grey = bitmap.grey(x + 2, y + corner, w - 4, h - 2 * corner)
    face = collections.Counter(v for row in grey for v in row).most_common(1)[0][0]
    inked = [any(abs(v - face) > INK_STEP for v in row) for row in grey]
    if True not in inked:
        return None
    top = inked.index(True)
    bottom = top
    while bottom < len(grey) and inked[bottom]:
        bottom += 1
    grey = grey[top:bottom]
    columns = [i for i in range(len(grey[0])) if any(abs(row[i] - face) > INK_STEP for row in grey)]
    grey = [row[columns[0]:columns[-1] + 1] for row in grey]
    brightest = max(max(row) for row in grey)
    return resized([[255 - (v - face) * 255 // max(1, brightest - face) if v > face else 255
                     for v in row] for row in grey], CAPITALS_PX / len(grey))


def read_lines(lines, whitelist, psm):
    """tesseract's reading of `lines` (each a list of images side by side)."""
    width = max(sum(len(image[0]) for image in line) + GAP_PX * (len(line) + 1) for line in lines)
    page = []
    for line in lines:
        page += [[255] * width for _ in range(GAP_PX)]
        for y in range(max(len(image) for image in line)):
            row = [255] * GAP_PX
            for image in line:
                row += (image[y] if y < len(image) else [255] * len(image[0])) + [255] * GAP_PX
            page.append(row + [255] * (width - len(row)))
    page += [[255] * width for _ in range(GAP_PX)]
    with tempfile.NamedTemporaryFile(suffix=".pgm") as f:
        f.write(b"P5\n%d %d\n255\n" % (width, len(page)) + bytes(v for row in page for v in row))
        f.flush()
        text = subprocess.run(["tesseract", f.name, "-", "--psm", psm,
                               "-c", "tessedit_char_whitelist=" + whitelist],
                              capture_output=True, text=True, check=True).stdout
    return [re.sub("[^A-Z0-9]", "", line) for line in text.splitlines() if line.strip()]


def unreadable_names(bitmap, controls):
    """The keys whose names tesseract reads otherwise, with its reading.
    Underscores count for nothing: a name is read by its letters."""
    names = [n for n in controls if not n.isdigit() and n not in ("SILENT", "CAMERA")]
    digits = sorted((n for n in controls if n.isdigit()), key=lambda d: (d == "0", d))
    ink = {n: name_ink(bitmap, controls[n]) for n in names + digits}
    missing = [n for n, image in ink.items() if image is None]
    if missing:
        return {n: "(no ink)" for n in missing}
    read = read_lines([[ink[n]] for n in names], "ABCDEFGHIJKLMNOPQRSTUVWXYZ_", "6")
    read += read_lines([[ink[d] for d in digits]], "0123456789", "7")
    wanted = [n.replace("_", "") for n in names] + ["".join(digits)]
    read += [""] * (len(wanted) - len(read))
    return {w: r for w, r in zip(wanted, read) if w != r}


def lines_across_keys(bitmap, controls):
    """Rows inside a key, clear of its corners, held for the most part by
    one colour that is not the key's face: a line drawn across it."""
    found = []
    for name, (x, y, w, h) in controls.items():
        if name in ("SILENT", "CAMERA"):
            continue
        corner = round(h * 0.16) + 1
        face = bitmap.rows[y + 2][x + w // 2]
        for row in bitmap.rows[y + corner:y + h - corner]:
            colour, count = collections.Counter(row[x + corner:x + w - corner]).most_common(1)[0]
            if colour != face and count > 0.85 * (w - 2 * corner):
                found.append(name)
                break
    return found


class Xvfb:
    """A private X server of `size`: its number comes through -displayfd
    once it listens, and a first connection is made before it counts as
    there, since under load one can still fail."""

    def __init__(self, size="1920x1080"):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", size + "x24",
             "-nolisten", "tcp"], pass_fds=(write_end,),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], TIMEOUT)
            if not ready:
                raise AssertionError("Xvfb did not start")
            part = os.read(read_end, 16)
            if not part:
                raise AssertionError("Xvfb ended: %s" % self.proc.wait())
            number += part
        os.close(read_end)
        self.display = ":" + number.decode().strip()
        subprocess.run([TOOL, "display", str(TIMEOUT)], check=True,
                       env=dict(os.environ, DISPLAY=self.display))

    def stop(self):
        self.proc.terminate()
        self.proc.wait(TIMEOUT)


class Run:
    """The handset in a window on the Xvfb display, traced to a file. A
    handset that found no display is started again, a few times: a busy
    server may turn a connection away."""

    STARTS = 3

    def __init__(self, xvfb, config_dir, args):
        self.xvfb = xvfb
        self.dir = tempfile.mkdtemp(prefix="zx-window-run-")
        self.trace = os.path.join(self.dir, "trace.txt")
        self.out = os.path.join(self.dir, "out.txt")
        self.err = os.path.join(self.dir, "err.txt")
        self.env = dict(os.environ, DISPLAY=xvfb.display)
        self.env.pop("WAYLAND_DISPLAY", None)
        for start in range(self.STARTS):
            with open(self.out, "wb") as out, open(self.err, "wb") as err:
                self.proc = subprocess.Popen(
                    [HANDSET, "--window", "--config-dir", config_dir,
                     "--trace=" + self.trace] + args,
                    stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=self.env)
            self.window = wait_for(self.find_window, "the window", state=self.state)
            if self.window != "no display":
                break
            print("the handset found no display, starting it again: " + read(self.err),
                  file=sys.stderr)
        self.wait_trace(r"^main -> ")

    def find_window(self):
        if self.proc.poll() is not None:
            if "no display for a window" in read(self.err):
                return "no display"
            raise AssertionError("the handset ended (%s) before its window showed: %s" %
                                 (self.proc.returncode, read(self.err)))
        found = subprocess.run(["xdotool", "search", "--name", "^Zandelorix handset"],
                               env=self.env, capture_output=True, text=True)
        return found.stdout.split()[0] if found.stdout.split() else None

    def xdo(self, *args):
        """Runs an xdotool step; the local times just before and after it."""
        before = local_ms()
        subprocess.run(["xdotool"] + list(args), env=self.env, check=True)
        return before, local_ms()

    def tool(self, *args):
        return subprocess.run([TOOL] + list(args), env=self.env, check=True,
                              capture_output=True, text=True).stdout

    def lines(self):
        """The trace as (handset ms, text) pairs."""
        text = read(self.trace)
        pairs = []
        for line in text.splitlines():
            m = re.match(r"(\d\d:\d\d:\d\d\.\d\d\d) (.*)", line)
            if m:
                pairs.append((clock_ms(m.group(1)), m.group(2)))
        return pairs

    def wait_trace(self, pattern, count=1):
        def found():
            hits = [p for p in self.lines() if re.search(pattern, p[1])]
            return hits if len(hits) >= count else None
        return wait_for(found, "%r in the trace" % pattern, state=self.state)

    def state(self):
        """What the run has said so far, for a failure's message."""
        running = "running" if self.proc.poll() is None else "ended %s" % self.proc.returncode
        return ("\nthe handset: %s\nits output: %s\nits errors: %s\nits trace ends: %s" %
                (running, read(self.out), read(self.err), read(self.trace)[-1500:]))

    def stdout(self):
        return read(self.out)

    def size(self):
        """The window's width and height."""
        geometry = subprocess.run(["xdotool", "getwindowgeometry", self.window], env=self.env,
                                  capture_output=True, text=True, check=True).stdout
        w, h = re.search(r"Geometry: (\d+)x(\d+)", geometry).groups()
        return int(w), int(h)

    def controls(self):
        """Every control of the window at its size: name -> (x, y, w, h)."""
        w, h = self.size()
        return layout(w, h)

    def screenshot(self, path):
        """F12 writes the window to `path` (given with --screenshot)."""
        before = self.stdout().count("screenshot: ")
        self.xdo("key", "F12")
        wait_for(lambda: self.stdout().count("screenshot: ") > before, "the screenshot",
                 state=self.state)
        return Bitmap(path)

    def end(self):
        try:
            return self.proc.wait(TIMEOUT)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def layout(w, h):
    controls = {}
    for line in subprocess.run([TOOL, "layout", str(w), str(h)], check=True,
                               capture_output=True, text=True).stdout.splitlines():
        name, x, y, width, height = line.split()
        controls[name] = (int(x), int(y), int(width), int(height))
    return controls


def middle(rect):
    x, y, w, h = rect
    return x + w // 2, y + h // 2


class WindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.xvfb = Xvfb()
        cls.config_dir = make_config_dir()

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.stop()
        shutil.rmtree(cls.config_dir, ignore_errors=True)

    def start(self, args, xvfb=None):
        run = Run(xvfb or self.xvfb, self.config_dir, args)
        self.addCleanup(run.close)
        self.controls = run.controls()
        # Keys go to the window: the focus on it, the pointer on its screen.
        run.xdo("windowfocus", "--sync", run.window)
        w, h = run.size()
        run.xdo("mousemove", "--window", run.window, str(w // 2), str(h // 4))
        return run

    def assertOnTime(self, at, sent, after_ms, what):
        """`at` (handset ms) is after_ms after an xdotool step sent in
        [sent[0], sent[1]], and no more than ON_TIME_MS late."""
        early = day_difference(at, sent[0] + after_ms)
        late = day_difference(at, sent[1] + after_ms)
        self.assertGreaterEqual(early, -EARLY_MS, "%s came %.0f ms early" % (what, -early))
        self.assertLessEqual(late, ON_TIME_MS, "%s came %.0f ms late" % (what, late))
        print("%-22s %4.0f ms after its step began, %4.0f ms after it ended" % (what, early, late),
              file=sys.stderr)

    def click(self, run, control):
        x, y = middle(self.controls[control])
        run.xdo("mousemove", "--window", run.window, str(x), str(y))
        return run.xdo("click", "1")

    def test_keys_held_and_clicked_and_the_volume_they_set(self):
        bmp = os.path.join(tempfile.gettempdir(), "zx-window-%d.bmp" % os.getpid())
        self.addCleanup(lambda: os.path.exists(bmp) and os.remove(bmp))
        wav = os.path.join(tempfile.gettempdir(), "zx-window-%d.wav" % os.getpid())
        self.addCleanup(lambda: os.path.exists(wav) and os.remove(wav))
        run = self.start(["--audio", "wav:" + wav, "--screenshot", bmp])

        # The play key held 1.5 s on the keyboard.
        down = run.xdo("keydown", "space")
        time.sleep(1.5)  # the hold itself; every check below is by the trace
        up = run.xdo("keyup", "space")
        run.wait_trace(r"key PLAY LONG_RELEASE -> ")
        events = [(at, m.group(1)) for at, text in run.lines()
                  for m in [re.match(r"key PLAY (\w+) -> ", text)] if m]
        modes = [mode for _, mode in events]
        # The key was held at least from the end of keydown's step to the
        # start of keyup's, at most from the start of one to the end of the
        # other: as many REPEATs as either allows (a loaded machine may
        # stretch a step past a REPEAT's time).
        shortest, longest = day_difference(up[0], down[1]), day_difference(up[1], down[0])
        fewest, most = (int((held - LONG_PRESS_MS) // REPEAT_MS) for held in (shortest, longest))
        repeats = modes.count("REPEAT")
        self.assertEqual(modes, ["SHORT_PRESS", "LONG_PRESS"] + ["REPEAT"] * repeats +
                         ["LONG_RELEASE"], "held %.0f to %.0f ms" % (shortest, longest))
        self.assertTrue(fewest <= repeats <= most, "%d REPEATs for a key held %.0f to %.0f ms" %
                        (repeats, shortest, longest))
        self.assertOnTime(events[0][0], down, 0, "SHORT_PRESS")
        self.assertOnTime(events[1][0], down, LONG_PRESS_MS, "LONG_PRESS")
        for k in range(repeats):
            self.assertOnTime(events[2 + k][0], down, LONG_PRESS_MS + (k + 1) * REPEAT_MS,
                              "REPEAT %d" % (k + 1))
        self.assertOnTime(events[-1][0], up, 0, "LONG_RELEASE")
        run.wait_trace(r"^announce ")  # the play combination spoke

        # Three VOL_DOWN from the keyboard, passed on by the hook.
        run.xdo("key", "--delay", "60", "minus", "minus", "minus")
        run.wait_trace(r"^volume 7 of 10 ")
        self.assertEqual(len(run.wait_trace(r"^key VOL_DOWN SHORT_PRESS -> ", 3)), 3)
        self.assertEqual(len([t for _, t in run.lines() if t.startswith("volume ")]), 3)

        # PLAY clicked with the mouse speaks, and the window is taken while
        # it does.
        sent = self.click(run, "PLAY")
        press = [p for p in run.wait_trace(r"^key PLAY SHORT_PRESS -> ", 2)][-1]
        self.assertOnTime(press[0], sent, 0, "the click's SHORT_PRESS")
        run.wait_trace(r"^key PLAY SHORT_RELEASE -> ")
        run.wait_trace(r"^announce ", 2)
        run.screenshot(bmp).write_png(SCREENSHOT)

        # VOL_UP clicked three times, then PLAY once more.
        x, y = middle(self.controls["VOL_UP"])
        run.xdo("mousemove", "--window", run.window, str(x), str(y))
        run.xdo("click", "--repeat", "3", "--delay", "120", "1")
        run.wait_trace(r"^volume 10 of 10 ")
        self.click(run, "PLAY")
        run.wait_trace(r"^announce ", 3)  # the wav output has it once it is queued

        # Closed as a window manager closes it: the handset quits.
        run.tool("close", run.window)
        self.assertEqual(run.end(), 0)
        self.assertIn("quit: the window closed", run.stdout())
        self.check_peaks(run, wav)

    def check_peaks(self, run, wav):
        """Each announcement's peak in the wav output against the volume
        in force when it was queued."""
        level = 10
        levels, sizes = [], []
        for _, text in run.lines():
            m = re.match(r"volume (\d+) of 10", text)
            if m:
                level = int(m.group(1))
            if text.startswith("announce "):
                pieces = len(text.split()) - 1
                levels.append(level)
                sizes.append(pieces * (TONE_SAMPLES + (PAUSE_MS * RATE + 500) // 1000))
        with wave.open(wav, "rb") as w:
            frames = w.readframes(w.getnframes())
        samples = struct.unpack("<%dh" % (len(frames) // 2), frames)
        self.assertEqual(len(samples), sum(sizes))
        peaks, at = [], 0
        for size in sizes:
            peaks.append(max(abs(s) for s in samples[at:at + size]))
            at += size
        full = [p for p, lv in zip(peaks, levels) if lv == 10]
        quiet = [p for p, lv in zip(peaks, levels) if lv == 7]
        self.assertGreaterEqual(len(full), 2, levels)
        self.assertGreaterEqual(len(quiet), 1, levels)
        self.assertEqual(max(full) - min(full), 0, "the same at the same volume")
        for p in quiet:
            self.assertLess(20 * math.log10(p / max(full)), -3, "%d against %d" % (p, max(full)))

    def test_the_window_stays_after_the_unload_until_it_is_closed(self):
        run = self.start(["--clock", "10:44:58", "--speed", "2", "--audio", "null", MODULE])
        run.wait_trace(r"^announce ")  # 10:45:00, on a clock twice as fast
        run.xdo("keydown", "Escape")
        run.wait_trace(r"^unloaded: nothing left behind")
        run.xdo("keyup", "Escape")
        wait_for(lambda: "module unloaded, nothing left behind" in run.stdout(), "the report")
        self.assertIsNone(run.proc.poll(), "the window went with the module")
        self.assertEqual(run.find_window(), run.window)
        run.tool("close", run.window)
        self.assertEqual(run.end(), 0)
        self.assertIn("quit: the window closed", run.stdout())

    def test_legible_on_the_common_screens(self):
        """On each screen the window opens to fit it, at nine tenths of
        its height, and every key's name can be read, with no line across
        a key."""
        bmp = os.path.join(tempfile.gettempdir(), "zx-window-sizes-%d.bmp" % os.getpid())
        self.addCleanup(lambda: os.path.exists(bmp) and os.remove(bmp))
        for size in ("1366x768", "1280x800", "1920x1080", "3840x2160"):
            with self.subTest(screen=size):
                xvfb = Xvfb(size)
                self.addCleanup(xvfb.stop)
                run = self.start(["--audio", "null", "--screenshot", bmp], xvfb)
                screen_h = int(size.split("x")[1])
                w, h = run.size()
                self.assertEqual(h, int(screen_h * 0.9), "the window's height")
                bitmap = run.screenshot(bmp)
                self.assertEqual((bitmap.width, bitmap.height), (w, h), "drawn at its own size")
                self.assertEqual(unreadable_names(bitmap, self.controls), {})
                self.assertEqual(lines_across_keys(bitmap, self.controls), [])
                run.tool("close", run.window)
                self.assertEqual(run.end(), 0)
                run.close()
                xvfb.stop()

    def test_a_signal_quits_as_ctrl_c_does(self):
        run = self.start(["--audio", "null"])
        run.proc.send_signal(signal.SIGINT)
        self.assertEqual(run.end(), 0)
        self.assertIn("quit: SIGINT", run.stdout())
        self.assertEqual(run.lines()[-1][1], "quit: SIGINT")


if __name__ == "__main__":
    HANDSET, TOOL, MODULE, SCREENSHOT = (os.path.abspath(a) for a in sys.argv[1:5])
    del sys.argv[1:5]
    unittest.main()
