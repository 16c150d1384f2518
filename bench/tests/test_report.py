"""bench/report.py: the figures it computes from a run's records, the goals
it judges, two runs side by side, and its agreement with what bench/run.sh
records. `run/` is a run of the bench as recorded, its traces cut to a few
lines."""
import os
import re
import shutil
import tempfile
import unittest

import report

HERE = os.path.dirname(os.path.abspath(__file__))
RUN = os.path.join(HERE, "run")
BENCH = os.path.dirname(HERE)
MADE = []  # the folders the tests made, removed after each


def new_folder():
    folder = tempfile.mkdtemp(prefix="bench-report-")
    MADE.append(folder)
    return folder


def figures(records, files=None):
    """A run of the given records (name, value) and files."""
    folder = new_folder()
    with open(os.path.join(folder, "figures.tsv"), "w", encoding="utf-8") as out:
        out.writelines(f"{name}\t{value}\n" for name, value in records)
    for name, text in (files or {}).items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as out:
            out.write(text)
    return folder


def recorded(**changes):
    """The recorded run with some records changed (None: left out)."""
    folder = os.path.join(new_folder(), "run")
    shutil.copytree(RUN, folder)
    path = os.path.join(folder, "figures.tsv")
    with open(path, encoding="utf-8") as lines:
        records = [line.rstrip("\n").split("\t", 1) for line in lines]
    names = {name.replace("__", "."): value for name, value in changes.items()}
    kept = [(n, names.get(n, v)) for n, v in records if not (n in names and names[n] is None)]
    with open(path, "w", encoding="utf-8") as out:
        out.writelines(f"{n}\t{v}\n" for n, v in kept)
    return report.Figures(folder)


class TemporaryFolders(unittest.TestCase):
    def tearDown(self):
        while MADE:
            shutil.rmtree(MADE.pop(), ignore_errors=True)


def goal_of(judged, figure_start, goal_figure):
    for j in judged:
        if j.figure.startswith(figure_start):
            for goal, value, verdict in j.goals:
                if goal.figure == goal_figure:
                    return j, value, verdict
    raise AssertionError(f"no goal {goal_figure!r} of a row {figure_start!r}")


