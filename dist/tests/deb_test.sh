#!/bin/sh
# The Debian package as `make deb` makes it (CPack), checked with dpkg-deb:
# its name, control fields (dependencies computed from the shared libraries,
# and the window's fonts), no maintainer scripts, contents under /usr, the
# changelog, the unit; then its tree unpacked and run, the stripped ARM
# image too.
#   deb_test.sh BUILD_DIR VERSION ARM_IMAGE_OR_EMPTY PACK...
set -eu
build=$1 version=$2 arm_image=$3
shift 3
packs=$*
work=$(mktemp -d /tmp/zx-deb-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
. "$(dirname "$0")/make_package.sh"
make_package "$build" "$version" "$work"
arch=$(dpkg --print-architecture)

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zandelorix ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = sound ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
# Computed from what the program links: the C library, SDL, D-Bus, GLib, the
# CPU emulator; none of the build's tools.
for library in libc6 libstdc++6 libsdl2-2.0-0 libdbus-1-3 libglib2.0-0 libsndfile1 libunicorn2; do
    echo "$depends" | grep -q "\b$library (>= " || fail "Depends lacks $library: $depends"
done
names=$(echo "$depends" | tr ',' '\n' | awk '{ print $1 }')
# The window cannot open without its fonts.
echo "$names" | grep -qx fonts-dejavu-core || fail "Depends lacks fonts-dejavu-core: $depends"
for tool in espeak-ng sox gcc g++ cmake gcc-arm-none-eabi; do
    ! echo "$names" | grep -qx -- "$tool" || fail "Depends names $tool: $depends"
done

# Nothing to run on installing or removing: no library for ldconfig.
dpkg-deb --ctrl-tarfile "$deb" | tar -t | sort >"$work/control-files"
[ "$(cat "$work/control-files")" = "./control
./md5sums" ] || fail "the control archive holds: $(cat "$work/control-files")"

dpkg-deb -c "$deb" | awk '{ print $6 }' >"$work/contents"
for file in ./usr/bin/zandelorix ./usr/lib/zandelorix/zandelorix.so \
            ./usr/lib/systemd/user/zandelorix.service ./usr/share/zandelorix/Zandelorix.ini \
            ./usr/share/zandelorix/zandelorix.conf ./usr/share/man/man5/zandelorix.conf.5.gz \
            ./usr/share/man/man1/zandelorix.1.gz ./usr/share/man/man5/Zandelorix.ini.5.gz \
            ./usr/share/doc/zandelorix/copyright ./usr/share/doc/zandelorix/changelog.gz \
            ./usr/share/lintian/overrides/zandelorix; do
    grep -qx "$file" "$work/contents" || fail "$file is not in the package"
done
if [ -n "$arm_image" ]; then
    grep -qx "./usr/lib/zandelorix/$(basename "$arm_image")" "$work/contents" ||
        fail "the ARM image is not in the package"
fi
for pack in $packs; do
    count=$(grep -c "^./usr/share/zandelorix/voices/$pack/[0-9][0-9].wav$" "$work/contents")
    [ "$count" = 32 ] || fail "voices/$pack holds $count recordings in the package, not 32"
done
! grep -v '^\./usr/' "$work/contents" | grep -qv '^\./$' ||
    fail "files outside /usr: $(grep -v '^\./usr/' "$work/contents")"

dpkg-deb -x "$deb" "$work/root"
grep -qx "ExecStart=/usr/bin/zandelorix --resident" "$work/root/usr/lib/systemd/user/zandelorix.service" ||
    fail "the unit: $(grep ExecStart "$work/root/usr/lib/systemd/user/zandelorix.service")"
binaries="$work/root/usr/bin/zandelorix $work/root/usr/lib/zandelorix/zandelorix.so"
[ -z "$arm_image" ] || binaries="$binaries $work/root/usr/lib/zandelorix/$(basename "$arm_image")"
for binary in $binaries; do
    file "$binary" | grep -q "stripped" && ! file "$binary" | grep -q "not stripped" ||
        fail "not stripped: $(file "$binary")"
done
# The changelog is Debian's, its newest entry this version.
gunzip -c "$work/root/usr/share/doc/zandelorix/changelog.gz" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
    fail "the changelog's newest entry: $(head -1 "$work/changelog")"

# The unpacked tree runs as it is: the first run speaks with its own pack.
mkdir "$work/home"
env -u XDG_CONFIG_HOME HOME="$work/home" "$work/root/usr/bin/zandelorix" --virtual \
    --clock 10:44:58 --for 5s >"$work/run.out" 2>"$work/run.err" || fail "run: $(cat "$work/run.err")"
[ "$(tail -1 "$work/run.out")" = "10:45:00.500 10.wav 80.wav 40.wav 05.wav 90.wav" ] ||
    fail "the packaged program announced: $(cat "$work/run.out")"
! grep -q warning "$work/run.err" || fail "a warning: $(cat "$work/run.err")"
# So does the ARM image, stripped as it is: the names of its routines go,
# its dynamic symbols stay.
if [ -n "$arm_image" ]; then
    HOME="$work/home" "$work/root/usr/bin/zandelorix" --virtual --clock 10:44:58 --for 5s \
        "$work/root/usr/lib/zandelorix/$(basename "$arm_image")" >"$work/arm.out" 2>&1 ||
        fail "the packaged ARM image: $(cat "$work/arm.out")"
    [ "$(tail -1 "$work/arm.out")" = "10:45:00.500 10.wav 80.wav 40.wav 05.wav 90.wav" ] ||
        fail "the packaged ARM image announced: $(cat "$work/arm.out")"
fi
echo "$(basename "$deb"): $(wc -l <"$work/contents") entries; Depends: $depends"
