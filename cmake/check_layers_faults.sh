#!/bin/sh
# The layer check on a small tree of its own: each include across a
# layer's line is named with its file and line, an include a layer may
# make is not, and a folder the table lacks is a fault.
# Usage: check_layers_faults.sh CHECK_LAYERS_PY PYTHON
set -eu
check=$1
python=$2
tree=$(mktemp -d /tmp/zx-layers-XXXXXX)
trap 'rm -rf "$tree"' EXIT

put() {  # put FILE LINE...
    mkdir -p "$tree/$(dirname "$1")"
    file=$1
    shift
    printf '%s\n' "$@" >"$tree/$file"
}
put handset/audio/sound_queue.h '#pragma once'
put handset/services/handset.h '#pragma once' '#include "handset/audio/sound_queue.h"'
put handset/app/options.h '#pragma once'
put handset/audio/decode.cpp '#include <vector>' '#include "handset/services/handset.h"'
put handset/loop/events.h '#pragma once' '#include "handset/app/options.h"'
put core/tick.cpp '#include "../handset/audio/sound_queue.h"'
put handset/terminal/frontend.cpp '#include "handset/audio/sound_queue.h"' '#include "handset/services/handset.h"'
put handset/extra/new.cpp '// a folder with no line in the table'

status=0
"$python" "$check" "$tree" >"$tree.out" || status=$?
cat "$tree.out"
fail() { echo "FAILED: $1"; rm -f "$tree.out"; exit 1; }
[ "$status" = 1 ] || fail "exit status $status, not 1"
for expected in \
    "handset/audio/decode.cpp:2: includes handset/services/handset.h" \
    "handset/loop/events.h:2: includes handset/app/options.h" \
    "core/tick.cpp:1: includes handset/audio/sound_queue.h" \
    "handset/extra/new.cpp: the folder handset/extra/ is no layer"; do
    grep -qF "$expected" "$tree.out" || fail "not found: $expected"
done
grep -q "frontend.cpp" "$tree.out" && fail "an allowed include was named"
[ "$(grep -c ': ' "$tree.out")" = 4 ] || fail "not exactly the four faults"
rm -f "$tree.out"
