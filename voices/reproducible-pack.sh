#!/bin/sh
# Shows that a pack is reproducible: each word list is made into a pack twice,
# both at once, and the two must hold the same files with the same bytes.
set -eu

[ $# -ge 1 ] || { echo "Usage: $0 WORDS_FILE..." >&2; exit 2; }
here=$(dirname "$0")
work=$(mktemp -d "${TMPDIR:-/tmp}/reproducible-pack.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

failed=0
for words in "$@"; do
    name=$(basename "$words" .words)
    for run in 1 2; do
        sh "$here/make-pack.sh" "$words" "$work/$name.$run" >"$work/$name.$run.log" 2>&1 &
    done
    wait
    if [ ! -d "$work/$name.1" ] || [ ! -d "$work/$name.2" ]; then
        echo "FAIL $name: not made"; cat "$work/$name.1.log" "$work/$name.2.log"
        failed=$((failed + 1))
    elif ! differ=$(diff -r "$work/$name.1" "$work/$name.2" 2>&1); then
        echo "FAIL $name: two makings differ:"; echo "$differ" | head -n 10
        failed=$((failed + 1))
    else
        echo "ok   $name: $(ls "$work/$name.1" | wc -l) files, the same bytes both times"
    fi
done
[ "$failed" -eq 0 ] || { echo "$failed pack(s) not reproducible"; exit 1; }
