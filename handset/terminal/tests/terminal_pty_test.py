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
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import fcntl
import shlex
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "testing"))
import handset_fixture  # noqa: E402

HANDSET = None
FAULTING_MODULE = None
TIMEOUT = 30.0  # seconds; only a failing run waits this long



ANSI = re.compile(rb"\x1b(\[[0-9;?]*[A-Za-z]|[78])")
# A row of the status area drawn anew: the cursor put on it, the row
# cleared, its text up to the next row or the cursor's return.
DRAWN = re.compile(rb"\x1b\[(\d+);1H\x1b\[2K(.*?)(?=\x1b\[\d+;1H|\x1b8)", re.S)
COLOUR = re.compile(rb"\x1b\[[0-9;]*m")


def make_config_dir():
    # A tenth of a second of silence each.
    return handset_fixture.make_config_dir("zx-pty-", 50, b"\0\0" * 2205)


class Run:
    """The handset with its standard input (and output, unless piped) on a
    pseudo-terminal."""

    def __init__(self, config_dir, env_extra=None, stdout_is_pipe=False,
                 clock="10:44:50", args=(), columns=110, own_job=False, under_make=False):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 30, columns, 0, 0))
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
        command = [HANDSET, "--terminal", "--audio", "null", "--clock", clock, "--config-dir",
                   config_dir] + list(args)
        self.reports = self.commands = None
        self.makefile_dir = None
        shell_fds = ()
        if under_make:
            # make runs the handset, as `make run` does: the job is make's,
            # the handset a child in its process group.
            self.makefile_dir = tempfile.mkdtemp(prefix="zx-pty-make-")
            makefile = os.path.join(self.makefile_dir, "Makefile")
            with open(makefile, "w") as f:
                f.write("run:\n\t@%s\n" % " ".join(shlex.quote(a) for a in command))
            command = [shutil.which("make"), "-s", "-f", makefile]
        if own_job or under_make:
            # As a shell with job control starts it: a process group of its
            # own in the foreground of the terminal, under a parent in the
            # same session (job_shell), so that Ctrl-Z can stop it.
            self.reports, report_fd = os.pipe()
            command_fd, self.commands = os.pipe()
            shell_fds = (report_fd, command_fd)
            command = [sys.executable, os.path.abspath(__file__), "--job-shell",
                       str(report_fd), str(command_fd), "restore" if under_make else "leave"
                       ] + command
        self.proc = subprocess.Popen(
            command,
            stdin=self.slave,
            stdout=subprocess.PIPE if stdout_is_pipe else self.slave,
            stderr=self.slave, env=env, start_new_session=True, pass_fds=shell_fds)
        for fd in shell_fds:
            os.close(fd)
        self.reported = b""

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

    def expect(self, text, where="output", raw=False, since=0):
        """Waits for `text` in what came, from byte `since` of it on."""
        needle = text.encode()
        seen = ((lambda: getattr(self, where)[since:]) if raw
                else (lambda: ANSI.sub(b"", getattr(self, where)[since:])))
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

    def report(self, word):
        """Waits for the job shell to report `word` ("pid", "stopped",
        "continued"), reading the terminal meanwhile; returns what follows it."""
        until = time.monotonic() + TIMEOUT
        while True:
            while b"\n" in self.reported:
                line, self.reported = self.reported.split(b"\n", 1)
                parts = line.decode().split(None, 1)
                if parts and parts[0] == word:
                    return parts[1] if len(parts) > 1 else ""
            if time.monotonic() > until:
                raise AssertionError("the job shell did not report %r:\n%s" % (
                    word, self.output.decode(errors="replace")))
            ready, _, _ = select.select([self.reports, self.master], [], [], 0.5)
            if self.reports in ready:
                self.reported += os.read(self.reports, 4096)
            if self.master in ready:
                self.read_some(time.monotonic())

    def command(self, word):
        """Tells the job shell to do what a shell does for `word`: "fg",
        or "stop" (take the terminal back first, then stop the job)."""
        os.write(self.commands, word.encode() + b"\n")

    def until(self, condition, what):
        """Reads the terminal until `condition()` holds."""
        until = time.monotonic() + TIMEOUT
        while not condition():
            if time.monotonic() > until:
                raise AssertionError("never: %s\n%s" % (what, self.output.decode(errors="replace")))
            self.read_some(min(until, time.monotonic() + 0.05))

    def drawn_rows(self):
        """The text last drawn on each row of the status area, colours
        left out: {row: text}."""
        rows = {}
        for row, text in DRAWN.findall(self.output):
            rows[int(row)] = COLOUR.sub(b"", text).decode()
        return rows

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
        if self.reports is not None:
            os.close(self.reports)
            os.close(self.commands)
        if self.makefile_dir:
            shutil.rmtree(self.makefile_dir, ignore_errors=True)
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
        run.expect("the clock took it (-1)")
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
        run.expect("silent off (by hand)", where="pipe_output")
        run.send(b"0s")  # another key between: s is pressed anew, not held
        run.expect("silent on (by hand)\n", where="pipe_output")
        run.send(b"\x03")
        self.assertEqual(run.wait(), 0)

    def test_plain_lines_without_any_terminal(self):
        # Standard input and output both elsewhere, as from a cron job:
        # the status still comes, line by line; with --terminal it is said
        # that there is no keypad. At ten times real speed second 0 lasts
        # 100 ms, which a loaded machine may not schedule the handset in: a
        # run whose trace never read 10:45:00 is tried again, and one that
        # read it must have announced it.
        for extra in ([], ["--terminal"]):
            with self.subTest(args=extra):
                done, out = self.run_through_second_0(extra)
                self.assertIn(" keys: none: standard input is no terminal\n", out)
                self.assertIn(" next announcement 10:45:00 (every 15 minutes)\n", out)
                self.assertRegex(out, r"\n10:45:00\.\d{3} 10.wav 80.wav 40.wav 05.wav 90.wav\n")
                self.assertIn(" says 10.wav (1 of 5)\n", out)
                self.assertNotIn("\x1b", out)
                said = "no keypad: standard input is no terminal" in done.stderr.decode()
                self.assertEqual(said, extra == ["--terminal"], done.stderr)

    def run_through_second_0(self, extra, attempts=3):
        """(the finished run, its output) of the first of ATTEMPTS runs from
        10:44:58 whose trace read the wall clock at 10:45:00."""
        trace = os.path.join(self.config_dir, "plain.trace")
        for _ in range(attempts):
            done = subprocess.run(
                [HANDSET, "--audio", "null", "--clock", "10:44:58", "--speed", "10",
                 "--for", "4s", "--config-dir", self.config_dir, "--trace=" + trace] + extra,
                stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT,
                env=dict(os.environ, TERM="xterm"))
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(trace, encoding="utf-8", errors="replace") as f:
                if re.search(r"ReadDateTime\(0\) -> \S+ 10:45:00\n", f.read()):
                    return done, done.stdout.decode()
        self.fail("the wall clock was never read at 10:45:00 in %d runs" % attempts)

    def test_plain_lines_when_standard_output_is_no_terminal(self):
        run = self.start(stdout_is_pipe=True)
        run.expect("keys: press Space or p: speak", where="pipe_output")
        run.send(b"p")
        run.expect("key PLAY SHORT_PRESS (0x14 0x193): the clock took it (-1)",
                   where="pipe_output")
        run.expect("says 10.wav (1 of 5)", where="pipe_output")
        run.send(b"\x03")
        self.assertEqual(run.wait(), 0)
        self.assertNotIn(b"\x1b[", run.pipe_output)
        self.assertRestored(run)

    def test_the_status_fits_the_width_with_ctrl_c_whole(self):
        # The longest things the lines hold: a mode's source, a key event
        # with the press before it.
        for columns in (80, 60, 48, 40):
            with self.subTest(columns=columns):
                run = self.start(columns=columns, clock="10:44:58",
                                 args=["--quiet-hours", "10:00-11:00"])
                run.expect("Ctrl-C: quit")
                run.send(b"p")
                run.expect("SHORT_RELEASE")
                run.send(b"\x03")
                self.assertEqual(run.wait(), 0)
                rows = run.drawn_rows()
                self.assertEqual(len(rows), 7, rows)
                for row, text in rows.items():
                    self.assertLessEqual(len(text), columns, "row %d: %r" % (row, text))
                clock, key, keys = rows[25], rows[26], rows[30]
                self.assertTrue(keys.endswith("Ctrl-C: quit"), keys)
                self.assertIn("silent on", clock)
                self.assertIn("camera closed", clock)
                self.assertRegex(clock, r" 10(\s|$)", "the volume")
                self.assertIn("PLAY SHORT_RELEASE", key)
                if columns >= 60:
                    self.assertIn("Esc: unload", keys)
                    self.assertIn("the clock let it pass (0)", key)
                else:
                    self.assertRegex(key, " (the clock let it pass|passed on)$")
                if columns == 80:
                    self.assertIn("silent on (quiet hours)", clock)
                run.close()

    def test_a_resize_either_way_draws_the_area_anew(self):
        """Below 40 columns plain lines; back at 40 and more the area again."""
        run = self.start(columns=80)
        run.expect("module resident")
        pid = run.proc.pid

        def resize(columns):
            fcntl.ioctl(run.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 30, columns, 0, 0))
            os.kill(pid, signal.SIGWINCH)

        for narrow, wide in ((39, 40), (20, 100)):
            with self.subTest(narrow=narrow, wide=wide):
                before = len(run.output)
                resize(narrow)
                run.expect("\x1b[r", raw=True, since=before)  # no scrolling region
                run.expect(" next announcement ", since=before)  # where things stand
                digit = b"1" if narrow == 39 else b"2"
                run.send(digit)
                run.expect("key %s SHORT_PRESS (0x3%s 0x193)" % (digit.decode(), digit.decode()),
                           since=before)
                plain = len(run.output)
                resize(wide)
                run.expect("\x1b[1;23r", raw=True, since=plain)  # the area again
                run.expect("silent off", since=plain)
                run.expect("Ctrl-C: quit", since=plain)
        run.send(b"\x03")
        self.assertEqual(run.wait(), 0)
        self.assertRestored(run)

    def test_a_held_esc_leaves_nothing_for_the_shell(self):
        run = self.start()
        run.expect("module resident")
        run.send(b"\x1b\x1b")  # held: the first repeat is LONG_PRESS, the exit
        run.expect("module unloaded")
        unloaded = len(run.output)
        run.send(b"\x1b\x1b\x1b")  # still held, still repeating
        self.assertEqual(run.wait(), 0)
        self.assertRestored(run)
        self.assertNotIn(b"^[", run.output[unloaded:], "repeats echoed at the shell")
        # What the shell would read next: the line discipline's queue,
        # readable byte by byte once canonical mode is off.
        attrs = termios.tcgetattr(run.slave)
        attrs[3] &= ~termios.ICANON
        attrs[6][termios.VMIN] = 0
        attrs[6][termios.VTIME] = 0
        termios.tcsetattr(run.slave, termios.TCSANOW, attrs)
        self.assertEqual(os.read(run.slave, 64), b"", "repeats left for the shell")

    def test_ctrl_z_stops_with_the_terminal_given_back_and_continuing_takes_it_again(self):
        run = self.start(own_job=True)
        pid = int(run.report("pid"))
        run.expect("module resident")
        before_stop = len(run.output)
        run.send(b"\x1a")
        run.report("stopped")
        self.assertRestored(run)
        run.expect("\x1b[r", raw=True, since=before_stop)  # the scrolling region undone
        stopped = len(run.output)
        run.command("fg")
        run.report("continued")
        run.until(lambda: run.mode_after() != run.before, "raw mode again")
        run.expect("\x1b[1;23r", raw=True, since=stopped)  # the area set up anew
        run.expect("module resident", since=stopped)      # and drawn
        run.send(b"p")
        run.expect("PLAY SHORT_PRESS", since=stopped)
        run.send(b"\x03")
        self.assertEqual(run.wait(), 0)
        self.assertRestored(run)

    def test_ctrl_z_and_fg_under_a_parent_like_make(self):
        """The job is make's and the handset its child: the shell takes the
        terminal back when make stops, maybe before the handset has. Each
        way, fg gives the handset the terminal again, running, in raw
        mode, its area drawn anew."""
        run = self.start(under_make=True)
        make = int(run.report("pid"))
        run.expect("module resident")
        handset = wait_for_child(make)
        for digit, way in enumerate(("Ctrl-Z", "the shell first", "Ctrl-Z", "the shell first")):
            with self.subTest(way=way):
                before = len(run.output)
                if way == "Ctrl-Z":
                    run.send(b"\x1a")
                else:
                    run.command("stop")
                run.report("stopped")
                run.until(lambda: process_state(handset) == "T", "the handset stopped")
                run.command("fg")
                run.report("continued")
                run.until(lambda: process_state(handset) != "T", "the handset running again")
                run.until(lambda: run.mode_after() != run.before, "raw mode again")
                run.expect("\x1b[1;23r", raw=True, since=before)  # the area set up anew
                run.send(b"%d" % digit)  # a key not pressed before, heard
                run.expect("%d SHORT_PRESS" % digit, since=before)
        run.send(b"\x03")
        self.assertEqual(run.wait(), 0)
        self.assertRestored(run)

    def test_no_color_leaves_the_colours_out(self):
        run = self.start(env_extra={"NO_COLOR": "1"})
        run.expect("module resident")
        run.send(b"\x03")
        self.assertEqual(run.wait(), 0)
        self.assertNotIn(b"\x1b[1m", run.output)
        self.assertIn(b"\x1b[1;23r", run.output)  # still drawn in place

        coloured = self.start()
        coloured.expect("module resident")
        coloured.expect("\x1b[1mclock ", raw=True)
        coloured.send(b"\x03")
        self.assertEqual(coloured.wait(), 0)


