"""Shows how the pack maker chooses the engine of a list with a @fallback
line (ru.words: festival, falling back to ru-espeak.words): with festival
missing, or present without the voice, it says so in one line and makes the
pack from the fallback list under the name asked for; with festival and the
voice there it keeps the list. festival stands in here as a small script,
so the choice is shown whatever this machine has installed.

    python3 -m voices.tests.fallback HANDSET WORDS_FILE_WITH_FALLBACK"""

import os
import subprocess
import sys
import tempfile

from voices import check, wordlist
from voices.tests.cases import Report

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NO_VOICE = """#!/bin/sh
[ "${1:-}" = --version ] && { echo "festival: stand-in"; exit 0; }
echo "SIOD ERROR: unbound variable : voice_x"
exit 255
"""
ANY_VOICE = """#!/bin/sh
[ "${1:-}" = --version ] && echo "festival: stand-in"
exit 0
"""


def maker(festival, *arguments):
    env = dict(os.environ, FESTIVAL=festival, PYTHONPATH=ROOT)
    return subprocess.run([sys.executable, "-m", "voices.make_pack"] + list(arguments),
                          capture_output=True, text=True, env=env)


def printed_engine(done):
    found = [line.split(" ", 1)[1] for line in done.stdout.splitlines() if line.startswith("@engine ")]
    return found[0] if found else None


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    handset, words = argv[1], argv[2]
    fallback = os.path.basename(wordlist.read(words).fallback_path())
    report = Report()
    with tempfile.TemporaryDirectory() as work:
        stand_ins = {}
        for name, script in (("no-voice", NO_VOICE), ("any-voice", ANY_VOICE)):
            stand_ins[name] = os.path.join(work, "festival-" + name)
            with open(stand_ins[name], "w") as f:
                f.write(script)
            os.chmod(stand_ins[name], 0o755)
        missing = os.path.join(work, "not-installed", "festival")
        for case, festival in (("missing", missing), ("without its voice", stand_ins["no-voice"])):
            done = maker(festival, "--print", words)
            said = done.stderr.strip().splitlines()
            if printed_engine(done) != "espeak-ng":
                report.fail("festival " + case, "the list keeps the engine %s" % printed_engine(done))
            else:
                report.check(len(said) == 1 and "is made from %s" % fallback in said[0],
                             "festival " + case, " / ".join(said))
        done = maker(stand_ins["any-voice"], "--print", words)
        report.check(printed_engine(done) == "festival" and not done.stderr,
                     "festival installed with its voice",
                     "the list is kept, nothing said" if not done.stderr else done.stderr.strip())
        # The whole pack, made without festival: the fallback's pack under
        # the name asked for.
        target = os.path.join(work, "ru")
        done = maker(missing, words, target)
        if done.returncode != 0:
            report.fail("made without festival", done.stderr.strip())
        else:
            with open(os.path.join(target, "README"), encoding="utf-8") as f:
                made = [line.strip() for line in f if line.startswith("Made from ")]
            faults, _ = check.check(target, handset)
            if not made or not made[0].startswith("Made from %s by espeak-ng" % fallback):
                report.fail("made without festival", "the README says %s" % made)
            else:
                report.check(not faults, "made without festival",
                             made[0] if not faults else "; ".join(faults))
    report.exit()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
