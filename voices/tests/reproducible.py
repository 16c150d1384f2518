"""Shows that a pack is the same whoever makes it and wherever: the package
is copied to two folders of different paths, one of them with a space in
its name, each list is made into a pack from both copies at once, and the
two packs must hold the same files with the same bytes.

    python3 -m voices.tests.reproducible WORDS_FILE..."""

import concurrent.futures
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile

from voices import pack
from voices.tests.cases import Report

PACKAGE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def checkout(root):
    """A copy of the package below ROOT, as a checkout would hold it, and of
    the example configuration whose pause the recordings are fitted to."""
    shutil.copytree(PACKAGE, os.path.join(root, "voices"),
                    ignore=shutil.ignore_patterns("__pycache__", "*.pyc"))
    os.makedirs(os.path.join(root, "examples"))
    shutil.copy(pack.EXAMPLE, os.path.join(root, "examples"))
    return root


def make(root, words, target):
    env = dict(os.environ, PYTHONPATH=root, PYTHONDONTWRITEBYTECODE="1")
    return subprocess.run([sys.executable, "-m", "voices.make_pack",
                           os.path.join(root, "voices", os.path.basename(words)), target],
                          capture_output=True, text=True, env=env, cwd=root)


def differences(a, b):
    """The files that differ between folders A and B, or are in one only."""
    compared = filecmp.dircmp(a, b)
    names = sorted(set(os.listdir(a)) | set(os.listdir(b)))
    _, mismatch, errors = filecmp.cmpfiles(a, b, names, shallow=False)
    return compared.left_only + compared.right_only + mismatch + errors


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    report = Report()
    with tempfile.TemporaryDirectory() as work:
        roots = [checkout(os.path.join(work, "a checkout")),
                 checkout(os.path.join(work, "other", "tree"))]
        jobs = [(root, words, os.path.join(root, "packs", os.path.basename(words)[:-6]))
                for words in argv[1:] for root in roots]
        with concurrent.futures.ThreadPoolExecutor(len(jobs)) as pool:
            done = list(pool.map(lambda job: make(*job), jobs))
        for i, words in enumerate(argv[1:]):
            name = os.path.basename(words)
            (_, _, first), (_, _, second) = jobs[2 * i], jobs[2 * i + 1]
            failed = [d.stderr.strip() for d in done[2 * i:2 * i + 2] if d.returncode != 0]
            if failed:
                report.fail(name, "not made: " + " / ".join(failed))
            elif differences(first, second):
                report.fail(name, "the two packs differ: " + " ".join(differences(first, second)))
            else:
                report.ok(name, "%d files, the same bytes from '%s' and '%s'"
                          % (len(os.listdir(first)), os.path.relpath(first, work),
                             os.path.relpath(second, work)))
    report.exit()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
