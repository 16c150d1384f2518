#!/usr/bin/env python3
"""Checks that what the tree's Markdown points at is there: each relative
link names a file of the tree (and, with #anchor, a heading of it), and
each test program run with --gtest_filter='PATTERN' (as `build/PROGRAM
--gtest_filter='PATTERN'`) has a test that the pattern selects.
Usage: check_doc_references.py SOURCE_DIR BUILD_DIR"""
import os
import re
import subprocess
import sys

LINK = re.compile(r"\]\(([^)\s]+)\)")
FILTER = re.compile(r"build/([\w-]+) --gtest_filter='([^']+)'")


def markdown_files(root):
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(
            d for d in subfolders
            if not d.startswith(".")
            and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
        for name in sorted(files):
            if name.endswith(".md"):
                yield os.path.join(folder, name)


def anchors(path):
    """The anchors of a Markdown file's headings, as a renderer makes them."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return {re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")
            for heading in re.findall(r"(?m)^#+ (.*)$", without_code(text))}


def without_code(text):
    return re.sub(r"(?ms)^```.*?^```", "", text)


def link_faults(root, path, text):
    here = os.path.relpath(path, root)
    for link in LINK.findall(without_code(text)):
        if re.match(r"[a-z]+:", link):
            continue  # a web address or mail
        target, _, anchor = link.partition("#")
        full = os.path.normpath(os.path.join(os.path.dirname(path), target)) if target else path
        if not os.path.exists(full):
            yield f"{here}: links {link}, which the tree lacks"
        elif anchor and full.endswith(".md") and anchor not in anchors(full):
            yield f"{here}: links {link}, which has no heading #{anchor}"


def filter_faults(build, path, root, text):
    here = os.path.relpath(path, root)
    for program, pattern in FILTER.findall(text):
        binary = os.path.join(build, program)
        if not os.access(binary, os.X_OK):
            yield f"{here}: runs build/{program}, which the build lacks"
            continue
        listing = subprocess.run([binary, "--gtest_list_tests", "--gtest_filter=" + pattern],
                                 capture_output=True, text=True).stdout
        if not re.search(r"(?m)^  \S", listing):
            yield f"{here}: --gtest_filter='{pattern}' selects no test of build/{program}"


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root, build = sys.argv[1], sys.argv[2]
    found = []
    for path in markdown_files(root):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        found += list(link_faults(root, path, text)) + list(filter_faults(build, path, root, text))
    for fault in found:
        print(fault)
    print(f"{len(found)} references of the documents point at nothing" if found
          else "every link and test filter of the documents points at something")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
