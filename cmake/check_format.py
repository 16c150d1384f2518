#!/usr/bin/env python3
"""Every C++ file of the tree is laid out as its .clang-format says.

Usage: check_format.py CLANG_FORMAT ROOT

Prints each file clang-format would change, with the first line it would
change, and exits 1 when there is one; 0 when none; 2 when clang-format
cannot be run. Build folders and hidden folders are not looked at.
"""
import os
import subprocess
import sys

SUFFIXES = (".cpp", ".cc", ".c", ".h", ".hpp")


def sources(root):
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(d for d in subfolders
                               if not d.startswith(".") and not d.startswith("build"))
        for name in sorted(files):
            if name.endswith(SUFFIXES):
                yield os.path.join(folder, name)


def first_changed_line(original, formatted):
    old, new = original.splitlines(), formatted.splitlines()
    for number, (a, b) in enumerate(zip(old, new), start=1):
        if a != b:
            return number
    return min(len(old), len(new)) + 1


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    clang_format, root = argv[1], argv[2]
    faults = 0
    for path in sources(root):
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            original = f.read()
        try:
            done = subprocess.run([clang_format, "--style=file", path],
                                  capture_output=True, check=True,
                                  encoding="utf-8", errors="surrogateescape")
        except (OSError, subprocess.CalledProcessError) as error:
            print(f"check_format: cannot run {clang_format} on {path}: {error}",
                  file=sys.stderr)
            return 2
        if done.stdout != original:
            faults += 1
            line = first_changed_line(original, done.stdout)
            print(f"{os.path.relpath(path, root)}:{line}: not laid out as .clang-format says")
    if faults:
        print(f"{faults} file(s) to lay out: clang-format -i FILE...")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
