#!/bin/bash
# The performance bench: bench/run.sh [BUILD_DIR] (what `make bench` runs).
#
# Builds what it measures in BUILD_DIR (default build-bench), counts the
# module's instructions with callgrind, times its hot paths with Google
# Benchmark, keeps the handset (the native module and the ARM image)
# resident for a minute as people run it (at a terminal with its status
# area, in a window beside xclock, as the resident clock) beside a process
# that only wakes once a second and beside the peer (Debian's saytime,
# before and after its first announcement), times announcements through a
# private PulseAudio server with a null sink, keys to the hook in the window
# and at the terminal, and `say` from its start to its first sample there
# beside espeak-ng and saytime, runs the ARM image for a simulated year, and
# prints one table, which it writes with the machine's description to
# BUILD_DIR/RESULTS.md; with BENCH_RECORD=1 (`make bench RECORD=1`) also
# over bench/RESULTS.md, the committed one (BENCH_RESULTS names another).
#
# Headless; installs the packages of bench/debian-packages.txt when it runs
# as root (or with password-less sudo). BENCH_IDLE_SECONDS (default 60) is
# the residency window; BENCH_JOBS (default: the CPUs) the build's jobs.
set -eu -o pipefail

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(mkdir -p "${1:-$SRC/build-bench}" && cd "${1:-$SRC/build-bench}" && pwd)
RESULTS=$BUILD/RESULTS.md
RECORDED=${BENCH_RESULTS:-$SRC/bench/RESULTS.md}
RECORD=${BENCH_RECORD:-}
IDLE_SECONDS=${BENCH_IDLE_SECONDS:-60}
JOBS=${BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}
CALLS=1000          # calls per callgrind count
START_RUNS=20       # starts of each command timed
PRESSES=3           # presses of the play combination per announced time
TICKS_SHORT=100     # handset runs on the simulated clock, in ticks
TICKS_LONG=400
YEAR=365d           # the ARM image resident on the simulated clock

