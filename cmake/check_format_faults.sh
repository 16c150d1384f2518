#!/bin/sh
# The layout check on a small tree of its own: a file laid out otherwise is
# named with the first line that differs, a tidy one is not, a build folder
# is not looked at, and the module's folder keeps its narrower lines.
# Usage: check_format_faults.sh CHECK_FORMAT_PY PYTHON CLANG_FORMAT SOURCE_ROOT
set -eu
check=$1
python=$2
clang_format=$3
source_root=$4
tree=$(mktemp -d /tmp/zx-format-XXXXXX)
trap 'rm -rf "$tree" "$tree.out"' EXIT

mkdir -p "$tree/core" "$tree/handset" "$tree/build"
cp "$source_root/.clang-format" "$tree/.clang-format"
cp "$source_root/core/.clang-format" "$tree/core/.clang-format"
printf 'int tidy(int a) { return a + 1; }\n' >"$tree/handset/tidy.cpp"
printf 'int untidy(int a)\n{\n  return a+1;\n}\n' >"$tree/handset/untidy.cpp"
printf 'int untidy(int a)\n{\n  return a+1;\n}\n' >"$tree/build/generated.cpp"
# 90 columns: within the handset's limit, past the module's.
long='int wide(int first_argument, int second_argument) { return first_argument + second_argument; }'
printf '%s\n' "$long" >"$tree/handset/wide.cpp"
printf '%s\n' "$long" >"$tree/core/wide.cpp"

status=0
"$python" "$check" "$clang_format" "$tree" >"$tree.out" || status=$?
cat "$tree.out"
fail() { echo "FAILED: $1"; exit 1; }
[ "$status" = 1 ] || fail "exit status $status, not 1"
grep -qF "handset/untidy.cpp:1: not laid out" "$tree.out" || fail "the untidy file was not named"
grep -qF "core/wide.cpp:1: not laid out" "$tree.out" || fail "the module's line limit was not kept"
for tidy in handset/tidy.cpp handset/wide.cpp build/generated.cpp; do
    grep -qF "$tidy" "$tree.out" && fail "named though tidy or in a build folder: $tidy"
done
grep -qF "2 file(s) to lay out" "$tree.out" || fail "not exactly the two faults"
echo "the layout check names what it should"
