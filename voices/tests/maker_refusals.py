"""Shows that the pack maker refuses what it cannot make, with a message
naming the fault, and leaves nothing behind: a broken word list, an engine
or voice that is not there, a target that is not a pack.

    python3 -m voices.tests.maker_refusals GOOD_WORDS_FILE"""

import glob
import os
import subprocess
import sys
import tempfile

from voices.tests.cases import Report

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def make(words, target, festival):
    env = dict(os.environ, FESTIVAL=festival, PYTHONPATH=ROOT)
    return subprocess.run([sys.executable, "-m", "voices.make_pack", words, target],
                          capture_output=True, text=True, env=env)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        good = f.read()
    # Each case: name, the list's text, what the target holds before, the words said.
    cases = [
        ("a recording missing", good.replace("\n17 ", "\n# 17 ", 1), None, "recording 17 is missing"),
        ("an unknown voice", good.replace("@voice ru\n", "@voice xx-nowhere\n", 1), None,
         "espeak-ng has no voice 'xx-nowhere'"),
        # A festival list without @fallback on a machine without festival
        # (whatever this one has).
        ("festival missing",
         good.replace("@voice ru\n", "@engine festival\n@voice msu_ru_nsh_clunits\n", 1),
         None, "festival' not found"),
        ("a folder of other files", good, "notes.txt",
         "holds notes.txt, which is no part of a voice pack"),
        ("a file in its place", good, "", "exists and is not a folder"),
    ]
    report = Report()
    with tempfile.TemporaryDirectory() as work:
        for number, (name, text, held, said) in enumerate(cases):
            words = os.path.join(work, "%d.words" % number)
            with open(words, "w", encoding="utf-8") as f:
                f.write(text)
            target = os.path.join(work, "pack %d" % number)
            if held:
                os.mkdir(target)
                with open(os.path.join(target, held), "w") as f:
                    f.write("not mine\n")
            elif held == "":
                with open(target, "w") as f:
                    f.write("a file\n")
            done = make(words, target, os.path.join(work, "not-installed", "festival"))
            after = sorted(os.listdir(target)) if os.path.isdir(target) else None
            if done.returncode == 0:
                report.fail(name, "the maker accepted it")
            elif said not in done.stderr:
                report.fail(name, "expected \"%s\" in: %s" % (said, done.stderr.strip()))
            elif held and after != [held]:
                report.fail(name, "the folder was changed: %s" % after)
            elif held is None and os.path.exists(target):
                report.fail(name, "a pack folder was left behind")
            elif glob.glob(target + ".partial.*"):
                report.fail(name, "a scratch folder was left behind")
            else:
                report.ok(name, done.stderr.strip().splitlines()[-1])
    report.exit()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