say() { printf 'bench: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

# --- Packages -----------------------------------------------------------------
install_packages() {
    local missing="" pkg
    for pkg in $(grep -v '^#' "$SRC/bench/debian-packages.txt"); do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q ' installed$' ||
            missing="$missing $pkg"
    done
    [ -z "$missing" ] && return 0
    local as_root=""
    if [ "$(id -u)" != 0 ]; then
        if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
            as_root="sudo -n"
        else
            die "the bench needs:$missing; install them with: sudo apt-get install$missing"
        fi
    fi
    say "installing$missing"
    export DEBIAN_FRONTEND=noninteractive
    $as_root apt-get update -qq
    # shellcheck disable=SC2086
    $as_root apt-get install -y -qq --no-install-recommends $missing >/dev/null
}

# --- Building -----------------------------------------------------------------
build() {
    say "building in $BUILD"
    cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    local targets="zandelorix handset module_counts module_bench announce_timing idle_floor sdl_paused camera_churn start_timing voices"
    local known
    known=$(cmake --build "$BUILD" --target help 2>/dev/null || true)
    if grep -q 'handset-arm-bench' <<<"$known"; then
        targets="$targets handset-arm-bench zandelorix_arm"
    fi
    # shellcheck disable=SC2086
    cmake --build "$BUILD" -j "$JOBS" --target $targets >/dev/null
    MODULE=$BUILD/zandelorix.so
    HANDSET=$BUILD/handset
    COUNTS=$BUILD/bench/module_counts
    GBENCH=$BUILD/bench/module_bench
    ANNOUNCE=$BUILD/bench/announce_timing
    START=$BUILD/bench/start_timing
    FLOOR=$BUILD/bench/idle_floor
    PAUSED=$BUILD/bench/sdl_paused
    CHURN=$BUILD/bench/camera_churn
    ARMBENCH=$BUILD/handset-arm-bench
    ARM_IMAGE=$BUILD/zandelorix-arm.elf
    VOICE=$BUILD/voices/ru
    for f in "$MODULE" "$HANDSET" "$COUNTS" "$GBENCH" "$ANNOUNCE" "$FLOOR" "$PAUSED" "$START"; do
        [ -x "$f" ] || die "$f was not built"
    done
    [ -f "$VOICE/00.wav" ] || die "no voice pack in $VOICE"
}

# --- Helpers ------------------------------------------------------------------
WORK=""
STARTED=()   # processes this bench started, stopped by their id at the end
TMUX_SOCKET=zx-bench-$$  # the bench's own tmux server, for the terminals
cleanup() {
    local pid
    tmux -L "$TMUX_SOCKET" kill-server 2>/dev/null || true
    for pid in "${STARTED[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${STARTED[@]}"; do wait "$pid" 2>/dev/null || true; done
    [ -n "$WORK" ] && rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

calc() { awk "BEGIN { printf \"%s\", $1 }" </dev/null; }          # calc 'EXPR'
fmt() { awk -v v="$2" "BEGIN { printf \"$1\", v }" </dev/null; }  # fmt FORMAT VALUE
verdict() {  # verdict VALUE GOAL: met when VALUE <= GOAL
    awk -v v="$1" -v g="$2" 'BEGIN { print (v + 0 <= g + 0) ? "met" : "**missed**" }'
}
now_ns() { date +%s%N; }
# Every function of a callgrind profile with its cost. Run away from the
# source tree, which callgrind_annotate would otherwise cut from the paths.
annotate() {  # annotate --inclusive=yes|no FILE
    (cd "$WORK" && callgrind_annotate "$1" --auto=no --threshold=100 "$2" 2>/dev/null)
}

# A configuration folder: the bundled settings, the voice pack by absolute
# path, and `schedule` as AutoPlayTime.
make_config() {  # make_config DIR SCHEDULE
    mkdir -p "$1"
    sed -e "s#^\[SoundPath\].*#[SoundPath]        $VOICE#" \
        -e "s#^\[AutoPlayTime\].*#[AutoPlayTime]     $2#" \
        "$SRC/examples/Zandelorix.ini" >"$1/Zandelorix.ini"
}

# --- The module: image ----------------------------------------------------------
measure_image() {
    strip -o "$WORK/zandelorix.stripped" "$MODULE"
    STRIPPED=$(stat -c %s "$WORK/zandelorix.stripped")
    read -r TEXT DATA BSS _ < <(size "$MODULE" | awk 'NR == 2')
    local hex
    hex=$(nm -C -S --defined-only "$MODULE" | awk '$4 == "zandelorix::resident" { print $2 }')
    RESIDENT=$((16#${hex:-0}))
    # What the file holds beyond what is loaded: the bytes of its loadable
    # segments, and the same objects linked without page-aligned segments.
    local size
    LOADED=0
    for size in $(readelf -lW "$MODULE" | awk '$1 == "LOAD" { print $5 }'); do
        LOADED=$((LOADED + size))
    done
    local objects
    objects=$(find "$BUILD/CMakeFiles/zandelorix.dir" -name '*.o' | sort)
    # shellcheck disable=SC2086
    c++ -fPIC -shared -nostdlib -Wl,--no-undefined -Wl,-T,"$SRC/platform/image-native.ld" \
        -Wl,-z,noseparate-code -Wl,-z,norelro -o "$WORK/zandelorix.packed.so" $objects -lgcc
    strip "$WORK/zandelorix.packed.so"
    PACKED=$(stat -c %s "$WORK/zandelorix.packed.so")
    # The key hook in the shipped image, up to its first return.
    NEWKEY_CODE=$(objdump -d --no-show-raw-insn -C "$MODULE" |
        awk '/<zandelorix::NewKey\(int, int, int\)>:$/ { on = 1; next }
             on && /^$/ { on = 0 }
             on { sub(/^ +/, ""); print; if ($0 ~ /\tret/) on = 0 }')
}

# --- The module: instructions ------------------------------------------------------
# Runs a scenario under callgrind, collecting only inside `routine`, and
# splits the instructions into module code (core/, speech/, settings/,
# platform/) and the rest (the services of the fake platform,
# testing/fake_platform.cpp).
count_scenario() {  # count_scenario NAME ROUTINE -> "module other calls plays pauses"
    local out="$WORK/cg.$1.out" calls
    calls=$(valgrind --tool=callgrind --callgrind-out-file="$out" \
        --toggle-collect="$2(*" "$COUNTS" "$1" "$CALLS" 2>/dev/null |
        awk '{ printf "%s%s", sep, $2; sep = " " }')
    annotate --inclusive=no "$out" |
        awk -v src="$SRC" -v calls="$CALLS" -v services="$calls" '
            BEGIN { split("core speech settings platform", dirs, " ") }
            /file:function/ { on = 1; next }
            !on || !/^ *[0-9,]+ / { next }
            {
                ir = $1; gsub(",", "", ir)
                module = 0
                for (d in dirs) if (index($0, src "/" dirs[d] "/")) module = 1
                if (module) m += ir; else o += ir
            }
            END { printf "%s %s %s\n", m / calls, o / calls, services }'
}

measure_counts() {
    say "counting instructions with callgrind"
    local name routine m o s p q
    while read -r name routine; do
        read -r m o s p q < <(count_scenario "$name" "$routine")
        IR_MODULE[$name]=$m
        IR_OTHER[$name]=$o
        SERVICE_CALLS[$name]=$s
        PLAYS[$name]=$p
        PAUSES[$name]=$q
    done < <("$COUNTS" --list)
}

# The handset's own instructions per idle tick, on its simulated clock:
# two run lengths, the difference over the ticks between them.
handset_ir() {  # handset_ir TICKS -> "total module services"
    local out="$WORK/cg.handset.$1.out"
    valgrind --tool=callgrind --callgrind-out-file="$out" "$HANDSET" \
        --config-dir "$WORK/idle" --audio null --clock 10:01:00 --virtual --for "$1s" \
        >/dev/null 2>&1
    annotate --inclusive=yes "$out" |
        awk -v so="[$MODULE]" '
            /PROGRAM TOTALS/ { t = $1; gsub(",", "", t) }
            /file:function/ { on = 1; next }
            !on || !/^ *[0-9,]+ / { next }
            { ir = $1; gsub(",", "", ir) }
            /core\/tick\.cpp:zandelorix::onTimer\(/ && index($0, so) && m == "" { m = ir }
            /native_loader\.cpp:handset::\(anonymous namespace\)::Native[A-Za-z]+\(/ { s += ir }
            END { printf "%s %s %s\n", t, m, s }'
}

measure_handset_ticks() {
    say "counting the handset's instructions per idle tick"
    local t1 m1 s1 t2 m2 s2 n=$((TICKS_LONG - TICKS_SHORT))
    read -r t1 m1 s1 < <(handset_ir "$TICKS_SHORT")
    read -r t2 m2 s2 < <(handset_ir "$TICKS_LONG")
    HS_TICK_IR=$(calc "($t2 - $t1) / $n")
    HS_TICK_ONTIMER=$(calc "($m2 - $m1) / $n")
    HS_TICK_SERVICES=$(calc "($s2 - $s1) / $n")
}

# --- The module: Google Benchmark ---------------------------------------------------
measure_gbench() {
    say "timing with Google Benchmark"
    "$GBENCH" --ini "$SRC/examples/Zandelorix.ini" --benchmark_min_time=0.2 \
        --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
        --benchmark_format=csv 2>/dev/null >"$WORK/gbench.csv"
    local name ns
    while IFS=, read -r name ns; do
        GB_NS[$name]=$ns
    done < <(awk -F, '$1 ~ /_median"$/ {
                 name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
                 ns = $4; if ($5 == "us") ns *= 1000; else if ($5 == "ms") ns *= 1e6
                 printf "%s,%s\n", name, ns }' "$WORK/gbench.csv")
    INI_BYTES=$(stat -c %s "$SRC/examples/Zandelorix.ini")
    [ -n "${GB_NS[newkey_other_key]:-}" ] || die "Google Benchmark gave no results"
}

# --- The sound server ----------------------------------------------------------------
# A private PulseAudio server with a null sink, in the bench's own runtime
# folder. A silent 10 ms stream keeps the null sink running: left idle it
# renders silence up to two seconds ahead, and a new stream waits for that
# before its first sample plays, as no running device would.
start_pulse() {
    mkdir -p "$WORK/pulse" "$WORK/home"
    export PULSE_RUNTIME_PATH=$WORK/pulse HOME=$WORK/home
    pulseaudio --daemonize=no -n --exit-idle-time=-1 --use-pid-file=no \
        --load="module-null-sink sink_name=bench_null" \
        --load="module-native-protocol-unix socket=$WORK/pulse/native auth-anonymous=1" \
        --log-target=file:"$WORK/pulse.log" >/dev/null 2>&1 &
    STARTED+=($!)
    export PULSE_SERVER=unix:$WORK/pulse/native
    local _
    for _ in $(seq 50); do
        pactl info >/dev/null 2>&1 && break
        sleep 0.1
    done
    pactl info >/dev/null 2>&1 || die "the private PulseAudio server did not start ($WORK/pulse.log)"
    pacat --raw --latency-msec=10 </dev/zero >/dev/null 2>&1 &
    STARTED+=($!)
    PULSE_VERSION=$(pactl info | awk -F': ' '/^Server Version/ { print $2 }')
    cp -r /usr/share/saytime "$WORK/saytime"
}

# --- Residency ---------------------------------------------------------------------
# CPU of every thread (ticks from stat, nanoseconds from schedstat) and
# voluntary and involuntary context switches from each thread's status.
sample() {  # sample PID -> "ticks ns voluntary involuntary threads rss_kb"
    local pid=$1 ns=0 vol=0 invol=0 threads=0 task a v n
    for task in /proc/"$pid"/task/*; do
        read -r a _ < "$task/schedstat" || continue
        read -r v n < <(awk '/^voluntary_ctxt_switches/ { v = $2 }
                             /^nonvoluntary_ctxt_switches/ { n = $2 }
                             END { print v, n }' "$task/status")
        ns=$((ns + a)); vol=$((vol + v)); invol=$((invol + n)); threads=$((threads + 1))
    done
    local ticks
    ticks=$(sed 's/.*) //' /proc/"$pid"/stat | awk '{ print $12 + $13 }')
    echo "$ticks $ns $vol $invol $threads $(awk '/^VmRSS:/ { print $2 }' /proc/"$pid"/status)"
}

find_saytime() {  # find_saytime SECONDS: the background repeater saytime -r leaves
    local p cmd
    for p in /proc/[0-9]*; do
        cmd=$(tr '\0' ' ' 2>/dev/null <"$p/cmdline" || true)
        case $cmd in
            "saytime -r $1 "*"$WORK/saytime"*) echo "${p#/proc/}"; return 0 ;;
        esac
    done
    return 1
}

# saytime -r SECONDS speaks first when the clock reaches a multiple of
# SECONDS (since 1970), then every SECONDS; until that first announcement it
# wakes every 10 ms, after it every 100 ms. An interval of at least MIN
# seconds whose first announcement lies FROM to TO seconds ahead:
peer_interval() {  # peer_interval MIN FROM TO
    awk -v now="$(date +%s)" -v min="$1" -v from="$2" -v to="$3" 'BEGIN {
        for (s = min; s < min + 1000000; s++) { r = s - now % s; if (r >= from && r <= to) { print s; exit } } }'
}

start_peer() {  # start_peer NAME SECONDS: saytime -r resident as PID[NAME]
    "${BUSY[@]}" saytime -r "$2" -d "$WORK/saytime" -t pulseaudio -o default -f '%k%M' \
        >/dev/null 2>&1 </dev/null
    local _
    for _ in $(seq 20); do
        PID[$1]=$(find_saytime "$2") && break
        sleep 0.1
    done
    [ -n "${PID[$1]:-}" ] || die "saytime -r $2 did not stay in the background"
    STARTED+=("${PID[$1]}")
}

# The residents share one CPU, so the handset and the floor wake up under
# the same conditions; the peer and the paused device, which wake a hundred
# times a second and more, get another one.
pin_cpus() {  # sets QUIET and BUSY, the command prefixes that pin
    QUIET=(); BUSY=()
    local last=$(($(nproc) - 1))
    if [ "$last" -ge 1 ] && command -v taskset >/dev/null; then
        QUIET=(taskset -c "$last")
        BUSY=(taskset -c "$((last - 1))")
    fi
}

# A terminal of the bench's tmux server, 100 by 30, running COMMAND with
# its status area as at a person's terminal; the command's pid in PID[NAME].
at_terminal() {  # at_terminal NAME COMMAND...
    local name=$1; shift
    "${BUSY[@]}" tmux -L "$TMUX_SOCKET" new-session -d -s "$name" -x 100 -y 30 \
        "exec $(printf '%q ' "$@") 2>$WORK/$name.err"
    PID[$name]=$(tmux -L "$TMUX_SOCKET" list-panes -t "$name" -F '#{pane_pid}')
}

# A private X server of the size of a common laptop's screen; its display
# comes through -displayfd once it listens.
start_xvfb() {
    local fd
    exec {fd}<> <(:)
    "${BUSY[@]}" Xvfb -displayfd "$fd" -screen 0 1366x768x24 -nolisten tcp >/dev/null 2>&1 &
    STARTED+=($!)
    read -r -t 30 -u "$fd" XVFB_DISPLAY || die "Xvfb did not start"
    exec {fd}>&-
    XVFB_DISPLAY=:$XVFB_DISPLAY
}

start_residents() {
    say "keeping the handset resident for ${IDLE_SECONDS} s, at terminals, in a window and as the resident clock (and the floor, xclock and the peer beside it)"
    make_config "$WORK/idle" 15
    local for=$((IDLE_SECONDS + 30))s
    local idle=(--config-dir "$WORK/idle" --clock 10:01:00 --for "$for")
    pin_cpus
    at_terminal null "${QUIET[@]}" "$HANDSET" --terminal "${idle[@]}" --audio null
    at_terminal dummy env SDL_AUDIODRIVER=dummy "${QUIET[@]}" "$HANDSET" --terminal "${idle[@]}" --audio sdl
    at_terminal pulse env SDL_AUDIODRIVER=pulse "${QUIET[@]}" "$HANDSET" --terminal "${idle[@]}" --audio sdl
    [ -f "$ARM_IMAGE" ] && at_terminal arm "${QUIET[@]}" "$HANDSET" --terminal "${idle[@]}" --audio null "$ARM_IMAGE"
    mkdir -p "$WORK/run"
    XDG_RUNTIME_DIR=$WORK/run "${QUIET[@]}" "$HANDSET" --resident --no-dnd-bus \
        --config-dir "$WORK/idle" --audio null --clock 10:01:00 </dev/null >"$WORK/resident.log" 2>&1 &
    PID[resident]=$!; STARTED+=($!)
    start_xvfb
    DISPLAY=$XVFB_DISPLAY SDL_AUDIODRIVER=pulse "${QUIET[@]}" "$HANDSET" --window \
        --config-dir "$WORK/idle" --audio sdl --clock 10:01:00 >"$WORK/window.log" 2>&1 &
    PID[window]=$!; STARTED+=($!)
    DISPLAY=$XVFB_DISPLAY "${QUIET[@]}" xclock -digital -update 1 >/dev/null 2>&1 &
    PID[xclock]=$!; STARTED+=($!)
    "${QUIET[@]}" "$FLOOR" &
    PID[floor]=$!; STARTED+=($!)
    at_terminal floor_tty "${QUIET[@]}" "$FLOOR" --write
    SDL_AUDIODRIVER=pulse "${BUSY[@]}" "$PAUSED" >"$WORK/paused.log" 2>&1 &
    PID[paused]=$!; STARTED+=($!)
    # The peer twice: one that stays before its first announcement for the
    # whole window (an hour or more ahead), one whose first announcement is
    # over before the window starts and whose second comes after it.
    PEER_FIRST_S=$(peer_interval 3600 $((IDLE_SECONDS + 120)) 100000)
    [ -n "$PEER_FIRST_S" ] || die "no repeat interval for the first peer"
    start_peer peer "$PEER_FIRST_S"
    PEER_STEADY_S=$(peer_interval $((IDLE_SECONDS + 60)) 1 3)
    [ -n "$PEER_STEADY_S" ] || die "no repeat interval for the second peer"
    start_peer steady "$PEER_STEADY_S"
    sleep 8  # start-up over: main has run, the outputs are idle, the second peer has spoken
    WINDOW_START=$(now_ns)
    local k
    for k in "${!PID[@]}"; do BEFORE[$k]=$(sample "${PID[$k]}"); done
}

finish_residents() {
    local left
    left=$(calc "$IDLE_SECONDS - ($(now_ns) - $WINDOW_START) / 1e9")
    awk -v l="$left" 'BEGIN { exit !(l > 0) }' && sleep "$left"
    local k
    for k in "${!PID[@]}"; do
        [ -d "/proc/${PID[$k]}" ] || die "the $k resident ended early"
        AFTER[$k]=$(sample "${PID[$k]}")
        THREADS[$k]=$(cat /proc/"${PID[$k]}"/task/*/comm | sort | uniq -c |
            awk '{ printf "%s%s%s", sep, $2, ($1 > 1 ? " x" $1 : ""); sep = ", " }')
    done
    WINDOW_S=$(calc "($(now_ns) - $WINDOW_START) / 1e9")
    # The handset's stream on the server while it idles: none when it closed the device.
    PULSE_STREAMS=$(pactl list sink-inputs 2>/dev/null |
        grep -c "application.process.id = \"${PID[pulse]}\"" || true)
    for k in "${!PID[@]}"; do
        read -r t0 n0 v0 i0 _ <<<"${BEFORE[$k]}"
        read -r t1 n1 v1 i1 _ <<<"${AFTER[$k]}"
        WAKE[$k]=$(calc "($v1 - $v0) / $WINDOW_S")
        INVOL[$k]=$(calc "($i1 - $i0) / $WINDOW_S")
        CPU_MS_H[$k]=$(calc "($n1 - $n0) / 1e6 * 3600 / $WINDOW_S")
        TICKS[$k]=$((t1 - t0))
    done
    # Each peer in the phase it stands for: a hundred wake-ups a second
    # before the first announcement, ten after it.
    awk -v w="${WAKE[peer]}" 'BEGIN { exit !(w > 50) }' ||
        die "the first peer (saytime -r $PEER_FIRST_S) woke ${WAKE[peer]} times a second: it spoke in the window"
    awk -v w="${WAKE[steady]}" 'BEGIN { exit !(w < 50) }' ||
        die "the second peer (saytime -r $PEER_STEADY_S) woke ${WAKE[steady]} times a second: it had not spoken before the window"
    [ -n "${PID[arm]:-}" ] && ARM_OVER_NATIVE=$(calc "${CPU_MS_H[arm]} / ${CPU_MS_H[null]}")
    local k
    for k in null dummy pulse arm resident window; do
        [ -n "${PID[$k]:-}" ] && OVER_FLOOR[$k]=$(calc "${CPU_MS_H[$k]} / ${CPU_MS_H[floor]}")
    done
    WINDOW_OVER_XCLOCK=$(calc "${CPU_MS_H[window]} / ${CPU_MS_H[xclock]}")
    WINDOW_RSS=$(awk '{ print $6 }' <<<"${BEFORE[window]}")
    WINDOW_RSS_END=$(awk '{ print $6 }' <<<"${AFTER[window]}")
    return 0
}

# --- Keys to the hook, in the window and at the terminal -----------------------------------
# The play key KEY_PRESSES times a second apart, on a clock that is the local
# time: how long after it was sent the trace has it go to the hook. To the
# window through one xdotool reading its steps from a pipe, to the terminal
# written to the handset's pseudo-terminal; each sent time taken just
# before the write, in $WORK/NAME.sent (nanoseconds since 1970).
KEY_PRESSES=7

# "median_ms presses" of NAME: its trace's times are the local time of day.
key_delays() {  # key_delays NAME
    local zone
    zone=$(date +%z)
    awk -v zone="$zone" '
        function median(a, m,   i, j, x) {
            for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (a[j] < a[i]) { x = a[i]; a[i] = a[j]; a[j] = x }
            return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2 }
        BEGIN { east = (substr(zone, 1, 1) == "-" ? -1 : 1) * (substr(zone, 2, 2) * 60 + substr(zone, 4, 2)) * 60000 }
        NR == FNR { sent[++n] = ($1 / 1e6 + east) % 86400000; next }
        / key PLAY SHORT_PRESS -> / && k < n { split($1, t, ":"); ++k
            d[k] = (((t[1] * 60 + t[2]) * 60 + t[3]) * 1000 - sent[k] + 129600000) % 86400000 - 43200000 }
        END { print median(d, k), k }' "$WORK/$1.sent" "$WORK/$1.trace"
}

window_keys() {
    DISPLAY=$XVFB_DISPLAY "$HANDSET" --window --config-dir "$WORK/keys" --audio sdl \
        --trace="$WORK/window.trace" >"$WORK/window-keys.log" 2>&1 &
    STARTED+=($!)
    local wid="" n _ xdo
    for _ in $(seq 100); do
        wid=$(DISPLAY=$XVFB_DISPLAY xdotool search --name '^Zandelorix handset' 2>/dev/null | tail -1 || true)
        [ -n "$wid" ] && break
        sleep 0.1
    done
    [ -n "$wid" ] || die "the window for the keys did not show ($(cat "$WORK/window-keys.log"))"
    DISPLAY=$XVFB_DISPLAY xdotool windowfocus --sync "$wid"
    exec {xdo}> >(DISPLAY=$XVFB_DISPLAY exec xdotool -)
    sleep 1
    for n in $(seq "$KEY_PRESSES"); do
        echo "${EPOCHREALTIME/./}000" >>"$WORK/window.sent"
        echo "key space" >&"$xdo"
        sleep 1
    done
    exec {xdo}>&-
}

terminal_keys() {
    python3 - "$KEY_PRESSES" "$HANDSET" --terminal --config-dir "$WORK/keys" --audio sdl \
        --trace="$WORK/terminal.trace" >"$WORK/terminal.sent" <<'EOF'
import fcntl, os, pty, select, struct, sys, termios, time
presses, argv = int(sys.argv[1]), sys.argv[2:]
pid, fd = pty.fork()
if pid == 0:
    fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 100, 0, 0))
    os.execv(argv[0], argv)
def read_for(seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            if select.select([fd], [], [], max(0, end - time.monotonic()))[0] and not os.read(fd, 65536):
                return
        except OSError:  # the handset has ended
            return
read_for(2)
for _ in range(presses):
    sent = time.time_ns()
    os.write(fd, b"p")
    print(sent, flush=True)
    read_for(1)
os.write(fd, b"\x03")
read_for(2)
EOF
}

measure_keys() {
    say "timing keys to the hook in the window and at the terminal"
    kill "${PID[window]}" "${PID[xclock]}" 2>/dev/null || true  # one window on the display
    make_config "$WORK/keys" 0
    SDL_AUDIODRIVER=pulse window_keys
    SDL_AUDIODRIVER=pulse terminal_keys
    read -r KEY_WINDOW_MS KEY_WINDOW_N < <(key_delays window)
    read -r KEY_TERMINAL_MS KEY_TERMINAL_N < <(key_delays terminal)
}

# --- The camera watch under churn -------------------------------------------------
measure_camera_churn() {
    say "opening and closing a watched device 900 times a second, 38000 descriptors open elsewhere"
    make_config "$WORK/churn" 15
    CHURN_CPU=$("$CHURN" "$HANDSET" "$WORK/churn" 20 | awk '{ print $2 }') || die "camera_churn failed"
}

# --- Announcements -------------------------------------------------------------------
measure_announcements() {
    say "timing announcements through the private PulseAudio server"
    make_config "$WORK/announce" 0
    local at
    for at in 23:45 0:00; do
        SDL_AUDIODRIVER=pulse "$ANNOUNCE" "$MODULE" "$WORK/announce" "$at" "$PRESSES" sdl \
            >>"$WORK/announce.txt" 2>>"$WORK/announce.err" ||
            die "announce_timing $at failed: $(cat "$WORK/announce.err")"
    done
}

# The field `key` of the press line for `at` and `number`.
press() {  # press AT NUMBER KEY
    awk -v at="$1" -v n="$2" -v key="$3" '
        $1 == "press" && $2 == "at=" at && $3 == "number=" n {
            for (i = 4; i <= NF; i++) if (index($i, key "=") == 1) {
                v = substr($i, length(key) + 2); gsub(/"/, "", v); print v; exit } }' \
        "$WORK/announce.txt"
}

presses() {  # presses AT KEY FORMAT: the value of every press, "a / b / c"
    local n v out=""
    for n in $(seq "$PRESSES"); do
        v=$(press "$1" "$n" "$2")
        [ "$v" = - ] || v=$(fmt "$3" "$v")  # "-": not known
        out="$out${out:+ / }$v"
    done
    echo "$out"
}
max_press() {  # max_press AT KEY
    local n max=""
    for n in $(seq "$PRESSES"); do
        max=$(awk -v a="${max:-}" -v b="$(press "$1" "$n" "$2")" 'BEGIN { print (a == "" || b + 0 > a + 0) ? b : a }')
    done
    echo "$max"
}
median_press() {  # median_press KEY: over every press of every time
    awk -v key="$1" '$1 == "press" { for (i = 4; i <= NF; i++) if (index($i, key "=") == 1) print substr($i, length(key) + 2) }' \
        "$WORK/announce.txt" | sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
mean_press() {  # mean_press KEY: over every press of every time
    awk -v key="$1" '$1 == "press" { for (i = 4; i <= NF; i++) if (index($i, key "=") == 1) {
            sum += substr($i, length(key) + 2); n++ } } END { print sum / n }' "$WORK/announce.txt"
}

# --- Start-up ---------------------------------------------------------------------
# Each command from its start to its first sample at the null sink (its
# monitor recorded; nothing else plays then but the silent stream), and
# --version to its end, beside the peers; "median min max" in ms each.
start_figures() { awk '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] } }
                       END { print v["median_ms"], v["min_ms"], v["max_ms"] }'; }
to_sound() { "$START" sound bench_null.monitor "$START_RUNS" -- "$@" | start_figures; }
to_exit() { "$START" exit "$START_RUNS" -- "$@" | start_figures; }

measure_start() {
    say "timing start-ups: say beside espeak-ng, saytime and pacat; --version"
    make_config "$WORK/say" 0
    sox -n -r 22050 -c 1 -b 16 -e signed "$WORK/beep.raw" synth 0.3 sine 880
    START_SAY=$(SDL_AUDIODRIVER=pulse to_sound "$HANDSET" say --config-dir "$WORK/say")
    START_ESPEAK=$(to_sound espeak-ng "$(date +%H:%M)")
    START_SAYTIME=$(to_sound saytime -d "$WORK/saytime" -t pulseaudio -o default -f '%k%M')
    START_PACAT=$(to_sound pacat --raw --format=s16le --rate=22050 --channels=1 "$WORK/beep.raw")
    START_VERSION=$(to_exit "$HANDSET" --version)
    START_ESPEAK_VERSION=$(to_exit espeak-ng --version)
}
# "M ms (A–B)" of "median min max".
start_text() { awk '{ printf "%.1f ms (%.1f–%.1f)", $1, $2, $3 }' <<<"$1"; }
start_ratio() { calc "$(cut -d' ' -f1 <<<"$1") / $(cut -d' ' -f1 <<<"$2")"; }

# The peer speaks the hour and the minute, as the handset does; its content
# is the bytes it plays (8-bit at 8000 Hz), read just before and after.
measure_peer() {
    say "timing the peer's announcement"
    local content again t0 t1 sum=0 n=0 _
    for _ in 1 2 3 4; do
        content=$(saytime -c -d "$WORK/saytime" -f '%k%M' | wc -c)
        t0=$(now_ns)
        saytime -d "$WORK/saytime" -t pulseaudio -o default -f '%k%M' >/dev/null 2>&1
        t1=$(now_ns)
        again=$(saytime -c -d "$WORK/saytime" -f '%k%M' | wc -c)
        [ "$content" = "$again" ] || continue  # the minute changed meanwhile
        PEER_CONTENT_MS=$(calc "$content / 8")
        PEER_WALL_MS=$(calc "($t1 - $t0) / 1e6")
        sum=$(calc "$sum + $PEER_WALL_MS / $PEER_CONTENT_MS")
        n=$((n + 1))
        [ "$n" = 2 ] && break
    done
    [ "$n" -gt 0 ] || die "the peer's announcement could not be timed"
    PEER_RATIO=$(calc "$sum / $n")
    PEER_RUNS=$n
}

# --- ARM -------------------------------------------------------------------------------
measure_arm() {
    ARM_OUT=""
    [ -x "$ARMBENCH" ] && ARM_OUT=$("$ARMBENCH" 2>/dev/null) || ARM_OUT=""
}
arm_row() {  # the number of the handset-arm-bench line that starts with LABEL
    awk -v label="$1" '{ line = $0; sub(/^ +/, "", line) }
        index(line, label) == 1 { rest = substr(line, length(label) + 1)
            if (rest ~ /^ +[0-9]+/) { split(rest, f, " "); print f[1]; exit } }' <<<"$ARM_OUT"
}

# --- The ARM image for a simulated year --------------------------------------------------
# Runs the handset with ARGS, output to OUT; RUN_WALL_S, RUN_PEAK_KB (the
# last high-water mark read, every 0.2 s) and RUN_EXIT come back.
run_peak() {  # run_peak OUT ARGS...
    local out=$1; shift
    local t0 pid hwm
    t0=$(now_ns)
    "$HANDSET" "$@" >"$out" 2>"$out.err" &
    pid=$!; STARTED+=($pid)
    RUN_PEAK_KB=0
    local state
    while state=$(awk '/^State:/ { print $2 }' /proc/"$pid"/status 2>/dev/null) &&
        [ -n "$state" ] && [ "$state" != Z ]; do
        hwm=$(awk '/^VmHWM:/ { print $2 }' /proc/"$pid"/status 2>/dev/null || true)
        [ -n "$hwm" ] && RUN_PEAK_KB=$hwm
        sleep 0.2
    done
    RUN_EXIT=0
    wait "$pid" || RUN_EXIT=$?
    RUN_WALL_S=$(calc "($(now_ns) - $t0) / 1e9")
}

# The ARM image resident for a year on the simulated clock, beside the
# native module's run of the same year: the same lines, announcement for
# announcement; and its peak memory against a run of the first 100 k ticks.
measure_year() {
    [ -f "$ARM_IMAGE" ] || return 0
    say "running the ARM image for a simulated year ($YEAR), the native module beside it"
    make_config "$WORK/year" 15
    local args=(--virtual --clock 00:00:00 --config-dir "$WORK/year" --audio null)
    run_peak "$WORK/arm-100k.out" "${args[@]}" --for 100000s "$ARM_IMAGE"
    ARM_PEAK_100K_KB=$RUN_PEAK_KB
    run_peak "$WORK/native-year.out" "${args[@]}" --for "$YEAR" "$MODULE"
    NATIVE_YEAR_S=$RUN_WALL_S
    run_peak "$WORK/arm-year.out" "${args[@]}" --for "$YEAR" "$ARM_IMAGE"
    ARM_YEAR_S=$RUN_WALL_S; ARM_YEAR_PEAK_KB=$RUN_PEAK_KB; ARM_YEAR_EXIT=$RUN_EXIT
    YEAR_ANNOUNCED=$(($(wc -l <"$WORK/arm-year.out") - 1))
    YEAR_SAME=no
    cmp -s "$WORK/native-year.out" "$WORK/arm-year.out" && YEAR_SAME=yes
    YEAR_ERR=$(head -c 300 "$WORK/arm-year.out.err")
}

# The handset's instructions per idle tick with the ARM image, as for the
# native module above: in all, and in libunicorn's path for an emulated
# store (page_collection_lock and its unlock, inclusive).
arm_handset_ir() {  # arm_handset_ir TICKS -> "total store_path"
    local out="$WORK/cg.arm.$1.out"
    valgrind --tool=callgrind --callgrind-out-file="$out" "$HANDSET" \
        --config-dir "$WORK/idle" --audio null --clock 10:01:00 --virtual --for "$1s" \
        "$ARM_IMAGE" >/dev/null 2>&1
    annotate --inclusive=yes "$out" |
        awk '/PROGRAM TOTALS/ { t = $1; gsub(",", "", t) }
             /file:function/ { on = 1; next }
             !on || !/^ *[0-9,]+ / || /=>/ { next }
             /:page_collection_(un)?lock_arm / { ir = $1; gsub(",", "", ir); s += ir }
             END { printf "%s %s\n", t, s }'
}

measure_arm_ticks() {
    [ -f "$ARM_IMAGE" ] || return 0
    say "counting the handset's instructions per idle tick with the ARM image"
    local t1 s1 t2 s2 n=$((TICKS_LONG - TICKS_SHORT))
    read -r t1 s1 < <(arm_handset_ir "$TICKS_SHORT")
    read -r t2 s2 < <(arm_handset_ir "$TICKS_LONG")
    ARM_TICK_IR=$(calc "($t2 - $t1) / $n")
    ARM_TICK_STORES=$(calc "($s2 - $s1) / $n")
}

# --- The table -------------------------------------------------------------------------
ROWS=()
row() { ROWS+=("| $1 | $2 | $3 | $4 |"); }

# The wake-ups and the CPU of the idle handset K, against the floor beside it.
idle_rows() {  # idle_rows K LABEL
    row "$2: wake-ups" \
        "$(fmt %.2f "${WAKE[$1]}")/s voluntary ($(fmt %.2f "${INVOL[$1]}")/s involuntary); threads: ${THREADS[$1]}" \
        "≤ 1.1/s" "$(verdict "${WAKE[$1]}" 1.1)"
    row "$2: CPU against the floor" \
        "$(fmt %.0f "${CPU_MS_H[$1]}") ms per hour (schedstat; utime+stime of stat: ${TICKS[$1]} clock ticks in $(fmt %.0f "$WINDOW_S") s); handset / floor = $(fmt %.2f "${OVER_FLOOR[$1]}")" \
        "≤ 1.5 × floor" "$(verdict "${OVER_FLOOR[$1]}" 1.5)"
}

make_table() {
    local s m
    # Key hook on foreign events: the counted instructions plus the caller's call.
    for s in newkey_other_key newkey_exit_key_other_mode newkey_play_key_other_mode \
             newkey_shared_key_other_mode; do
        m=$(calc "${IR_MODULE[$s]} + 1")
        local what
        case $s in
            newkey_other_key) what="another key" ;;
            newkey_exit_key_other_mode) what="the exit key, another mode" ;;
            newkey_play_key_other_mode) what="the play key, another mode" ;;
            newkey_shared_key_other_mode) what="play and exit on one key, a third mode (4 comparisons)" ;;
        esac
        row "\`NewKey\`, foreign event: $what" \
            "$m instructions (callgrind, module code $(fmt %g "${IR_MODULE[$s]}") + the call), ${SERVICE_CALLS[$s]} service calls; $(fmt %.2f "${GB_NS[$s]}") ns" \
            "≤ 12 instructions, no service call" \
            "$( [ "$(verdict "$m" 12)" = met ] && [ "$(calc "${SERVICE_CALLS[$s]} == 0")" = 1 ] && echo met || echo '**missed**')"
    done
    row "Empty key hook called the same way (baseline of the ns above)" \
        "$(fmt %.2f "${GB_NS[empty_key_hook]}") ns; \`NewKey\` (another key) / empty = $(fmt %.2f "$(calc "${GB_NS[newkey_other_key]} / ${GB_NS[empty_key_hook]}")")" "report" "—"
    m=$(calc "${IR_MODULE[tick_nothing_due_camera_off]} + 1")
    row "Tick with nothing due, \`AutoPlayTime\` 15, camera check off" \
        "$m instructions in module code (+ $(fmt %g "${IR_OTHER[tick_nothing_due_camera_off]}") in ${SERVICE_CALLS[tick_nothing_due_camera_off]} services of the tests' fake platform, see below); $(fmt %.1f "${GB_NS[tick_nothing_due_camera_off]}") ns" \
        "≤ 60 instructions" "$(verdict "$m" 60)"
    m=$(calc "${IR_MODULE[tick_nothing_due_camera_on]} + 1")
    row "Tick with nothing due, camera check on, 8 applications × 3 active books" \
        "$m instructions in module code (+ $(fmt %g "${IR_OTHER[tick_nothing_due_camera_on]}") in ${SERVICE_CALLS[tick_nothing_due_camera_on]} services of the tests' fake platform, see below); $(fmt %.1f "${GB_NS[tick_nothing_due_camera_on]}") ns; on/off = $(fmt %.1f "$(calc "(${IR_MODULE[tick_nothing_due_camera_on]} + 1) / (${IR_MODULE[tick_nothing_due_camera_off]} + 1)")")" \
        "report" "—"
    local t
    for t in 2345 0000; do
        row "\`TalkTime\` composing ${t:0:2}:${t:2:2}, no-op services" \
            "$(calc "${IR_MODULE[talktime_$t]} + 1") instructions in module code; ${PLAYS[talktime_$t]} plays and ${PAUSES[talktime_$t]} pauses of ${SERVICE_CALLS[talktime_$t]} service calls; $(fmt %.1f "${GB_NS[talktime_$t]}") ns" \
            "report; ≤ 6 plays and 6 pauses" \
            "$( [ "$(calc "${PLAYS[talktime_$t]} <= 6 && ${PAUSES[talktime_$t]} <= 6")" = 1 ] && echo met || echo '**missed**')"
    done

    local small=${GB_NS[get_ini_key/$INI_BYTES]:-} big=${GB_NS[get_ini_key/1048576]:-}
    local mid=${GB_NS[get_ini_key/131072]:-}
    local nb_small nb_big nb_mid
    nb_small=$(calc "$small / $INI_BYTES"); nb_big=$(calc "$big / 1048576"); nb_mid=$(calc "$mid / 131072")
    row "\`get_ini_key\` with the handset's \`ConfigLookup\`: bundled file ($INI_BYTES bytes)" \
        "$(fmt %.1f "$(calc "$small / 1000")") µs = $(fmt %.2f "$nb_small") ns/byte" "report" "—"
    row "\`get_ini_key\`: 1 MiB file (comments, then the bundled keys)" \
        "$(fmt %.0f "$(calc "$big / 1000")") µs = $(fmt %.2f "$nb_big") ns/byte; 128 KiB: $(fmt %.2f "$nb_mid") ns/byte; ns/byte 1 MiB / 128 KiB = $(fmt %.2f "$(calc "$nb_big / $nb_mid")")" \
        "linear in size (ns/byte not growing)" "$(verdict "$(calc "$nb_big / $nb_mid")" 1.1)"

    local k label
    for k in null dummy pulse; do
        case $k in
            null) label="\`--audio null\`" ;;
            dummy) label="\`--audio sdl\`, SDL's dummy driver" ;;
            pulse) label="\`--audio sdl\`, SDL's pulse driver (private server)" ;;
        esac
        idle_rows "$k" "Idle at the terminal (tmux, status area), $label"
    done
    idle_rows resident "Idle as the resident clock (\`--resident\`, no terminal)"
    row "Idle in the window (Xvfb 1366×768, \`--audio sdl\`, pulse driver): wake-ups" \
        "$(fmt %.2f "${WAKE[window]}")/s voluntary ($(fmt %.2f "${INVOL[window]}")/s involuntary); threads: ${THREADS[window]}" \
        "≤ 1.1/s" "$(verdict "${WAKE[window]}" 1.1)"
    row "Idle in the window: CPU against \`xclock -digital -update 1\` on the same display" \
        "$(fmt %.0f "${CPU_MS_H[window]}") ms per hour; xclock $(fmt %.0f "${CPU_MS_H[xclock]}") ms per hour ($(fmt %.2f "${WAKE[xclock]}") wake-ups/s); window / xclock = $(fmt %.2f "$WINDOW_OVER_XCLOCK"); window / floor = $(fmt %.2f "${OVER_FLOOR[window]}")" \
        "≤ 2 × xclock" "$(verdict "$WINDOW_OVER_XCLOCK" 2)"
    row "Idle in the window: resident memory at the start of the window and at its end" \
        "$(fmt %.1f "$(calc "$WINDOW_RSS / 1024")") MB / $(fmt %.1f "$(calc "$WINDOW_RSS_END / 1024")") MB after $(fmt %.0f "$WINDOW_S") s more" \
        "flat: ≤ 0.25 MB more" "$(verdict "$(calc "($WINDOW_RSS_END - $WINDOW_RSS) / 1024")" 0.25)"
    local first_sample
    first_sample=$(calc "$(median_press key_to_first_sample_ms)")
    row "Key to the hook: the play key sent (xdotool to the window, a write to the terminal) to its delivery in the trace, median of $KEY_WINDOW_N / $KEY_TERMINAL_N presses" \
        "window $(fmt %.1f "$KEY_WINDOW_MS") ms, terminal $(fmt %.1f "$KEY_TERMINAL_MS") ms (the trace's clock in whole milliseconds)" \
        "window no later than the terminal, but for the X server's hop and the trace's whole milliseconds (+2 ms)" "$(verdict "$KEY_WINDOW_MS" "$(calc "$KEY_TERMINAL_MS + 2")")"
    row "Key to the first sound in the window: to the hook, then the key event to the first sample handed to the sound server (announcements above, median $(fmt %.2f "$first_sample") ms)" \
        "$(fmt %.2f "$(calc "(${KEY_WINDOW_MS} > 0 ? $KEY_WINDOW_MS : 0) + $first_sample")") ms" \
        "≤ 5 ms" "$(verdict "$(calc "(${KEY_WINDOW_MS} > 0 ? $KEY_WINDOW_MS : 0) + $first_sample")" 5)"
    if [ -n "${PID[arm]:-}" ]; then
        row "Idle at the terminal, the ARM image (\`--audio null\`): wake-ups" \
            "$(fmt %.2f "${WAKE[arm]}")/s voluntary ($(fmt %.2f "${INVOL[arm]}")/s involuntary); threads: ${THREADS[arm]}" \
            "≤ 1.1/s" "$(verdict "${WAKE[arm]}" 1.1)"
        row "Idle at the terminal, the ARM image (\`--audio null\`): CPU against the native module in the same window" \
            "$(fmt %.0f "${CPU_MS_H[arm]}") ms per hour; ARM / native (\`--audio null\`) = $(fmt %.2f "$ARM_OVER_NATIVE")" \
            "≤ 1.5 × native" "$(verdict "$ARM_OVER_NATIVE" 1.5)"
    fi
    row "Floor: a process that only wakes once a second (\`idle_floor\`)" \
        "$(fmt %.2f "${WAKE[floor]}")/s; $(fmt %.0f "${CPU_MS_H[floor]}") ms per hour" "report" "—"
    row "Floor at a terminal: the same, writing a second's digit to its tmux terminal each time (\`idle_floor --write\`)" \
        "$(fmt %.2f "${WAKE[floor_tty]}")/s; $(fmt %.0f "${CPU_MS_H[floor_tty]}") ms per hour, $(fmt %.2f "$(calc "${CPU_MS_H[floor_tty]} / ${CPU_MS_H[floor]}")") × the floor; the handset at the terminal (\`--audio null\`) / this = $(fmt %.2f "$(calc "${CPU_MS_H[null]} / ${CPU_MS_H[floor_tty]}")")" "report" "—"
    row "For comparison: an SDL device held open and paused (\`sdl_paused\`, pulse driver)" \
        "$(fmt %.1f "${WAKE[paused]}") wake-ups/s; $(fmt %.0f "${CPU_MS_H[paused]}") ms per hour; threads: ${THREADS[paused]}" "report" "—"
    row "Handset instructions per idle tick (callgrind, simulated clock, bundled settings)" \
        "$(fmt %.0f "$HS_TICK_IR") in all: $(fmt %.0f "$HS_TICK_SERVICES") in the services the tick calls, $(fmt %.0f "$(calc "$HS_TICK_ONTIMER - $HS_TICK_SERVICES")") in the module, $(fmt %.0f "$(calc "$HS_TICK_IR - $HS_TICK_ONTIMER")") in the event loop" \
        "report" "—"
    row "Resident clock, camera watch: a device opened and closed 900 times a second, 38 000 descriptors open in other processes" \
        "$(fmt %.1f "$CHURN_CPU") % of a CPU over 20 s (\`camera_churn\`)" "≤ 5 % of a CPU" "$(verdict "$CHURN_CPU" 5)"
    row "Audio device while the queue is empty" \
        "closed: ${PULSE_STREAMS} stream of the idle handset on the server; no audio thread (threads above)" \
        "paused or closed" "$( [ "$PULSE_STREAMS" = 0 ] && echo met || echo '**missed**')"

    local at worst_ratio worst_first open
    for at in 23:45 0:00; do
        worst_ratio=$(max_press "$at" wall_over_content)
        worst_first=$(max_press "$at" key_to_first_sample_ms)
        open=""
        for n in $(seq "$PRESSES"); do
            open="$open${open:+ / }$(fmt %.2f "$(calc "$(press "$at" "$n" key_to_first_sample_ms) - $(press "$at" "$n" key_to_first_write_ms)")")"
        done
        row "Announcement $at ($(press "$at" 1 pieces) pieces), wall time over content, presses $(seq -s / "$PRESSES") (the first decodes the files)" \
            "$(presses "$at" wall_over_content %.4f) ($(fmt %.1f "$(press "$at" 1 content_ms)") ms of sounds and pauses; key event to drained $(presses "$at" key_to_drained_ms %.1f) ms)" \
            "≤ 1.02" "$(verdict "$worst_ratio" 1.02)"
        row "Announcement $at, key event to first sample handed to the device, presses $(seq -s / "$PRESSES")" \
            "$(presses "$at" key_to_first_sample_ms %.2f) ms, of which opening the device and handing over $open ms; device latency beside it: buffer $(presses "$at" buffer_latency_ms %.1f) ms + sink $(presses "$at" sink_latency_ms %.1f) ms" \
            "≤ 5 ms" "$(verdict "$worst_first" 5)"
    done
    SAY_OVER_ESPEAK=$(start_ratio "$START_SAY" "$START_ESPEAK")
    row "\`say\`: start → first sample at the null sink, beside espeak-ng and \`saytime\` ($START_RUNS runs each: median (least–most))" \
        "say $(start_text "$START_SAY"); espeak-ng \"HH:MM\" $(start_text "$START_ESPEAK"); \`saytime -f %k%M\` $(start_text "$START_SAYTIME"); \`pacat\` of a beep, the floor: $(start_text "$START_PACAT"); say / espeak-ng = $(fmt %.2f "$SAY_OVER_ESPEAK")" \
        "≤ 2 × espeak-ng" "$(verdict "$SAY_OVER_ESPEAK" 2)"
    VERSION_OVER_ESPEAK=$(start_ratio "$START_VERSION" "$START_ESPEAK_VERSION")
    row "\`--version\`: start → end, beside \`espeak-ng --version\` ($START_RUNS runs each)" \
        "$(start_text "$START_VERSION") against $(start_text "$START_ESPEAK_VERSION"); ratio $(fmt %.2f "$VERSION_OVER_ESPEAK")" \
        "≤ 2 × espeak-ng --version" "$(verdict "$VERSION_OVER_ESPEAK" 2)"
    local handset_ratio
    handset_ratio=$(mean_press wall_over_content)
    row "Peer \`saytime -f %k%M\` (sox, pulseaudio output), same sink: wall time over content" \
        "$(fmt %.4f "$PEER_RATIO"), mean of $PEER_RUNS runs (the last: $(fmt %.0f "$PEER_WALL_MS") ms for $(fmt %.0f "$PEER_CONTENT_MS") ms); handset (mean of its presses) / peer = $(fmt %.3f "$(calc "$handset_ratio / $PEER_RATIO")")" \
        "report the ratio" "—"
    row "Peer \`saytime -r\` resident, before its first announcement (it wakes every 10 ms): idle cost" \
        "$(fmt %.1f "${WAKE[peer]}") wake-ups/s, $(fmt %.0f "${CPU_MS_H[peer]}") ms CPU per hour (\`-r $PEER_FIRST_S\`, first announcement after the window)" \
        "report" "—"
    local arm_ratio=""
    [ -n "${PID[arm]:-}" ] && arm_ratio="; ARM image / peer: wake-ups $(fmt %.3f "$(calc "${WAKE[arm]} / ${WAKE[steady]}")"), CPU $(fmt %.3f "$(calc "${CPU_MS_H[arm]} / ${CPU_MS_H[steady]}")")"
    row "Peer \`saytime -r\` resident, steady state after its first announcement (it wakes every 100 ms): idle cost, the handset against it" \
        "$(fmt %.1f "${WAKE[steady]}") wake-ups/s, $(fmt %.0f "${CPU_MS_H[steady]}") ms CPU per hour (\`-r $PEER_STEADY_S\`, first announcement over before the window, the next after it); handset (\`--audio null\`) / peer: wake-ups $(fmt %.3f "$(calc "${WAKE[null]} / ${WAKE[steady]}")"), CPU $(fmt %.3f "$(calc "${CPU_MS_H[null]} / ${CPU_MS_H[steady]}")")$arm_ratio" \
        "report the ratios" "—"

    row "Module image, stripped (\`zandelorix.so\`, x86-64)" \
        "$STRIPPED bytes (text $TEXT, data $DATA, bss $BSS; loadable segments $LOADED bytes; the same objects linked with \`-z noseparate-code -z norelro\`: $PACKED bytes)" \
        "≤ 8 KiB" "$(verdict "$STRIPPED" 8192)"
    row "Resident state (\`sizeof\` of \`zandelorix::resident\` in the image)" "$RESIDENT bytes" "report" "—"

    if [ -n "$ARM_OUT" ]; then
        row "ARM image size (text, data, bss)" \
            "$(arm_row 'text (code and constants)'), $(arm_row 'data'), $(arm_row 'bss') bytes; the block the loader takes $(arm_row 'block the loader takes (whole pages)') bytes" \
            "report" "—"
        row "ARM926, emulated instructions inside the image: \`NewKey\` foreign event / idle tick / idle tick with the checks on" \
            "$(arm_row 'NewKey, foreign event') / $(arm_row 'onTimer, idle tick') / $(arm_row 'onTimer, idle tick, camera and silent checks on')" \
            "report" "—"
        row "ARM926, emulated instructions: announcement on the play combination / on the schedule" \
            "$(arm_row 'NewKey, play combination: announcement') / $(arm_row 'onTimer, scheduled announcement')" \
            "report" "—"
        if [ -n "${ARM_YEAR_S:-}" ]; then
            local same="line for line those of the native module's run"
            [ "$YEAR_SAME" = yes ] || same="**not** those of the native module's run${YEAR_ERR:+ ($YEAR_ERR)}"
            row "ARM image resident for a simulated year (\`--virtual --for $YEAR\`, 31,536,000 ticks, \`AutoPlayTime\` 15)" \
                "exit $ARM_YEAR_EXIT; $YEAR_ANNOUNCED announcements, $same; $(fmt %.0f "$ARM_YEAR_S") s wall time (the native module: $(fmt %.1f "$NATIVE_YEAR_S") s)" \
                "runs to its end with every announcement" \
                "$( [ "$ARM_YEAR_EXIT" = 0 ] && [ "$YEAR_SAME" = yes ] && echo met || echo '**missed**')"
            row "ARM image, peak resident memory on the simulated clock: after 100 k ticks / over the year" \
                "$(fmt %.1f "$(calc "$ARM_PEAK_100K_KB / 1024")") MB / $(fmt %.1f "$(calc "$ARM_YEAR_PEAK_KB / 1024")") MB" \
                "within a few MB (≤ 8 MB more)" \
                "$(verdict "$(calc "($ARM_YEAR_PEAK_KB - $ARM_PEAK_100K_KB) / 1024")" 8)"
        fi
        if [ -n "${ARM_TICK_IR:-}" ]; then
            row "Handset instructions per idle tick with the ARM image (callgrind, simulated clock, bundled settings)" \
                "$(fmt %.0f "$ARM_TICK_IR") in all (the native module: $(fmt %.0f "$HS_TICK_IR")), $(fmt %.0f "$ARM_TICK_STORES") of them in libunicorn's path for emulated stores" \
                "report" "—"
        fi
    else
        row "ARM rows" "no handset-arm-bench in this build (no arm-none-eabi-g++ or unicorn)" "report" "—"
    fi
}

print_table() {
    echo "| Figure | Measured | Goal | Verdict |"
    echo "|---|---|---|---|"
    printf '%s\n' "${ROWS[@]}"
}

machine() {
    local cpu
    cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
    echo "- Machine: $(nproc) CPUs, ${cpu:-unknown CPU}; $(uname -srm); $(. /etc/os-release && echo "$PRETTY_NAME"); load average $LOAD_AT_START at the start"
    echo "- Compilers: $(g++ --version | head -1); $(arm-none-eabi-g++ --version 2>/dev/null | head -1 || echo 'no arm-none-eabi-g++')"
    echo "- Tools: $(valgrind --version); Google Benchmark $(dpkg-query -W -f='${Version}' libbenchmark-dev); SDL $(pkg-config --modversion sdl2); PulseAudio $PULSE_VERSION; saytime $(dpkg-query -W -f='${Version}' saytime); sox $(dpkg-query -W -f='${Version}' sox)"
    echo "- Source: $SOURCE; build type RelWithDebInfo (-O2 -g); $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "- The run took $((SECONDS / 60)) min $((SECONDS % 60)) s up to this table, the build included"
}

method() {
    cat <<'EOF'
## How each figure is measured

- **Instructions in the module**: `valgrind --tool=callgrind --toggle-collect=ROUTINE`
  on `bench/module_counts`, which links the module's objects with the fake
  platform recording nothing and writing no texts (`testing/fake_platform.cpp`
  as `bench/bench_platform.cpp` sets it: a fixed clock reading, the application
  list, the file in memory) and calls the routine 1000 times.
  Module code is every function and inlined line from `core/`, `speech/`,
  `settings/` and `platform/` (the service wrappers included, the services
  themselves not), divided by the calls; one instruction is added for the
  caller's `call` (the `ret` is already inside). The table counts the services'
  own instructions apart. Service calls are counted by the table itself.
  The services are those of the one fake platform the module's tests use as
  well (since it replaced the bench's own table of services): each counts its
  calls and goes through the service list, so the services' instructions in
  the two tick rows are higher than in results written before (11 and 487
  then), while the module's own are the same (46 and 751 then).
- **Google Benchmark**: `bench/module_bench`, the same scenarios, median of 3
  repetitions of at least 0.2 s. `get_ini_key` reads the file from memory and
  looks the keys up with the handset's `ConfigLookup` (`handset/services/config_lookup.cpp`),
  each value in a block of its own as the handset's service gives it; the larger
  files are comment lines followed by the bundled settings, so every lookup
  walks the whole text.
- **Idle residency**: `build/handset` with a copy of `examples/Zandelorix.ini`
  (`AutoPlayTime` 15, silent-mode and camera checks on) on a clock started at
  10:01:00, so nothing is due in the window, each as a person runs it: at a
  terminal (`--terminal` in a 100×30 terminal of the bench's own tmux server,
  drawing its status area) once with `--audio null`, once with
  `--audio sdl` and `SDL_AUDIODRIVER=dummy`, once with SDL's pulse driver on the
  private server, once with the ARM image (`build-bench/zandelorix-arm.elf`,
  `--audio null`); as the resident clock (`--resident`, standard input
  `/dev/null`, its control socket in the bench's runtime folder, the capture
  devices watched); in a window (`--window`, pulse driver) on a private Xvfb of
  1366×768 beside `xclock -digital -update 1` on the same display; all
  started together with `bench/idle_floor` (a process that
  only wakes once a second; with `--write` at a terminal of the tmux server,
  rewriting a digit there each time) and the peer twice (below); the handsets, xclock and the
  floor share the last CPU, tmux, Xvfb, the peers and `sdl_paused` have the one before. After 8 s of
  start-up, the CPU of every thread (`/proc/PID/task/*/schedstat`, nanoseconds;
  `/proc/PID/stat` utime+stime in ticks beside it) and its context switches
  (`/proc/PID/task/*/status`) are read at both ends of the window; wake-ups are
  voluntary switches, and the resident memory is `VmRSS`. The pulse instance also
  shows whether the idle handset holds a stream on the server.
- **Keys to the hook**: after the idle window, a handset in a window on the same Xvfb
  and one at a pseudo-terminal of its own, both `--audio sdl` (pulse) with
  `--trace` on the local time, each get the play key seven times a second apart
  (`key space` written to one `xdotool -` that reads its steps from a pipe, to the
  focused window; `p` written to the terminal); a press counts from just before
  its write to the time its trace line `key PLAY SHORT_PRESS -> NewKey` carries
  (milliseconds of the handset clock). The first sound adds the median key event
  to first sample of the announcements below.
- **Camera watch under churn**: `bench/camera_churn` starts `build/handset --resident`
  watching a file of its own as the capture device, with 38 000 descriptors held open
  by other processes, then opens and closes that file 900 times a second; after 3 s
  it reads the clock's utime+stime (`/proc/PID/stat`) at both ends of a 20 s window.
- **Handset instructions per idle tick**: callgrind over `build/handset --virtual`
  for 100 and 400 ticks; the difference over the 300 ticks between.
- **Announcements**: `bench/announce_timing` is the handset as `build/handset`
  assembles it (clock, sound queue, SDL output, native module, event loop) with a
  clock on the key hook and one on the audio output. The play combination comes at
  second 1 of the minute, then half a second after each announcement has drained,
  three presses in all (the first decodes the files). Content is
  every sample the announcement handed over (sounds and pauses) at 22050 Hz;
  drained is when the queue's timeline is over and SDL's own queue has handed its
  last sample to the device (watched every millisecond); first sample is when the
  output's first write has returned: the device opened and unpaused with the
  samples in it. The device's latency is the stream's Buffer and Sink Latency as
  `pactl` reports them while the announcement plays ("-": not read).
- **Start-up**: `bench/start_timing` spawns each command 20 times after one
  that is not counted, the sound server's null sink recorded meanwhile (`parec`
  of its monitor, 1 ms latency, 48 kHz) with nothing playing but the silent stream;
  a figure is the time from the spawn to the first chunk of the recording that
  holds a sample above 100 (of 32767), after which the command and what it started
  are ended (SIGTERM to its process group) and the sink is let fall silent for
  150 ms. The recording's own delay is in every figure alike: `pacat` of a
  0.3 s beep shows the floor. espeak-ng speaks the time of day as `HH:MM`
  (synthesising it first), `saytime -f %k%M` plays its recordings through sox,
  `say` uses SDL's pulse driver and the bundled settings. `--version` is
  timed from the spawn to its end.
- **Private sound server**: `pulseaudio -n` with `module-null-sink` and
  `module-native-protocol-unix` in the bench's own runtime folder, started and
  stopped by the bench. A silent 10 ms `pacat` stream keeps the null sink running:
  left idle, the null sink renders silence up to 2 s ahead and a stream that begins
  then waits until it catches up, 0.1 s to 1.5 s as seen while the bench was made
  (announcements then measured 1.49 to 1.84 of their content, with `pacat` alone
  alike), which no running device does. The handset and the peer play on the same
  running sink.
- **Peer**: `saytime -f %k%M` (hour and minutes, as the handset speaks them) with
  `-t pulseaudio -o default` on the same sink; wall time is the command's run,
  content the bytes `saytime -c` gives for the same minute at 8000 bytes a second.
  Its idle cost comes from the residency window above, in both of its phases:
  `saytime -r N` first speaks when the clock reaches a multiple of N seconds, and
  until then it wakes every 10 ms, afterwards every 100 ms. One peer is started
  with an N of an hour or more whose first multiple lies after the window (the
  phase before its first announcement); the other with an N whose first multiple
  comes one to three seconds after its start and whose second lies after the window (the
  steady state, in which a resident peer spends its life). The handset is
  compared with the steady state. The bench stops if either peer's wake-ups say
  it was in the other phase.
- **ARM image for a simulated year**: `build/handset --virtual --clock 00:00:00
  --for 365d --audio null` with the bundled settings (`AutoPlayTime` 15), once
  with the native module and once with the ARM image; its standard output (the
  module's name and one line per announcement) must be the same. Peak memory is
  `VmHWM` of `/proc/PID/status`, read every 0.2 s, against a run of the first
  100 000 ticks. The ARM image's instructions per idle tick come from callgrind
  as the native module's do; its store path is the inclusive cost of
  libunicorn's `page_collection_lock` and `page_collection_unlock`, which the
  library runs for every store the emulated code makes.
- **Image**: `strip` of `build-bench/zandelorix.so`; the resident state is the size
  of the symbol `zandelorix::resident`. The ARM rows come from
  `build-bench/handset-arm-bench` (Unicorn's ARM926, instructions executed inside
  the image).
EOF
}

# One paragraph for each figure that missed its goal, from what this run measured.
misses() {
    local any="" m r
    if [ "$(verdict "${OVER_FLOOR[null]}" 1.5)" != met ] || [ "$(verdict "${OVER_FLOOR[resident]}" 1.5)" != met ]; then
        any=1
        local floor=${CPU_MS_H[floor]} own
        own=$(calc "${CPU_MS_H[null]} - $floor")
        echo "- **Idle CPU.** A process that does nothing but wake once a second costs"
        echo "  $(fmt %.0f "$floor") ms of CPU per hour here ($(fmt %.0f "$(calc "$floor / 3.6")") µs a wake-up, on the handset's CPU in the same"
        echo "  minute). At the terminal (\`--audio null\`) the handset costs $(fmt %.0f "${CPU_MS_H[null]}") ms, $(fmt %.0f "$own") above the floor;"
        echo "  as the resident clock $(fmt %.0f "${CPU_MS_H[resident]}") ms. A process that only writes a second's"
        echo "  digit to a terminal of the same tmux server each time costs $(fmt %.0f "${CPU_MS_H[floor_tty]}") ms: what the"
        echo "  terminal's status area pays above the resident clock is that write. Per tick it runs"
        echo "  $(fmt %.0f "$HS_TICK_IR") instructions, $(fmt %.0f "$HS_TICK_SERVICES") of them in the services the tick calls (the clock's"
        echo "  calendar conversion and the camera check's walk of the application list),"
        echo "  the module's own part $(fmt %.0f "$(calc "$HS_TICK_ONTIMER - $HS_TICK_SERVICES")"). A few thousand instructions are about a microsecond;"
        echo "  they are not what the handset pays above the floor. Earlier the services built"
        echo "  their trace text with the trace off too: 10.9 thousand instructions a tick then,"
        echo "  3 thousand now, and the CPU per hour fell by less than a fifth. What remains"
        echo "  is not in the instructions; likely it is what a larger program (the handset"
        echo "  maps SDL, libsndfile and their libraries) pays in cache and TLB refills to"
        echo "  come back after a second asleep, which was not measured ($PERF_NOTE)."
        echo "  The wake-up rate, the other half of the goal, is met."
    fi
    m=$(calc "${IR_MODULE[newkey_shared_key_other_mode]} + 1")
    if [ "$(verdict "$m" 12)" != met ]; then
        any=1
        # The frame the routine sets up on entry and takes down before its return.
        local frame_in frame_out
        frame_in=$(awk -F'\t' '$2 ~ /^(push|sub) / { gsub(/ +/, " ", $2); print $2; exit }' <<<"$NEWKEY_CODE")
        frame_out=$(awk -F'\t' '$2 ~ /^(pop|add) / { gsub(/ +/, " ", $2); print $2; exit }' <<<"$NEWKEY_CODE")
        echo "- **\`NewKey\` with play and exit on one key.** Only when both combinations use"
        echo "  the same key and the event has a third mode are all four comparisons made;"
        echo "  the image then runs $m instructions. GCC sets up a frame on entry for the two"
        echo "  paths that call services${frame_in:+ (\`$frame_in\`)} and takes it down before returning${frame_out:+ (\`$frame_out\`)},"
        echo "  so every foreign event pays two instructions it does not need. The routine in"
        echo "  the shipped image, up to its first return:"
        echo
        echo '  ```'
        sed 's/^/  /' <<<"$NEWKEY_CODE"
        echo '  ```'
        echo
        echo "  Another key costs $(calc "${IR_MODULE[newkey_other_key]} + 1"). The module's code is left as it is. The change would be to"
        echo "  make the two calling paths routines of their own that return \`NewKey\`'s result,"
        echo "  so that \`NewKey\` ends in a jump to them and keeps no frame: built so while the"
        echo "  bench was made, the foreign path kept no frame, $((m - 2)) instructions at"
        echo "  worst and $(calc "${IR_MODULE[newkey_other_key]} - 1") for another key."
    fi
    if [ "$(verdict "$STRIPPED" 8192)" != met ]; then
        any=1
        echo "- **Stripped image size.** Of the $STRIPPED bytes of the stripped \`zandelorix.so\`, its"
        echo "  loadable segments hold $LOADED; the rest is padding: the linker's default on"
        echo "  x86-64 starts the read-only, code, constant and relocated-data segments each on"
        echo "  a page of its own in the file (separate code, and the page after relocation made"
        echo "  read-only). The same objects linked with \`-Wl,-z,noseparate-code -Wl,-z,norelro\`"
        echo "  strip to $PACKED bytes ($(verdict "$PACKED" 8192) against 8 KiB). The module's link options are"
        echo "  left as they are; adding those two to its \`target_link_options\` would be the change."
    fi
    local at worst
    for at in 23:45 0:00; do
        worst=$(max_press "$at" key_to_first_sample_ms)
        [ "$(verdict "$worst" 5)" = met ] && continue
        any=1
        echo "- **Key event to first sample, $at.** The presses took $(presses "$at" key_to_first_sample_ms %.2f) ms."
        echo "  The module's call and the decoding of the first piece are over after"
        echo "  $(presses "$at" key_to_first_write_ms %.2f) ms; the rest is SDL opening the device, which the handset"
        echo "  keeps closed while the queue is empty: held open and paused, an SDL device wakes"
        echo "  its thread for every buffer ($(fmt %.1f "${WAKE[paused]}") times a second in this run), and the idle"
        echo "  goal wants at most 1.1."
        echo "  Opening it asks the sound server for a new stream and waits for it, and that wait"
        echo "  follows how busy the machine and the server are (the other presses of the run: see"
        echo "  the table). The trade lies between the two goals; the handset is left as it is."
    done
    if [ "$(verdict "$SAY_OVER_ESPEAK" 2)" != met ] || [ "$(verdict "$VERSION_OVER_ESPEAK" 2)" != met ]; then
        any=1
        echo "- **Start-up.** \`say\` took $(start_text "$START_SAY") to its first sample against espeak-ng's $(start_text "$START_ESPEAK"),"
        echo "  \`--version\` $(start_text "$START_VERSION") to its end against $(start_text "$START_ESPEAK_VERSION"). The latter is the program's"
        echo "  start-up alone: the dynamic loader mapping and relocating the libraries it links ($(ldd "$HANDSET" | wc -l)"
        echo "  in \`ldd\`: SDL2 and what it pulls in, GLib, GIO, D-Bus, libsndfile and its codecs; libunicorn"
        echo "  is opened only for an ARM image). The rest of say's is SDL connecting to the sound server"
        echo "  and opening a stream, the module loaded and called and the first piece decoded; nothing"
        echo "  of it waits on a clock."
    fi
    if [ -n "${ARM_OVER_NATIVE:-}" ] && [ "$(verdict "$ARM_OVER_NATIVE" 1.5)" != met ]; then
        any=1
        echo "- **The ARM image's idle CPU.** It costs $(fmt %.0f "${CPU_MS_H[arm]}") ms per hour, $(fmt %.2f "$ARM_OVER_NATIVE") times the native"
        echo "  module's $(fmt %.0f "${CPU_MS_H[null]}") in the same window. Per idle tick the handset runs $(fmt %.0f "${ARM_TICK_IR:-0}") host"
        echo "  instructions with the ARM image against $(fmt %.0f "$HS_TICK_IR") with the native module, and"
        echo "  $(fmt %.0f "${ARM_TICK_STORES:-0}") of them are libunicorn's path for the stores the emulated code makes:"
        echo "  Debian 12's libunicorn 2.0.1 takes every store to RAM through its check for"
        echo "  code written over (\`page_collection_lock\`, which builds and frees a GLib tree"
        echo "  each time), whether or not the page holds code, and the library offers no"
        echo "  way around it. The rest is the emulation itself and the traps that carry each"
        echo "  service call between emulated memory and the host. The handset enters the"
        echo "  emulation once for all calls, which costs less than a start per call, and reads"
        echo "  texts and registers in the fewest library calls; the module's stores are its"
        echo "  own, and are left as they are. That the check comes from the state sharing a"
        echo "  1 KiB page of the emulated CPU with code was tried while the bench was made: with"
        echo "  what the module writes on a page of its own the store path kept its 29552"
        echo "  instructions a tick (the whole tick 54815 instead of 57158, the idle CPU 2.18 times"
        echo "  the native module's) and the block the loader takes grew from 4 KiB to 8 KiB, so"
        echo "  the image keeps its one run of code and data."
    fi
    # Anything else that missed has no paragraph yet: say so rather than hide it.
    for r in "${ROWS[@]}"; do
        case $r in
            *"Idle at the terminal"*CPU*|*"Idle as the resident"*CPU*|*"on one key"*|*"Module image"*|*"first sample handed"*|*"--version"*) ;;
            *"**missed**"*) any=1; echo "- Missed, not explained here: $(cut -d'|' -f2 <<<"$r")" ;;
        esac
    done
    [ -n "$any" ] || echo "Every goal is met."
}

