#!/bin/sh
# The man pages render without a warning, and carry the program's version.
#   man_pages_test.sh VERSION PAGE...
set -eu
version=$1
shift
for page in "$@"; do
    warnings=$(groff -ww -z -man "$page" 2>&1) || { echo "FAIL: groff failed on $page" >&2; exit 1; }
    [ -z "$warnings" ] || { echo "FAIL: $page: $warnings" >&2; exit 1; }
    head -1 "$page" | grep -q "\"zandelorix $version\"" ||
        { echo "FAIL: $page is not of version $version: $(head -1 "$page")" >&2; exit 1; }
done
