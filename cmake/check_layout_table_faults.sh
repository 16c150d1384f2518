#!/bin/sh
# The layout table check on a small tree of its own: a folder at the top
# and one of handset/ that the table lacks are named, and so is a row of a
# folder that is gone; a build folder, the repository and a folder named
# only through its subfolders are no fault; a guide without the table is.
# Usage: check_layout_table_faults.sh CHECK_LAYOUT_TABLE_PY PYTHON
set -eu
check=$1
python=$2
tree=$(mktemp -d /tmp/zx-layout-XXXXXX)
trap 'rm -rf "$tree"' EXIT
fail() { echo "FAILED: $1"; exit 1; }

mkdir -p "$tree/core" "$tree/tools" "$tree/handset/audio" "$tree/handset/loop" "$tree/.ci" \
         "$tree/.git" "$tree/build" "$tree/doc"
touch "$tree/build/CMakeCache.txt"
cat >"$tree/doc/guide.md" <<'TABLE'
| Folder | Job |
|---|---|
| `core/` | the module |
| `handset/audio/` | sound |
| `fuzz/` | gone |
| `doc/` | guides |
| `.ci/` | CI |

| `tools/` | after the table: not in it |
TABLE

status=0
"$python" "$check" "$tree" "$tree/doc/guide.md" >"$tree/out" || status=$?
cat "$tree/out"
[ "$status" = 1 ] || fail "exit status $status, not 1"
for expected in \
    "doc/guide.md's layout table lacks tools/" \
    "doc/guide.md's layout table lacks handset/loop/" \
    "doc/guide.md's layout table names fuzz/, which the tree lacks"; do
    grep -qxF "$expected" "$tree/out" || fail "not found: $expected"
done
[ "$(grep -c "layout table" "$tree/out")" = 4 ] || fail "not exactly the three faults"
printf 'no table here\n' >"$tree/doc/guide.md"
"$python" "$check" "$tree" "$tree/doc/guide.md" | grep -qxF "doc/guide.md has no layout table (| Folder | Job |)" ||
    fail "a guide without the table passed"