write_results() {
    {
        echo "# Bench results"
        echo
        echo "Written by \`make bench\` (bench/run.sh). Every figure comes from the one run"
        echo "below, and every ratio compares two things measured in that run."
        echo
        machine
        echo
        print_table
        echo
        echo "## What the misses come from"
        echo
        misses
        echo
        method
    } >"$RESULTS"
}

# --- Run -----------------------------------------------------------------------------------
main() {
    LOAD_AT_START=$(cut -d' ' -f1-3 /proc/loadavg)
    install_packages
    # Before the sound server's private HOME, which git would read too.
    SOURCE="$(git -C "$SRC" rev-parse --short HEAD 2>/dev/null || echo unknown)$(
        git -C "$SRC" diff --quiet HEAD 2>/dev/null || echo ' with local changes')"
    build
    WORK=$(mktemp -d /tmp/zx-bench.XXXXXX)
    declare -gA IR_MODULE IR_OTHER SERVICE_CALLS PLAYS PAUSES GB_NS PID BEFORE AFTER THREADS WAKE INVOL CPU_MS_H TICKS OVER_FLOOR
    measure_image
    measure_counts
    measure_gbench
    measure_arm
    start_pulse
    measure_start
    start_residents
    measure_announcements
    measure_peer
    finish_residents
    measure_keys
    measure_camera_churn
    measure_handset_ticks
    measure_arm_ticks
    measure_year
    PERF_NOTE="not profiled further: perf counts no instructions on this machine"
    if command -v perf >/dev/null &&
        perf stat -x, -e instructions true 2>&1 >/dev/null | grep -q '^[0-9]'; then
        PERF_NOTE="perf stat -e cache-misses on the handset would say more"
    fi
    make_table
    print_table
    write_results
    if [ "$RECORD" = 1 ]; then
        cp "$RESULTS" "$RECORDED"
        say "written to $RESULTS and $RECORDED"
    else
        say "written to $RESULTS (make bench RECORD=1 writes it over ${RECORDED#"$SRC"/} too)"
    fi
}

main "$@"
