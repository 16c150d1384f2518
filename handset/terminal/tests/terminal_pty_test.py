#!/usr/bin/env python3
"""The handset at a terminal, under a pseudo-terminal: keys go in as bytes,
the status area comes out, and on every way out the terminal is given back
in the mode it had.

Usage: terminal_pty_test.py HANDSET

The keypad needs a clock that keeps real time, so these runs take real
time; nothing sleeps: every wait is for output or for the exit, and the
timeouts only bound a failure.
"""
import os
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import fcntl
import time
import wave
import unittest

HANDSET = None
TIMEOUT = 30.0  # seconds; only a failing run waits this long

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
[DelayTime] 50
[CheckNoSoundAutoPlay] on
[CheckNoSound] on
[CheckCameraBook] on
"""


ANSI = re.compile(rb"\x1b(\[[0-9;?]*[A-Za-z]|[78])")


def make_config_dir():
    folder = tempfile.mkdtemp(prefix="zx-pty-")
    with open(os.path.join(folder, "Zandelorix.ini"), "w") as f:
        f.write(CONFIG)
    sounds = os.path.join(folder, "sounds")
    os.mkdir(sounds)
    for n in RECORDINGS:  # a tenth of a second of silence each
        with wave.open(os.path.join(sounds, "%02d.wav" % n), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(22050)
            w.writeframes(b"\0\0" * 2205)
    return folder


class Run:
    """The handset with its standard input (and output, unless piped) on a
    pseudo-terminal."""

    def __init__(self, config_dir, env_extra=None, stdout_is_pipe=False,
                 clock="10:44:50", args=()):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 110, 0, 0))
        attrs = termios.tcgetattr(self.slave)
        attrs[3] |= termios.ECHO | termios.ICANON | termios.ISIG  # a shell's usual mode
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)
        self.before = termios.tcgetattr(self.slave)
        env = dict(os.environ, TERM="xterm")
        env.pop("NO_COLOR", None)
        env.update(env_extra or {})
        self.output = b""
        self.pipe_output = b""
        self.pipe_open = stdout_is_pipe
        self.proc = subprocess.Popen(
            [HANDSET, "--terminal", "--audio", "null", "--clock", clock, "--config-dir",
             config_dir] + list(args),
            stdin=self.slave,
            stdout=subprocess.PIPE if stdout_is_pipe else self.slave,
            stderr=self.slave, env=env, start_new_session=True)

    def read_some(self, until):
        """Reads what comes by `until`; False when nothing more came."""
        fds = [self.master] + ([self.proc.stdout.fileno()] if self.pipe_open else [])
        ready, _, _ = select.select(fds, [], [], max(0.0, until - time.monotonic()))
        got = False
        for fd in ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                data = b""
            if fd == self.master:
                self.output += data
            else:
                self.pipe_output += data
                self.pipe_open = bool(data)
            got = got or bool(data)
        return got

    def text(self, where):
        """What a person sees: the output without its control sequences."""
        return ANSI.sub(b"", getattr(self, where))

    def expect(self, text, where="output", raw=False):
        needle = text.encode()
        seen = (lambda: getattr(self, where)) if raw else (lambda: self.text(where))
        until = time.monotonic() + TIMEOUT
        while needle not in seen():
            if time.monotonic() > until or (self.proc.poll() is not None and
                                            not self.read_some(time.monotonic() + 0.2)):
                raise AssertionError("no %r in the %s:\n%s" % (
                    text, where, seen().decode(errors="replace")))
            self.read_some(until)

    def send(self, data):
        os.write(self.master, data)

    def wait(self):
        until = time.monotonic() + TIMEOUT
        while self.proc.poll() is None and time.monotonic() < until:
            self.read_some(min(until, time.monotonic() + 0.5))
        if self.proc.poll() is None:
            self.proc.kill()
            raise AssertionError("the handset did not end:\n" + self.output.decode(errors="replace"))
        while self.read_some(time.monotonic() + 0.1):
            pass
        return self.proc.returncode

    def mode_after(self):
        return termios.tcgetattr(self.slave)

    def close(self):
        if self.master < 0:
            return
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.proc.stdout:
            self.proc.stdout.close()
        os.close(self.master)
        os.close(self.slave)
        self.master = self.slave = -1


class TerminalTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.config_dir = make_config_dir()

    @classmethod
    def tearDownClass(cls):
        subprocess.call(["rm", "-rf", cls.config_dir])

    def start(self, **kwargs):
        run = Run(self.config_dir, **kwargs)
        self.addCleanup(run.close)
        return run

    def assertRestored(self, run):
        self.assertEqual(run.mode_after(), run.before, "the terminal's mode was not given back")

    def test_keys_speak_and_the_exit_combination_unloads(self):
        run = self.start()
        run.expect("module resident")
        run.expect("clock 10:44:5")
        run.expect("hold Esc: unload")
        run.send(b" ")
        run.expect("PLAY SHORT_PRESS")
        run.expect("consumed (-1)")
        run.expect("10.wav 80.wav 40.wav 04.wav 92.wav")  # 10:44
        run.send(b"s")
        run.expect("silent on")
        run.send(b"\x1b\x1b\x1b\x1b")  # Esc held: the terminal repeats it
        run.expect("module unloaded")
        self.assertEqual(run.wait(), 0)
        self.assertRestored(run)
        # The scrolling region is reset and the cursor left below the area.
        self.assertIn(b"\x1b[r", run.output[run.output.rfind(b"module unloaded"):])

    def test_every_way_out_gives_the_terminal_back(self):
        cases = [
            ("Ctrl-C", lambda run: run.send(b"\x03"), [0]),
            ("SIGTERM", lambda run: run.proc.send_signal(signal.SIGTERM), [0]),
            ("SIGINT", lambda run: run.proc.send_signal(signal.SIGINT), [0]),
            ("SIGHUP", lambda run: run.proc.send_signal(signal.SIGHUP), [0]),
            # A crash ends the handset; the terminal comes back first.
            ("SIGSEGV", lambda run: run.proc.send_signal(signal.SIGSEGV), [1, -signal.SIGSEGV]),
            ("SIGABRT", lambda run: run.proc.send_signal(signal.SIGABRT), [-signal.SIGABRT]),
        ]
        for name, way_out, codes in cases:
            with self.subTest(name):
                run = self.start()
                run.expect("module resident")
                way_out(run)
                self.assertIn(run.wait(), codes)
                self.assertRestored(run)
                run.close()

    def test_s_toggles_from_where_quiet_hours_left_silent_mode(self):
        run = self.start(stdout_is_pipe=True, clock="10:44:58", args=["--quiet-hours", "10:45-11:00"])
        run.expect("silent on (quiet hours)", where="pipe_output")
        run.send(b"s")
        run.expect("silent off", where="pipe_output")
        run.send(b"0s")  # another key between: s is pressed anew, not held
        run.expect("silent on\n", where="pipe_output")
        run.send(b"\x03")
        self.assertEqual(run.wait(), 0)

    def test_plain_lines_when_standard_output_is_no_terminal(self):
        run = self.start(stdout_is_pipe=True)
        run.expect("keys: press Space or p: speak", where="pipe_output")
        run.send(b"p")
        run.expect("key PLAY SHORT_PRESS (0x14 0x193): consumed (-1)", where="pipe_output")
        run.expect("says 10.wav (1 of 5)", where="pipe_output")
        run.send(b"\x03")
        self.assertEqual(run.wait(), 0)
        self.assertNotIn(b"\x1b[", run.pipe_output)
        self.assertRestored(run)

    def test_no_color_leaves_the_colours_out(self):
        run = self.start(env_extra={"NO_COLOR": "1"})
        run.expect("module resident")
        run.send(b"\x03")
        self.assertEqual(run.wait(), 0)
        self.assertNotIn(b"\x1b[1m", run.output)
        self.assertIn(b"\x1b[1;24r", run.output)  # still drawn in place

        coloured = self.start()
        coloured.expect("module resident")
        coloured.expect("\x1b[1mclock ", raw=True)
        coloured.send(b"\x03")
        self.assertEqual(coloured.wait(), 0)


if __name__ == "__main__":
    HANDSET = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
