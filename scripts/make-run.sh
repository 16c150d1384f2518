#!/bin/sh
# `make run` up to the start: the Debian packages of run-packages.txt, a
# build in BUILD_DIR with no tests and no ARM image, only the program, the
# module and the voice packs, and the example configuration for that
# build's Russian pack in BUILD_DIR/examples. One line per stage; what the
# stages print goes to BUILD_DIR/make-run.log, named when one fails.
#   make-run.sh BUILD_DIR JOBS
#   make-run.sh --configure-only BUILD_DIR   only the configure stage, as
#       the check of run-packages.txt configures it (no packages installed)
set -u
configure_only=false
if [ "${1:-}" = --configure-only ]; then
    configure_only=true
    shift
fi
build=$1 jobs=${2:-1}
here=$(dirname "$0")
mkdir -p "$build"
log=$build/make-run.log
: >"$log"

stage() {  # stage WHAT COMMAND...
    what=$1
    shift
    printf 'make run: %s ... ' "$what"
    echo "== $what: $*" >>"$log"
    if "$@" >>"$log" 2>&1; then
        echo done
        return
    fi
    echo failed
    tail -n 5 "$log" | sed 's/^/    /'
    echo "make run: the whole output is in $log" >&2
    exit 1
}

$configure_only || stage "Debian packages" sh "$here/install-deps.sh" "$here/run-packages.txt"
stage "configure $build" cmake -S "$here/.." -B "$build" \
    -DZANDELORIX_TESTS=OFF -DZANDELORIX_ARM_IMAGE_BUILD=OFF -DZANDELORIX_BENCH=OFF
$configure_only && exit 0
stage "build the program, the module and the voice packs" \
    cmake --build "$build" -j "$jobs" --target handset zandelorix voices
mkdir -p "$build/examples"
stage "write $build/examples/Zandelorix.ini" \
    "$build/handset" init --config-dir "$build/examples" --force
