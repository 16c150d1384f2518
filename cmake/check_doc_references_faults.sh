#!/bin/sh
# The document reference check on a small tree of its own: a link to a file
# or a heading that is not there, a test program the build lacks and a
# filter that selects no test are named; links and a filter that hold, a
# web address and a link inside a code block are not.
# Usage: check_doc_references_faults.sh CHECK_DOC_REFERENCES_PY PYTHON
set -eu
check=$1
python=$2
tree=$(mktemp -d /tmp/zx-docrefs-XXXXXX)
trap 'rm -rf "$tree"' EXIT
fail() { echo "FAILED: $1"; exit 1; }

mkdir -p "$tree/src/doc" "$tree/build"
# A test program that lists one test, whatever the filter, unless it says Gone.
cat >"$tree/build/unit_tests" <<'PROGRAM'
#!/bin/sh
case "$2" in *Gone*) echo "Running main()";; *) printf 'Suite.\n  Case\n';; esac
PROGRAM
chmod +x "$tree/build/unit_tests"
cat >"$tree/src/README.md" <<'TEXT'
# Top
## Read on
[guide](doc/guide.md), [its part](doc/guide.md#the-part), [here](#read-on),
[web](https://example.org/x), [gone](doc/gone.md), [no part](doc/guide.md#no-part).
`build/unit_tests --gtest_filter='Suite*'`, `build/unit_tests --gtest_filter='Gone*'`,
`build/missing_tests --gtest_filter='A*'`.
```text
[in code](doc/code.md)
```
TEXT
printf '# Guide\n\n## The part\n\nBack: [top](../README.md#top).\n' >"$tree/src/doc/guide.md"

status=0
"$python" "$check" "$tree/src" "$tree/build" >"$tree/out" || status=$?
cat "$tree/out"
[ "$status" = 1 ] || fail "exit status $status, not 1"
for expected in \
    "README.md: links doc/gone.md, which the tree lacks" \
    "README.md: links doc/guide.md#no-part, which has no heading #no-part" \
    "README.md: --gtest_filter='Gone*' selects no test of build/unit_tests" \
    "README.md: runs build/missing_tests, which the build lacks"; do
    grep -qxF "$expected" "$tree/out" || fail "not found: $expected"
done
[ "$(grep -c ': ' "$tree/out")" = 4 ] || fail "not exactly the four faults"
