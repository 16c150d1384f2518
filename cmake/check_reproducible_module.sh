#!/bin/sh
# Builds the module from two copies of the source tree at different paths,
# each with its build folder inside, and fails unless both zandelorix.so
# are the same bytes. Usage: check_reproducible_module.sh SOURCE_DIR CMAKE
set -eu
src=$1
cmake=$2
work=$(mktemp -d /tmp/zx-reproducible-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The tree as it stands, without its build folders and the repository.
copy_tree() {
    mkdir -p "$1"
    for entry in "$src"/* "$src"/.[!.]*; do
        [ -e "$entry" ] || continue
        [ -f "$entry/CMakeCache.txt" ] && continue
        [ "$(basename "$entry")" = .git ] && continue
        cp -R "$entry" "$1/"
    done
}

# The least the module needs: no tests, no ARM image, no bench.
build_module() {
    "$cmake" -S "$1" -B "$1/build" -DZANDELORIX_TESTS=OFF \
        -DZANDELORIX_ARM_IMAGE_BUILD=OFF -DZANDELORIX_BENCH=OFF >"$work/log" 2>&1 ||
        { cat "$work/log"; exit 1; }
    "$cmake" --build "$1/build" --target zandelorix >"$work/log" 2>&1 ||
        { cat "$work/log"; exit 1; }
}

first=$work/a
second=$work/another/checkout/of/zandelorix
copy_tree "$first"
copy_tree "$second"
build_module "$first"
build_module "$second"
if cmp "$first/build/zandelorix.so" "$second/build/zandelorix.so"; then
    echo "zandelorix.so: the same $(wc -c <"$first/build/zandelorix.so") bytes from $first and $second"
else
    echo "zandelorix.so differs between the checkouts $first and $second"
    exit 1
fi
