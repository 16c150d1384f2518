#!/bin/sh
# cmake --install into a fresh prefix, then the installed program end to end:
# with an empty HOME, the first run writes the configuration naming the
# installed Russian pack and announces 10:45 with it, no warning; say writes
# the six pieces of 23:45 and their pauses; --version names the installed
# module; the unit's command takes quiet hours from zandelorix.conf; the
# same after the prefix is moved, where a configuration written before the
# move still speaks, with the pack of the moved tree.
#   install_test.sh BUILD_DIR VERSION ARM_IMAGE_OR_EMPTY PACK...
set -eu
build=$1 version=$2 arm_image=$3
shift 3
packs=$*
work=$(mktemp -d /tmp/zx-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/p" >"$work/install.log" 2>&1 ||
    fail "cmake --install: $(tail -5 "$work/install.log")"

P=$work/p
for file in bin/zandelorix lib/zandelorix/zandelorix.so share/zandelorix/Zandelorix.ini \
            share/zandelorix/zandelorix.conf share/man/man5/zandelorix.conf.5.gz \
            share/man/man1/zandelorix.1.gz share/man/man5/Zandelorix.ini.5.gz \
            share/doc/zandelorix/copyright share/doc/zandelorix/changelog.gz \
            share/doc/zandelorix/doc/configuration.md share/doc/zandelorix/doc/window.png \
            lib/systemd/user/zandelorix.service; do
    [ -f "$P/$file" ] || fail "$file is not installed"
done
# The package's own files stay out of a plain install.
[ ! -e "$P/share/lintian" ] || fail "share/lintian is installed"
[ -x "$P/bin/zandelorix" ] || fail "bin/zandelorix is not executable"
for pack in $packs; do
    count=$(ls "$P/share/zandelorix/voices/$pack"/*.wav | wc -l)
    [ "$count" = 32 ] || fail "voices/$pack holds $count recordings, not 32"
done
unit=$P/lib/systemd/user/zandelorix.service
grep -qx "ExecStart=$P/bin/zandelorix --resident" "$unit" ||
    fail "the unit does not start $P/bin/zandelorix: $(grep ExecStart "$unit")"
grep -qx "ExecReload=$P/bin/zandelorix reload" "$unit" || fail "the unit's reload: $(grep ExecReload "$unit")"
grep -qx "RestartPreventExitStatus=2" "$unit" || fail "the unit starts a wrong settings file again"

# A first run of the program under PREFIX, with HOME an empty folder.
first_run() {  # first_run PREFIX HOME
    mkdir "$2"
    env -u XDG_CONFIG_HOME HOME="$2" "$1/bin/zandelorix" --virtual --clock 10:44:58 --for 5s \
        >"$2.out" 2>"$2.err" || fail "the first run under $1 failed: $(cat "$2.err")"
    ini=$2/.config/zandelorix/Zandelorix.ini
    pack=$1/share/zandelorix/voices/ru
    [ "$(cat "$2.err")" = "zandelorix: first run: wrote the example configuration to $ini (voice pack $pack)" ] ||
        fail "the first run said: $(cat "$2.err")"
    grep -qx "\[SoundPath\]  *$pack" "$ini" || fail "$ini names no $pack: $(grep SoundPath "$ini")"
    [ "$(tail -1 "$2.out")" = "10:45:00.500 10.wav 80.wav 40.wav 05.wav 90.wav" ] ||
        fail "the first run announced: $(cat "$2.out")"
    # Again, traced: the pack's files play, no warning, the file stays.
    cp "$ini" "$2.ini"
    env -u XDG_CONFIG_HOME HOME="$2" "$1/bin/zandelorix" --virtual --clock 10:44:58 --for 5s \
        --trace="$2.trace" >/dev/null 2>"$2.err2" || fail "the second run failed"
    [ ! -s "$2.err2" ] || fail "the second run said: $(cat "$2.err2")"
    grep -q "PlaySound(\"$pack\", \"10.wav\")" "$2.trace" || fail "$pack was not played from"
    ! grep -q "warning" "$2.trace" || fail "a warning: $(grep warning "$2.trace")"
    cmp -s "$ini" "$2.ini" || fail "the second run changed $ini"
}

first_run "$P" "$work/home"

# say: the six pieces of 23:45, each followed by the example's [DelayTime].
HOME=$work/home "$P/bin/zandelorix" say 23:45 --to "$work/x.wav" >"$work/say.out" 2>&1 ||
    fail "say: $(cat "$work/say.out")"
[ "$(cat "$work/say.out")" = "23:45 20.wav 03.wav 82.wav 40.wav 05.wav 90.wav -> $work/x.wav" ] ||
    fail "say said: $(cat "$work/say.out")"
delay_ms=$(awk '$1 == "[DelayTime]" { print $2 }' "$work/home/.config/zandelorix/Zandelorix.ini")
[ -n "$delay_ms" ] || fail "the example gives no [DelayTime]"
expected=0
for piece in 20 03 82 40 05 90; do
    expected=$(echo "$expected $(sox --i -D "$P/share/zandelorix/voices/ru/$piece.wav") $delay_ms" |
               awk '{ print $1 + $2 + $3 / 1000 }')
done
got=$(sox --i -D "$work/x.wav")
echo "$got $expected" | awk '{ d = $1 - $2; exit !(d < 0.01 && d > -0.01) }' ||
    fail "x.wav lasts $got s, not the $expected s of the six pieces and pauses"

[ "$("$P/bin/zandelorix" --version)" = "zandelorix $version
module Zandelorix v0,6,1 ($P/lib/zandelorix/zandelorix.so)" ] ||
    fail "--version said: $("$P/bin/zandelorix" --version 2>&1)"

# The unit's command as systemd runs it (no terminal, its own session, no
# override): quiet hours come from zandelorix.conf alone; a wrong line of it
# ends the start with exit status 2 and the line named.
unit_command=$(sed -n 's/^ExecStart=//p' "$unit")
conf=$work/home/.config/zandelorix/zandelorix.conf
mkdir -m 700 "$work/run"
as_the_unit() {  # as_the_unit LOG: the command in the background, its pid in $clock
    env -u DBUS_SESSION_BUS_ADDRESS -u GSETTINGS_BACKEND -u XDG_CURRENT_DESKTOP -u XDG_CONFIG_HOME \
        HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/state" \
        SDL_AUDIODRIVER=dummy setsid -w $unit_command </dev/null >/dev/null 2>"$1" &
    clock=$!
}
control() { XDG_RUNTIME_DIR="$work/run" "$P/bin/zandelorix" "$@"; }
printf '# nights\nquiet-hours = 23:00-07:00\n' >"$conf"
as_the_unit "$work/unit.log"
tries=0
until control status >"$work/status" 2>/dev/null && grep -q '^module *resident$' "$work/status"; do
    tries=$((tries + 1))
    [ $tries -lt 300 ] || { kill $clock; fail "the unit's clock did not answer: $(cat "$work/unit.log")"; }
    sleep 0.1
done
grep -qx 'quiet    23:00-07:00' "$work/status" || fail "the unit's status: $(cat "$work/status")"
printf 'quiet-hours = 22:00-06:00\n' >"$conf"
control reload >"$work/reload.out" || fail "reload: $(cat "$work/reload.out")"
control status | grep -qx 'quiet    22:00-06:00' || fail "after the reload: $(control status)"
control quit >/dev/null
wait $clock || fail "the unit's clock ended with $?: $(cat "$work/unit.log")"
printf 'quiet-hours = 22:00\n' >"$conf"
as_the_unit "$work/unit-wrong.log"
status=0
wait $clock || status=$?
[ $status = 2 ] || fail "a wrong zandelorix.conf: exit status $status"
grep -q "zandelorix.conf:1: quiet-hours wants HH:MM-HH:MM" "$work/unit-wrong.log" ||
    fail "a wrong zandelorix.conf: $(cat "$work/unit-wrong.log")"
rm "$conf"

if [ -n "$arm_image" ]; then
    arm=$P/lib/zandelorix/$(basename "$arm_image")
    [ -f "$arm" ] || fail "the ARM image is not installed"
    HOME=$work/home "$P/bin/zandelorix" --virtual --clock 10:44:58 --for 5s "$arm" \
        >"$work/arm.out" 2>&1 || fail "the ARM image: $(cat "$work/arm.out")"
    [ "$(tail -1 "$work/arm.out")" = "10:45:00.500 10.wav 80.wav 40.wav 05.wav 90.wav" ] ||
        fail "the ARM image announced: $(cat "$work/arm.out")"
fi

# The whole tree moved: the program finds its module and packs again.
mv "$P" "$work/moved"
first_run "$work/moved" "$work/home2"
# The configuration written before the move names the pack where it was:
# the pack of that name in the moved tree speaks, and one line says so.
HOME=$work/home "$work/moved/bin/zandelorix" --virtual --clock 10:44:58 --for 5s \
    --audio "wav:$work/moved.wav" >"$work/moved.out" 2>"$work/moved.err" ||
    fail "after the move: $(cat "$work/moved.err")"
grep -q "voices/ru, which is gone (the install moved?): the pack of that name here speaks instead, $work/moved/share/zandelorix/voices/ru; zandelorix voice ru writes it into Zandelorix.ini" "$work/moved.err" ||
    fail "after the move the run said: $(cat "$work/moved.err")"
[ "$(wc -l <"$work/moved.err")" = 1 ] || fail "after the move, more than one line: $(cat "$work/moved.err")"
spoken=0
for piece in 10 80 40 05 90; do
    spoken=$(echo "$spoken $(sox --i -D "$work/moved/share/zandelorix/voices/ru/$piece.wav") $delay_ms" |
             awk '{ print $1 + $2 + $3 / 1000 }')
done
echo "$(sox --i -D "$work/moved.wav") $spoken" | awk '{ d = $1 - $2; exit !(d < 0.01 && d > -0.01) }' ||
    fail "after the move moved.wav lasts $(sox --i -D "$work/moved.wav") s, not the $spoken s of 10:45"
# say, which runs the module with the same configuration, speaks too.
HOME=$work/home "$work/moved/bin/zandelorix" say 23:45 --to "$work/moved-say.wav" >"$work/moved-say.out" 2>&1 ||
    fail "say after the move: $(cat "$work/moved-say.out")"
echo "$(sox --i -D "$work/moved-say.wav") $expected" | awk '{ d = $1 - $2; exit !(d < 0.01 && d > -0.01) }' ||
    fail "after the move say wrote $(sox --i -D "$work/moved-say.wav") s, not the $expected s of 23:45"
"$work/moved/bin/zandelorix" --version | grep -qx "module Zandelorix v0,6,1 ($work/moved/lib/zandelorix/zandelorix.so)" ||
    fail "after the move --version said: $("$work/moved/bin/zandelorix" --version 2>&1)"
echo "installed and ran under $P and $work/moved"
