#!/usr/bin/env python3
"""Fails when a test of the build has no label: `ctest -L LABEL` would
never run it. Usage: check_test_labels.py CTEST BUILD_DIR"""
import json
import subprocess
import sys


def main():
    ctest, build = sys.argv[1], sys.argv[2]
    listing = subprocess.run(
        [ctest, "--test-dir", build, "--show-only=json-v1"],
        check=True, capture_output=True, text=True).stdout
    tests = json.loads(listing)["tests"]
    unlabelled = []
    for test in tests:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        if not properties.get("LABELS"):
            unlabelled.append(test["name"])
    for name in unlabelled:
        print(f"no label: {name}")
    print(f"{len(tests)} tests, {len(unlabelled)} without a label")
    return 1 if unlabelled or not tests else 0


if __name__ == "__main__":
    sys.exit(main())
