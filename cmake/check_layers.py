#!/usr/bin/env python3
"""Checks that every source of the tree includes only from the folders its
own folder may use, and prints each include that breaks the rule with its
file and line. Usage: check_layers.py SOURCE_DIR

The table below is the one statement of the layers: each folder, and the
folders its sources may include besides its own. A folder may also use
whatever those may use, so only the next layer down is named. A folder
with sources that the table does not name is a fault too: a new folder
gets its line here."""
import os
import re
import sys

MODULE = ["platform", "core", "speech", "settings"]

LAYERS = {
    # The module: freestanding, nothing of the handset; its interface to
    # the platform, which the handset includes too, stands on its own.
    "platform": [],
    "core": MODULE,
    "speech": MODULE,
    "settings": MODULE,
    # The handset, one way from audio/ up to app/.
    "handset/audio": [],
    "handset/services": ["handset/audio", "platform"],
    "handset/backends": ["handset/services"],
    "handset/backends/native": ["handset/backends"],
    "handset/backends/arm": ["handset/backends"],
    "handset/loop": ["handset/backends", "handset/services"],
    "handset/keypad": ["handset/services"],
    "handset/check": ["handset/keypad", "core", "settings"],
    "handset/view": ["handset/loop", "handset/check"],
    "handset/resident": ["handset/view"],
    "handset/terminal": ["handset/view"],
    "handset/window": ["handset/view"],
    "handset/app": ["handset/terminal", "handset/window", "handset/resident",
                    "handset/backends/native",
                    "handset/backends/arm"],
    # What tests and tools share, and the tests of each layer.
    "testing": ["handset/services"] + MODULE,
    "tests": MODULE + ["testing"],
    "handset/audio/tests": ["handset/audio", "testing"],
    "handset/services/tests": ["handset/services", "testing"],
    "handset/backends/native/tests": [],
    "handset/backends/tests": ["handset/backends/arm", "handset/backends/native",
                               "testing"],
    "handset/backends/arm/tests": ["handset/backends/arm", "handset/backends/native",
                                   "handset/loop", "tools", "testing"],
    "handset/loop/tests": ["handset/loop", "testing"],
    "handset/check/tests": ["handset/check", "testing"],
    "handset/view/tests": ["handset/view", "handset/backends/native", "testing"],
    "handset/resident/tests": ["handset/resident", "testing"],
    "handset/terminal/tests": ["handset/terminal", "testing"],
    "handset/window/tests": ["handset/window", "testing"],
    "handset/app/tests": ["handset/app", "testing"],
    # Programs over the handset: tools, bench, fuzz targets, reliability.
    "tools": ["handset/backends/arm", "testing"],
    "tools/tests": ["tools", "testing"],
    "bench": ["handset/loop", "handset/backends/native", "testing"] + MODULE,
    "fuzz": ["handset/loop", "handset/backends/native"] + MODULE + ["testing"],
    "reliability": ["testing", "handset/services"],
}

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def allowed_folders(folder, seen=None):
    """The folder itself, the ones it names and all that those may use."""
    seen = set() if seen is None else seen
    if folder in seen:
        return seen
    seen.add(folder)
    for lower in LAYERS.get(folder, []):
        allowed_folders(lower, seen)
    return seen


def sources(root):
    """Every source file below root, as a path relative to it; build
    folders (those holding a CMakeCache.txt) and the repository left out."""
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(
            d for d in subfolders
            if not d.startswith(".")
            and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(folder, name), root)


def included_file(root, source, target):
    """The file an include names: beside the source, else from the top."""
    beside = os.path.normpath(os.path.join(os.path.dirname(source), target))
    if os.path.isfile(os.path.join(root, beside)):
        return beside
    if os.path.isfile(os.path.join(root, target)):
        return os.path.normpath(target)
    return None


def faults(root):
    for source in sources(root):
        folder = os.path.dirname(source)
        if folder not in LAYERS:
            yield f"{source}: the folder {folder or '.'}/ is no layer of cmake/check_layers.py"
            continue
        allowed = allowed_folders(folder)
        with open(os.path.join(root, source), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = included_file(root, source, match.group(1))
                if target is None:
                    continue  # a header of the system or of a library
                if os.path.dirname(target) not in allowed:
                    yield (f"{source}:{number}: includes {target}, but {folder}/ may use "
                           f"only {', '.join(f + '/' for f in sorted(allowed))}")


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    found = list(faults(sys.argv[1]))
    for fault in found:
        print(fault)
    print(f"{len(found)} faults of the layers" if found
          else "every include keeps to its layer")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