class ComputedFigures(TemporaryFolders):
    def test_idle_rates_come_from_the_samples_at_both_ends_of_the_window(self):
        f = report.Figures(figures([
            ("residency.ns", "60000000000"),
            ("resident.x.before", "0 1000000000 10 2 1 100"),
            ("resident.x.after", "3 1360000000 70 5 1 356"),
            ("resident.x.threads", "handset"),
            ("resident.floor.before", "0 0 0 0 1 10"),
            ("resident.floor.after", "0 120000000 60 0 1 10"),
            ("resident.floor.threads", "idle_floor")]))
        idle = report.idle(f, "x")
        self.assertAlmostEqual(idle.wakes, 1.0)
        self.assertAlmostEqual(idle.involuntary, 0.05)
        self.assertAlmostEqual(idle.cpu_ms_h, 360 * 60)  # 360 ms of CPU in a minute
        self.assertEqual(idle.ticks, 3)
        self.assertAlmostEqual(report.over(f, "x", "floor"), 3.0)
        self.assertAlmostEqual(report.rss_growth_mb(f, "x"), 0.25)

    def test_key_delays_follow_the_local_clock_across_midnight(self):
        # Sent at 22:59:59.999 UTC and 23:00:00.500 UTC; the trace runs an
        # hour and a half east, so the presses reach the hook 3 ms and 12 ms
        # later at 00:30:00.002 and 00:30:00.512 local time. Lines of other
        # keys, and a press no key was sent for, are not counted.
        day = 86400 * 10**9
        sent = [day - 3600 * 10**9 - 10**6, day - 3600 * 10**9 + 500 * 10**6]
        trace = "\n".join([
            "00:29:59.000 key EXIT SHORT_PRESS -> NewKey",
            "00:30:00.002 key PLAY SHORT_PRESS -> NewKey",
            "00:30:00.100 key PLAY SHORT_RELEASE -> NewKey",
            "00:30:00.512 key PLAY SHORT_PRESS -> NewKey",
            "00:30:01.512 key PLAY SHORT_PRESS -> NewKey"])
        f = report.Figures(figures([("keys.zone", "+0130")],
                                   {"k.sent": "".join(f"{n}\n" for n in sent), "k.trace": trace}))
        delays = report.key_delays(f, "k")
        self.assertEqual([round(d, 3) for d in delays], [3.0, 12.0])
        self.assertAlmostEqual(report.key_ms(f, "k"), 7.5)

    def test_a_zone_west_of_greenwich_moves_the_clock_back(self):
        f = report.Figures(figures([("keys.zone", "-0500")], {
            "k.sent": f"{(10 * 3600 + 1) * 10**9}\n",  # 10:00:01 UTC
            "k.trace": "05:00:01.004 key PLAY SHORT_PRESS -> NewKey\n"}))
        self.assertEqual([round(d, 3) for d in report.key_delays(f, "k")], [4.0])

    def test_benchmark_medians_in_any_unit_come_back_in_nanoseconds(self):
        csv = "\n".join([
            "name,iterations,real_time,cpu_time,time_unit,bytes_per_second",
            '"a_mean",3,9.0,9.0,ns,',
            '"a_median",3,2.5,2.0,ns,',
            '"get_ini_key/1048576_median",3,3000.0,2961.5,us,',
            '"slow_median",3,1.0,1.5,ms,'])
        f = report.Figures(figures([], {"gbench.csv": csv}))
        self.assertEqual(report.gbench_ns(f, "a"), 2.0)  # the CPU time of the median
        self.assertEqual(report.gbench_ns(f, "get_ini_key/1048576"), 2961500.0)
        self.assertEqual(report.gbench_ns(f, "slow"), 1.5e6)
        with self.assertRaises(report.Missing):
            report.gbench_ns(f, "absent")

    def test_instructions_are_per_call_and_per_tick(self):
        f = report.Figures(figures([
            ("count.calls", "1000"),
            ("count.s.module_instructions", "45000"),
            ("ticks.short", "100"), ("ticks.long", "400"),
            ("handset.short.instructions", "1000000"),
            ("handset.long.instructions", "1957900")]))
        self.assertEqual(report.module_instructions(f, "s"), 46)  # 45 and the caller's call
        self.assertAlmostEqual(report.per_tick(f, "handset", "instructions"), 3193)

    def test_announcements_take_the_worst_press_and_keep_unread_latencies(self):
        presses = "\n".join(
            f"press at={at} number={n} pieces=4 content_ms=1620.6 key_to_first_write_ms=0.1 "
            f"key_to_first_sample_ms={ms} key_to_drained_ms=1621.4 wall_over_content=1.0005 "
            f"buffer_latency_ms={latency} sink_latency_ms=0.6 audio=\"pulse\""
            for at, n, ms, latency in [("0:00", 2, 4.5, "-"), ("0:00", 1, 2.25, "12.8"),
                                       ("23:45", 1, 9.0, "15.0")])
        f = report.Figures(figures([], {"announce.txt": "announce_timing: a note\n" + presses}))
        self.assertEqual(report.worst_press(f, "0:00", "key_to_first_sample_ms"), 4.5)
        self.assertEqual(report.per_press(f, "0:00", "buffer_latency_ms", ".1f"), "12.8 / -")
        self.assertEqual(report.first_sample_ms(f), 4.5)  # the median of all three

    def test_the_peer_ratio_is_the_mean_over_its_runs(self):
        f = report.Figures(figures([("peer.announcement", "8000 1100000000"),
                                    ("peer.announcement", "16000 2060000000")]))
        self.assertEqual(report.peer_runs(f), [(1000, 1100), (2000, 2060)])
        self.assertAlmostEqual(report.peer_ratio(f), (1.1 + 1.03) / 2)


