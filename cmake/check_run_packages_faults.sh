#!/bin/sh
# The check of run-packages.txt on lists with a package left out: the
# window's font package and SDL2_ttf's development package are each named
# with what needs them, and the whole list passes.
# Usage: check_run_packages_faults.sh CHECK_RUN_PACKAGES_PY PYTHON SOURCE_DIR
set -eu
check=$1
python=$2
source=$3
list=$source/scripts/run-packages.txt
work=$(mktemp -d /tmp/zx-run-packages-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $1"; exit 1; }

without() {  # without PACKAGE EXPECTED-LINE: the list less PACKAGE fails naming it
    grep -vx "$1" "$list" >"$work/list"
    status=0
    "$python" "$check" "$source" --packages "$work/list" >"$work/out" || status=$?
    cat "$work/out"
    [ "$status" = 1 ] || fail "without $1: exit status $status, not 1"
    grep -qF "$2" "$work/out" || fail "without $1: not found: $2"
}
without libsdl2-ttf-dev "SDL2_ttf.pc is in libsdl2-ttf-dev"
without fonts-dejavu-core "font DejaVuSans.ttf: /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf is in fonts-dejavu-core"
without sox "program SOX_EXECUTABLE (/usr/bin/sox): /usr/bin/sox is in sox"
"$python" "$check" "$source" || fail "the whole list does not pass"
