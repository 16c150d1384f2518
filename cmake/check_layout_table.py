#!/usr/bin/env python3
"""Checks that the layout table of the README (the rows
"| `folder/` | job |" under "| Folder | Job |") names every folder at the
top of the tree and every folder of handset/, and no folder that is gone.
Usage: check_layout_table.py SOURCE_DIR GUIDE"""
import os
import re
import sys

ROW = re.compile(r"^\| `([^`]+)/` \|")


def table_folders(text):
    """The folders the table's first column names, or None without a table."""
    lines = text.split("\n")
    if "| Folder | Job |" not in lines:
        return None
    rows = lines[lines.index("| Folder | Job |") + 2:]
    named = []
    for line in rows:
        if not line.startswith("|"):
            break
        match = ROW.match(line)
        if match:
            named.append(match.group(1))
    return named


def tree_folders(root):
    """The folders of the tree at its top and in handset/: build folders
    (those holding a CMakeCache.txt), the repository and caches left out."""
    def folders(parent):
        path = os.path.join(root, parent)
        for name in sorted(os.listdir(path)):
            full = os.path.join(path, name)
            if (os.path.isdir(full) and name not in (".git", "__pycache__")
                    and not os.path.exists(os.path.join(full, "CMakeCache.txt"))):
                yield os.path.join(parent, name) if parent else name
    top = list(folders(""))
    return top + (list(folders("handset")) if "handset" in top else [])


def faults(root, guide_name, text):
    named = table_folders(text)
    if named is None:
        return [f"{guide_name} has no layout table (| Folder | Job |)"]
    found = []
    for folder in tree_folders(root):
        if not any(n == folder or n.startswith(folder + "/") for n in named):
            found.append(f"{guide_name}'s layout table lacks {folder}/")
    for folder in named:
        if not os.path.isdir(os.path.join(root, folder)):
            found.append(f"{guide_name}'s layout table names {folder}/, which the tree lacks")
    return found


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root, guide = sys.argv[1], sys.argv[2]
    with open(guide, encoding="utf-8") as f:
        found = faults(root, os.path.relpath(guide, root), f.read())
    for fault in found:
        print(fault)
    print(f"{len(found)} faults of the layout table" if found
          else "the layout table names every folder")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
