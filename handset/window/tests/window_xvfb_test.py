#!/usr/bin/env python3
"""The handset as a window, end to end under Xvfb. xdotool holds and clicks
keys as a person does; the trace must show each key event within 50 ms of
when it happened, the hook's answers acted on (the volume keys lower and
raise what the wav output holds), and the window must quit when it is
closed or the program is signalled, and stay after the module unloads.

Usage: window_xvfb_test.py HANDSET TOOL MODULE SCREENSHOT_PNG
  TOOL            window_test_tool (the layout, a close request)
  MODULE          the module for the unload run (the ARM image where built)
  SCREENSHOT_PNG  where the run's screenshot goes, as PNG

Xvfb and the handset are started here and awaited by what they say; the
time-outs only bound a failure. Key times are judged against the times the
xdotool steps were sent, on the handset's real-time clock, which follows
the local time of day.
"""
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


def bmp_to_png(bmp_path, png_path):
    with open(bmp_path, "rb") as f:
        data = f.read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    step = struct.unpack_from("<H", data, 28)[0] // 8
    stride = (width * step + 3) & ~3
    rows = []
    for y in range(abs(height)):
        base = offset + (y if height < 0 else abs(height) - 1 - y) * stride
        row = bytearray(b"\0")
        for x in range(width):
            b, g, r = data[base + x * step:base + x * step + 3]
            row += bytes((r, g, b))
        rows.append(bytes(row))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff))
    with open(png_path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" +
                chunk(b"IHDR", struct.pack(">IIBBBBB", width, abs(height), 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


class Xvfb:
    def __init__(self):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x900x24",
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

    def stop(self):
        self.proc.terminate()
        self.proc.wait(TIMEOUT)


class Run:
    """The handset in a window on the Xvfb display, traced to a file."""

    def __init__(self, xvfb, config_dir, args):
        self.xvfb = xvfb
        self.dir = tempfile.mkdtemp(prefix="zx-window-run-")
        self.trace = os.path.join(self.dir, "trace.txt")
        self.out = os.path.join(self.dir, "out.txt")
        self.err = os.path.join(self.dir, "err.txt")
        self.env = dict(os.environ, DISPLAY=xvfb.display)
        self.env.pop("WAYLAND_DISPLAY", None)
        with open(self.out, "wb") as out, open(self.err, "wb") as err:
            self.proc = subprocess.Popen(
                [HANDSET, "--window", "--config-dir", config_dir, "--trace=" + self.trace] + args,
                stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=self.env)
        self.window = wait_for(self.find_window, "the window", state=self.state)
        self.wait_trace(r"^main -> ")

    def find_window(self):
        if self.proc.poll() is not None:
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


def layout():
    controls = {}
    for line in subprocess.run([TOOL, "layout"], check=True, capture_output=True,
                               text=True).stdout.splitlines():
        name, x, y, w, h = line.split()
        controls[name] = (int(x) + int(w) // 2, int(y) + int(h) // 2)
    return controls


class WindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.xvfb = Xvfb()
        cls.config_dir = make_config_dir()
        cls.controls = layout()

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.stop()
        shutil.rmtree(cls.config_dir, ignore_errors=True)

    def start(self, args):
        run = Run(self.xvfb, self.config_dir, args)
        self.addCleanup(run.close)
        # Keys go to the window: the focus on it, the pointer on its screen.
        run.xdo("windowfocus", "--sync", run.window)
        run.xdo("mousemove", "--window", run.window, "260", "200")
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
        x, y = self.controls[control]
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
        held = (up[0] + up[1] - down[0] - down[1]) / 2
        repeats = int((held - LONG_PRESS_MS) // REPEAT_MS)
        self.assertEqual(modes, ["SHORT_PRESS", "LONG_PRESS"] + ["REPEAT"] * repeats +
                         ["LONG_RELEASE"], "held %.0f ms" % held)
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
        run.xdo("key", "F12")
        wait_for(lambda: "screenshot: " in run.stdout(), "the screenshot")
        bmp_to_png(bmp, SCREENSHOT)

        # VOL_UP clicked three times, then PLAY once more.
        x, y = self.controls["VOL_UP"]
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
