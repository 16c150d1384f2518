#!/bin/sh
# Fails unless the module image needs no shared library, leaves no symbol
# undefined and exports its header.
set -eu
image=$1
status=0
needed=$(readelf -d "$image" | grep NEEDED || true)
if [ -n "$needed" ]; then
    echo "module needs libraries:"; echo "$needed"; status=1
fi
undefined=$(nm -D --undefined-only "$image" | grep -v ' w ' || true)
if [ -n "$undefined" ]; then
    echo "module leaves symbols undefined:"; echo "$undefined"; status=1
fi
if ! nm -D --defined-only "$image" | grep -q ' zandelorix_module$'; then
    echo "module does not export its header zandelorix_module"; status=1
fi
exported=$(nm -D --defined-only "$image" | grep -v ' zandelorix_module$' || true)
if [ -n "$exported" ]; then
    echo "module exports more than its header:"; echo "$exported"; status=1
fi
[ $status = 0 ] && echo "module image is freestanding: no NEEDED, no undefined symbol"
exit $status
