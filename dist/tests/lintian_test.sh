#!/bin/sh
# lintian on the Debian package as `make deb` makes it: any error fails the
# test, and so does lintian failing to run; warnings are listed. The
# package's own overrides (dist/lintian-overrides) say why each is there.
#   lintian_test.sh BUILD_DIR VERSION
set -eu
build=$1 version=$2
work=$(mktemp -d /tmp/zx-lintian-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
. "$(dirname "$0")/make_package.sh"
make_package "$build" "$version" "$work"

# With no user's configuration; info tags too, for the listing.
status=0
lintian --no-cfg --ignore-lintian-env --display-info "$deb" >"$work/lintian.out" 2>"$work/lintian.err" ||
    status=$?
! grep -q '^E: ' "$work/lintian.out" || fail "lintian finds errors:
$(grep '^E: ' "$work/lintian.out")"
[ $status = 0 ] || fail "lintian ended with status $status: $(cat "$work/lintian.err")"
echo "lintian on $(basename "$deb"): $(grep -c '^W: ' "$work/lintian.out") warnings," \
     "$(grep -c '^I: ' "$work/lintian.out") notes, no error"
grep '^[WI]: ' "$work/lintian.out" || true
