#!/usr/bin/env python3
"""The package's changelog in Debian's format, made from CHANGELOG.md.

  debian_changelog.py CHANGELOG.md VERSION MAINTAINER OUTPUT

Every section "## VERSION — DATE" (DATE as YYYY-MM-DD, or "unreleased")
becomes one entry; its paragraphs and list items become the entry's items.
A released entry is dated from its heading; an unreleased one from
SOURCE_DATE_EPOCH, else from the last commit that changed CHANGELOG.md,
else from the file's modification time, so that the same source gives
the same bytes. Fails when the newest section is not VERSION: the package
would otherwise describe another version than its own.
"""
import datetime
import email.utils
import os
import re
import subprocess
import sys
import textwrap

HEADING = re.compile(r"^## (\S+) [—-] (\S+)\s*$")


def sections(lines):
    """(version, date text, body lines) for every "## " section."""
    found = []
    for line in lines:
        heading = HEADING.match(line)
        if heading:
            found.append((heading.group(1), heading.group(2), []))
        elif line.startswith("## "):
            sys.exit(f"CHANGELOG.md: a heading that is not '## VERSION — DATE': {line}")
        elif found:
            found[-1][2].append(line)
    return found


def items(body):
    """The paragraphs and list items of a section, each as one line of text."""
    found = []
    current = None
    for line in body:
        text = line.strip()
        if not text:
            current = None
        elif text.startswith(("- ", "* ")):
            current = [text[2:]]
            found.append(current)
        elif current is None:
            current = [text]
            found.append(current)
        else:
            current.append(text)
    return [" ".join(words) for words in found]


def unreleased_time(changelog):
    if "SOURCE_DATE_EPOCH" in os.environ:
        return int(os.environ["SOURCE_DATE_EPOCH"])
    folder, name = os.path.split(os.path.abspath(changelog))
    try:
        committed = subprocess.run(["git", "-C", folder, "log", "-1", "--format=%ct", "--", name],
                                   capture_output=True, text=True, check=True).stdout.strip()
        if committed:
            return int(committed)
    except (OSError, subprocess.CalledProcessError):
        pass
    return int(os.stat(changelog).st_mtime)


def entry(version, when, body, maintainer, changelog):
    if when == "unreleased":
        distribution = "UNRELEASED"
        stamp = datetime.datetime.fromtimestamp(unreleased_time(changelog), datetime.timezone.utc)
    else:
        distribution = "unstable"
        try:
            stamp = datetime.datetime.strptime(when, "%Y-%m-%d").replace(tzinfo=datetime.timezone.utc)
        except ValueError:
            sys.exit(f"CHANGELOG.md: {version} is dated '{when}', not YYYY-MM-DD or unreleased")
    lines = [f"zandelorix ({version}) {distribution}; urgency=medium", ""]
    for item in items(body):
        lines.append(textwrap.fill(item, width=78, initial_indent="  * ",
                                   subsequent_indent="    ", break_on_hyphens=False))
    lines += ["", f" -- {maintainer}  {email.utils.format_datetime(stamp)}", ""]
    return "\n".join(lines)


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__.strip().splitlines()[2])
    changelog, version, maintainer, output = sys.argv[1:]
    with open(changelog, encoding="utf-8") as source:
        found = sections(source.read().splitlines())
    if not found:
        sys.exit(f"{changelog}: no section '## VERSION — DATE'")
    if found[0][0] != version:
        sys.exit(f"{changelog}: the newest section is {found[0][0]}, the project's version is "
                 f"{version}: add a section for {version}")
    text = "\n".join(entry(v, when, body, maintainer, changelog) for v, when, body in found)
    with open(output, "w", encoding="utf-8") as out:
        out.write(text)


if __name__ == "__main__":
    main()