class Judgements(TemporaryFolders):
    # (row, goal, records changed, verdict): at the limit, just over it, not recorded.
    CASES = [
        ("Module image", "bytes", {"image__stripped_bytes": "8192"}, "met"),
        ("Module image", "bytes", {"image__stripped_bytes": "8193"}, "missed"),
        ("Module image", "bytes", {"image__stripped_bytes": None}, "not measured"),
        ("Module image", "bytes", {"image__stripped_bytes": "unknown"}, "not measured"),
        ("Resident clock, camera watch", "% of a CPU", {"churn__cpu_percent": "5.0"}, "met"),
        ("Resident clock, camera watch", "% of a CPU", {"churn__cpu_percent": "5.1"}, "missed"),
        ("Audio device", "streams held", {"pulse__streams": "1"}, "missed"),
        ("ARM image resident for a simulated year", "runs that differ",
         {"year__arm__same_as_native": "no"}, "missed"),
        ("ARM image resident for a simulated year", "exit status", {"year__arm__exit": None},
         "not measured"),
        # A floor that used no CPU is a measurement that failed, not a handset
        # infinitely above it.
        ("Idle as the resident clock (`--resident`, no terminal): CPU", "handset / floor",
         {"resident__floor__before": "0 5 0 0 1 10", "resident__floor__after": "0 5 60 0 1 10"},
         "not measured"),
        # Key to the first sound: the window's median against 5 ms and against
        # the terminal's; a timing that failed or is cut short is no figure.
        ("Key to the first sound", "window median, ms",
         {"keysound__window": "runs=7 min_ms=3.00 median_ms=5.00 max_ms=9.00 all=..."}, "met"),
        ("Key to the first sound", "window median, ms",
         {"keysound__window": "runs=7 min_ms=3.00 median_ms=5.10 max_ms=9.00 all=..."}, "missed"),
        ("Key to the first sound", "window median, ms", {"keysound__window": None}, "not measured"),
        ("Key to the first sound", "window median, ms", {"keysound__window": "runs=7 min_ms=3.00"},
         "not measured"),
        ("Key to the first sound", "window − terminal, ms",
         {"keysound__window": "runs=7 min_ms=1 median_ms=6.75 max_ms=9",
          "keysound__terminal": "runs=7 min_ms=1 median_ms=4.75 max_ms=9"}, "met"),
        ("Key to the first sound", "window − terminal, ms",
         {"keysound__window": "runs=7 min_ms=1 median_ms=4.00 max_ms=9",
          "keysound__terminal": "runs=7 min_ms=1 median_ms=1.99 max_ms=9"}, "missed"),
        ("Key to the first sound", "window − terminal, ms", {"keysound__terminal": None}, "not measured"),
        # A figure an older run recorded as nothing is not measured.
        ("Key to the first sound", "window median, ms", {"keysound__window": ""}, "not measured"),
        ("Idle in the window: CPU", "window / xclock",
         {"resident__xclock__before": "0 0 0 0 1 10", "resident__xclock__after": "0 1 60 0 1 10"},
         "missed"),
    ]

    def test_each_goal_is_met_at_its_limit_missed_beyond_and_not_measured_without_figure(self):
        for row, goal, changes, verdict in self.CASES:
            with self.subTest(row=row, changes=changes):
                _, _, judged = goal_of(report.judge(recorded(**changes)), row, goal)
                self.assertEqual(judged, verdict)

    def test_the_recorded_run_measures_every_goal(self):
        judged = report.judge(report.Figures(RUN))
        unmeasured = [j.figure for j in judged if j.verdict == "not measured"]
        self.assertEqual(unmeasured, [])
        self.assertTrue(all("not measured" not in j.measured for j in judged))

    def test_a_row_with_two_goals_is_missed_when_either_is(self):
        j, _, verdict = goal_of(report.judge(recorded(count__newkey_other_key__service_calls="1")),
                                "`NewKey`, foreign event: another key", "service calls")
        self.assertEqual((verdict, j.verdict), ("missed", "missed"))
        self.assertEqual([v for _, _, v in j.goals], ["met", "missed"])

    def test_the_report_says_missed_and_not_measured_plainly(self):
        before = [v for j in report.judge(report.Figures(RUN)) for _, _, v in j.goals]
        f = recorded(image__stripped_bytes="9000", churn__cpu_percent="7", pulse__streams=None)
        judged, text = report.report(f)
        goals = text[text.index("## Goals"):text.index("## Every figure")]
        self.assertEqual(goals.splitlines()[2], f"{len(before)} goals: {before.count('met') - 3} met, "
                         f"{before.count('missed') + 2} missed, 1 not measured.")
        self.assertRegex(goals, r"\| Module image, stripped [^\n]*\| 9000 \| ≤ 8 KiB \| \*\*missed\*\* \|")
        self.assertRegex(goals, r"\| Audio device [^\n]*\| — \| paused or closed \| \*\*not measured\*\* \|")
        misses = text[text.index("## What the misses come from"):text.index("## How each figure")]
        self.assertIn("**Stripped image size.** Of the 9000 bytes", misses)
        self.assertIn("Missed, not explained here: Resident clock, camera watch", misses)
        self.assertIn("Not measured: Audio device while the queue is empty", misses)
        self.assertIn("not measured: the run recorded no pulse.streams", text)

    def test_rows_that_share_an_explanation_give_it_once(self):
        f = recorded()
        text = "\n".join(report.misses(f, report.judge(f)))
        self.assertEqual(text.count("**Idle CPU.**"), 1)  # the recorded run misses it four times

    def test_a_run_that_meets_every_goal_says_so(self):
        rows = [r for r in report.ROWS if r.figure.startswith("Module image")]
        f = report.Figures(RUN)
        self.assertEqual(report.misses(f, report.judge(f, rows)), ["Every goal is met."])

    def test_a_folder_that_is_not_a_run_is_refused(self):
        for folder, message in [(new_folder(), "no such file"),
                                (figures([("no tab here", "")]), "not NAME<tab>VALUE")]:
            if message == "not NAME<tab>VALUE":
                with open(os.path.join(folder, "figures.tsv"), "w", encoding="utf-8") as out:
                    out.write("ok\t1\nno tab here\n")
            with self.subTest(message=message), self.assertRaises(SystemExit) as refused:
                report.Figures(folder)
            self.assertIn(message, str(refused.exception))


