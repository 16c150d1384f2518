#!/bin/sh
# Runs every libFuzzer binary of a fuzz build for a set time each.
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
# New inputs go to BUILD_DIR/fuzz/work/<target>, leaving the committed seeds
# in fuzz/corpus/<target> as they are; an input that breaks a target is kept
# as BUILD_DIR/fuzz/artifacts/<target>-crash-* and the script fails.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$1
seconds=$2
shift 2
bin="$build/fuzz"
if [ $# -eq 0 ]; then
    set -- $(cd "$bin" && ls fuzz_* 2>/dev/null | sed 's/^fuzz_//')
fi
[ $# -gt 0 ] || { echo "no fuzz targets in $bin (make fuzz builds them: clang, ZANDELORIX_FUZZ, the target 'fuzzers')" >&2; exit 1; }

# Leaks of Debian's libraries that the targets reach are not theirs.
LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export LSAN_OPTIONS

summary=""
failed=""
for target in "$@"; do
    work="$bin/work/$target"
    artifacts="$bin/artifacts"
    mkdir -p "$work" "$artifacts"
    dict=""
    [ -f "$here/dict/$target.dict" ] && dict="-dict=$here/dict/$target.dict"
    log="$bin/work/$target.log"
    echo "== fuzz_$target for ${seconds}s"
    # shellcheck disable=SC2086
    if "$bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$artifacts/$target-" $dict \
        "$work" "$here/corpus/$target" >"$log" 2>&1; then
        result=ok
    else
        result=FAILED
        failed="$failed $target"
        tail -n 40 "$log" >&2
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    corpus=$(find "$work" -type f | wc -l)
    summary="$summary$(printf '%-14s %-6s %10s executions in %ss, %s new inputs' \
        "$target" "$result" "${runs:-?}" "$seconds" "$corpus")
"
done
printf '\n%s' "$summary"
if [ -n "$failed" ]; then
    echo "fuzz targets that broke:$failed (inputs in $bin/artifacts/)" >&2
    exit 1
fi
