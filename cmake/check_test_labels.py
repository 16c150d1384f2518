#!/usr/bin/env python3
"""Fails when a test of the build has no label, so that `ctest -L LABEL`
would never run it; and, given the developer's guide, when its list of
labels ("the labels are `module`, ... and `build`") is not the labels the
tests have. Usage: check_test_labels.py CTEST BUILD_DIR [GUIDE]"""
import os
import json
import re
import subprocess
import sys


def guide_labels(text):
    """The labels the guide names, or None where it names none."""
    found = re.search(r"the labels are (.*?)\(`ctest", text, re.S)
    return set(re.findall(r"`([^`]+)`", found.group(1))) if found else None


def label_drift(guide, named, used):
    if named is None:
        return [f"{guide} has no list of labels (\"the labels are ...\")"]
    return ([f"{guide}'s list of labels lacks {label}" for label in sorted(used - named)] +
            [f"{guide}'s list of labels names {label}, which no test has"
             for label in sorted(named - used)])


def main():
    ctest, build = sys.argv[1], sys.argv[2]
    listing = subprocess.run(
        [ctest, "--test-dir", build, "--show-only=json-v1"],
        check=True, capture_output=True, text=True).stdout
    tests = json.loads(listing)["tests"]
    unlabelled = []
    used = set()
    for test in tests:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        if not properties.get("LABELS"):
            unlabelled.append(test["name"])
        used.update(properties.get("LABELS") or [])
    for name in unlabelled:
        print(f"no label: {name}")
    print(f"{len(tests)} tests, {len(unlabelled)} without a label")
    drift = []
    if len(sys.argv) > 3:
        with open(sys.argv[3], encoding="utf-8") as guide:
            drift = label_drift(os.path.basename(sys.argv[3]), guide_labels(guide.read()), used)
    for line in drift:
        print(line)
    return 1 if unlabelled or drift or not tests else 0


if __name__ == "__main__":
    sys.exit(main())