class TwoRuns(TemporaryFolders):
    def test_each_goal_of_two_runs_side_by_side(self):
        table = report.compare(report.Figures(RUN),
                               recorded(image__stripped_bytes="9000", churn__cpu_percent=None))
        self.assertRegex(table, r"\| Module image, stripped [^\n]*\| ≤ 8 KiB \| 6312 \| 9000 \| "
                                r"\+2688 \(\+43%\) \| met → \*\*missed\*\* \|")
        self.assertRegex(table, r"\| Resident clock, camera watch[^\n]*\| [0-9.]+ \| — \| — \| "
                                r"met → \*\*not measured\*\* \|")
        goals = sum(len(r.goals) for r in report.ROWS)
        self.assertEqual(len(re.findall(r"^\| (?!Figure|---)", table, re.M)), goals)

    def test_a_run_against_itself_changes_nothing(self):
        table = report.compare(report.Figures(RUN), report.Figures(RUN))
        self.assertNotIn("missed → met", table)
        self.assertRegex(table, r"\| \+0 \| met → met \|")
        self.assertNotRegex(table, r"\| [+-]0*[1-9]")


class AgreesWithRunSh(unittest.TestCase):
    """Every record the report reads is one run.sh makes, and the report
    has a place for every record run.sh makes."""

    @classmethod
    def setUpClass(cls):
        with open(os.path.join(BENCH, "run.sh"), encoding="utf-8") as script:
            cls.script = script.read()
        # `record NAME VALUE`, and `timed NAME COMMAND...` that records its line
        names = re.findall(r'^[^#\n]*?\b(?:record|timed) "?([A-Za-z0-9_.${}%]+)"? ', cls.script, re.M)
        names = [n for n in names if not re.fullmatch(r"\$\w+", n)]  # the helpers' own NAME
        files = re.findall(r'\$RAW/([A-Za-z0-9_.-]+)', cls.script)
        cls.made = [cls.pattern(n) for n in names + files if n != "figures.tsv"]
        f = report.Figures(RUN)
        report.report(f)
        for row in report.ROWS:  # what a miss is explained from, met or not
            if row.why:
                row.why(f)
        cls.read = f.read

    @staticmethod
    def pattern(name):
        parts = re.split(r"\$\{[^}]*\}|\$[A-Za-z0-9_]+", name)
        return re.compile("[^.]+".join(re.escape(p) for p in parts) + "$")

    def test_run_sh_records_every_figure_the_report_reads(self):
        self.assertGreater(len(self.made), 30)
        unmade = sorted(n for n in self.read if not any(p.match(n) for p in self.made))
        self.assertEqual(unmade, [])

    def test_the_report_reads_every_record_run_sh_makes(self):
        unread = [p.pattern for p in self.made if not any(p.match(n) for n in self.read)]
        self.assertEqual(unread, [])

    def test_the_residents_and_scenarios_read_are_those_run_sh_and_the_counter_have(self):
        started = re.findall(r"\b(?:at_terminal|start_peer) (\w+)|PID\[(\w+)\]=", self.script)
        started = {a or b for a, b in started}
        residents = {n.split(".")[1] for n in self.read if n.startswith("resident.")}
        self.assertEqual(residents - started, set())
        with open(os.path.join(BENCH, "scenarios.cpp"), encoding="utf-8") as source:
            scenarios = set(re.findall(r'"([a-z_0-9]+)"', source.read()))
        counted = {n.split(".")[1] for n in self.read if n.startswith("count.") and n != "count.calls"}
        self.assertEqual(counted - scenarios, set())
        self.assertTrue(counted)

    def test_every_goal_reads_what_the_run_recorded(self):
        for row in report.ROWS:
            for goal in row.goals:
                f = report.Figures(RUN)
                with self.subTest(row=row.figure, goal=goal.figure):
                    value, verdict, _ = goal.judge(f)
                    self.assertIn(verdict, ("met", "missed"))
                    self.assertTrue(f.read)


