#!/bin/sh
# Zandelorix.ini(5) as a reader sees it shows examples/Zandelorix.ini line
# for line: nothing of it taken for roff, no character changed.
# Usage: example_in_page_test.sh PAGE EXAMPLE
set -eu
page=$1
example=$2
shown=$(mktemp /tmp/zx-example-XXXXXX)
trap 'rm -f "$shown"' EXIT
first=$(head -n 1 "$example")
groff -man -Tascii -P-c -P-b -P-u -rLL=200n "$page" 2>/dev/null | sed 's/^       //' |
    awk -v first="$first" 'found || $0 == first { found = 1; print }' |
    head -n "$(wc -l <"$example")" >"$shown"
diff -u "$example" "$shown" || { echo "FAIL: $page does not show $example as it is" >&2; exit 1; }
