#!/bin/sh
# The label check on a listing of its own: a test without a label is named,
# and so is a label the developer's guide's list lacks and one it names that no test
# has. Usage: check_test_labels_faults.sh CHECK_TEST_LABELS_PY PYTHON
set -eu
check=$1
python=$2
tree=$(mktemp -d /tmp/zx-labels-XXXXXX)
trap 'rm -rf "$tree"' EXIT

# A ctest that lists three tests, labelled module and window, and one bare.
cat >"$tree/ctest" <<'LISTING'
#!/bin/sh
cat <<'JSON'
{"tests": [
 {"name": "a", "properties": [{"name": "LABELS", "value": ["module"]}]},
 {"name": "b", "properties": [{"name": "LABELS", "value": ["window"]}]},
 {"name": "bare", "properties": []}]}
JSON
LISTING
chmod +x "$tree/ctest"
printf '%s\n' 'Tests run by label: the labels are `module`' \
    'and `arm` (`ctest --print-labels`).' >"$tree/developing.md"

status=0
"$python" "$check" "$tree/ctest" "$tree" "$tree/developing.md" >"$tree/out" || status=$?
cat "$tree/out"
fail() { echo "FAILED: $1"; exit 1; }
[ "$status" = 1 ] || fail "exit status $status, not 1"
for expected in "no label: bare" \
    "developing.md's list of labels lacks window" \
    "developing.md's list of labels names arm, which no test has"; do
    grep -qxF "$expected" "$tree/out" || fail "not found: $expected"
done
grep -q "lacks module" "$tree/out" && fail "a label the guide names was called missing"
printf 'no list here\n' >"$tree/developing.md"
"$python" "$check" "$tree/ctest" "$tree" "$tree/developing.md" | grep -qF "developing.md has no list of labels" ||
    fail "a guide without the list passed"