class RunShGoesOnAfterAFailedMeasurement(TemporaryFolders):
    """run.sh's own helpers, its main left out: a measurement that fails
    keeps what it recorded, says why on stderr, stops what it started and
    leaves the run going; a figure of nothing is not recorded."""

    MEASUREMENTS = r"""
        mkdir -p "$RAW"
        fails() { record a.first 1; false; record a.second 2; }
        dies() { die "the counter gave no figure"; }
        empty() { record b.empty ""; record b.after 3; }
        starts() {  # a process well started, as the bench's residents are when it fails
            sleep 300 >/dev/null 2>&1 & STARTED+=($!); echo $! >"$BUILD/started"
            until [ "$(cat /proc/$!/comm)" = sleep ]; do sleep 0.01; done
            false
        }
        attempt fails
        attempt dies
        attempt empty
        attempt starts
        record z.end 1
        [ ! -d /proc/"$(cat "$BUILD/started")" ] && record z.stopped yes
    """

    def test_a_failed_measurement_records_nothing_more_and_the_run_goes_on(self):
        import subprocess
        folder = new_folder()
        run_sh = os.path.join(BENCH, "run.sh")
        script = (f"source <(sed '/^main \"$@\"$/d' {run_sh!r}) {folder!r}\n"
                  + self.MEASUREMENTS)
        done = subprocess.run(["bash", "-c", script], capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(folder, "figures", "figures.tsv"), encoding="utf-8") as records:
            self.assertEqual(records.read(), "a.first\t1\nb.after\t3\nz.end\t1\nz.stopped\tyes\n")
        for said in ["not measured: fails failed", "the counter gave no figure",
                     "not measured: dies failed", "not measured: b.empty (no figure)",
                     "not measured: starts failed"]:
            self.assertIn(f"bench: {said}", done.stderr)
        self.assertNotIn("empty failed", done.stderr)


if __name__ == "__main__":
    unittest.main()