def process_state(pid):
    """The state letter of /proc/PID/stat: "T" while stopped."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, IndexError):
        return "gone"


def wait_for_child(parent):
    """The process `parent` started, once there."""
    until = time.monotonic() + TIMEOUT
    while time.monotonic() < until:
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                except (FileNotFoundError, ProcessLookupError):
                    continue
                if int(fields[1]) == parent:
                    return int(entry)
        time.sleep(0.05)  # waiting for a process to appear
    raise AssertionError("process %d started no child" % parent)


def job_shell(report_fd, command_fd, modes, command):
    """What a shell with job control does for a foreground job, and no more:
    the job in a process group of its own, given the terminal; when it
    stops, the terminal taken back (and with `modes` "restore" its modes
    put back, as bash does); on "fg" from `command_fd` the terminal given
    to the job and the job continued, on "stop" the terminal taken back
    first and then the job stopped; its stops and continues reported on
    `report_fd`; its end passed on as the exit status."""
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    shell_modes = termios.tcgetattr(0)
    child = os.fork()
    if child == 0:
        os.setpgid(0, 0)
        signal.signal(signal.SIGTTOU, signal.SIG_IGN)  # to take the terminal
        os.tcsetpgrp(0, os.getpid())
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)
        os.close(report_fd)
        os.close(command_fd)
        os.execv(command[0], command)
    try:
        os.setpgid(child, child)
    except OSError:
        pass  # the child was first
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)  # the shell takes the terminal back
    os.write(report_fd, b"pid %d\n" % child)
    pending = b""
    while True:
        ready, _, _ = select.select([command_fd], [], [], 0.05)
        if ready:
            pending += os.read(command_fd, 64)
        while b"\n" in pending:
            word, pending = pending.split(b"\n", 1)
            if word == b"stop":
                os.tcsetpgrp(0, os.getpgrp())
                os.killpg(child, signal.SIGTSTP)
            elif word == b"fg":
                os.tcsetpgrp(0, child)
                os.killpg(child, signal.SIGCONT)
        pid, status = os.waitpid(child, os.WNOHANG | os.WUNTRACED | os.WCONTINUED)
        if pid == 0:
            continue
        if os.WIFSTOPPED(status):
            os.tcsetpgrp(0, os.getpgrp())
            if modes == "restore":
                termios.tcsetattr(0, termios.TCSADRAIN, shell_modes)
            os.write(report_fd, b"stopped\n")
        elif os.WIFCONTINUED(status):
            os.write(report_fd, b"continued\n")
        elif os.WIFEXITED(status):
            os._exit(os.WEXITSTATUS(status))
        else:
            os._exit(128 + os.WTERMSIG(status))


class ModuleFaultTest(unittest.TestCase):
    """A module that faults ends the handset with exit 1 and the terminal
    given back: the ARM image whose kill_data returns into its released
    block, unloaded by a held Esc."""

    def test_a_fault_of_the_module_gives_the_terminal_back(self):
        config_dir = make_config_dir()
        self.addCleanup(shutil.rmtree, config_dir, True)
        run = Run(config_dir, args=[FAULTING_MODULE])
        self.addCleanup(run.close)
        run.expect("module resident")
        run.send(b"\x1b\x1b\x1b\x1b")  # Esc held: the terminal repeats it
        self.assertEqual(run.wait(), 1)
        run.expect("the module crashed")
        self.assertEqual(run.mode_after(), run.before, "the terminal's mode was not given back")


if __name__ == "__main__":
    if sys.argv[1] == "--job-shell":
        job_shell(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5:])
    HANDSET = os.path.abspath(sys.argv.pop(1))
    # With --module-fault IMAGE only that test runs, on that image.
    if len(sys.argv) > 2 and sys.argv[1] == "--module-fault":
        FAULTING_MODULE = sys.argv[2]
        unittest.main(verbosity=2, argv=[sys.argv[0], "ModuleFaultTest"])
    del ModuleFaultTest
    unittest.main(verbosity=2)
