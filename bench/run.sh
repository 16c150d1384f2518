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
# beside espeak-ng and saytime, and runs the ARM image for a simulated year.
# Each measurement is one record of BUILD_DIR/figures/figures.tsv (a name, a
# tab, what was measured), or a file of its own there for what the measuring
# program writes; bench/report.py makes the figures, judges the goals and
# writes BUILD_DIR/RESULTS.md from them, and with BENCH_RECORD=1 (`make bench
# RECORD=1`) over bench/RESULTS.md too, the committed one (BENCH_RESULTS names
# another). `bench/report.py compare OLD NEW` sets two runs' figures side by side.
#
# Headless; installs the packages of bench/debian-packages.txt when it runs
# as root (or with password-less sudo). BENCH_IDLE_SECONDS (default 60) is
# the residency window; BENCH_JOBS (default: the CPUs) the build's jobs;
# BENCH_ONLY (say "key_sound arm_ticks") runs only the measurements it names,
# those of measure_NAME below, for a quick look at a few rows.
set -eu -o pipefail

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(mkdir -p "${1:-$SRC/build-bench}" && cd "${1:-$SRC/build-bench}" && pwd)
RESULTS=$BUILD/RESULTS.md
RAW=$BUILD/figures
FIGURES=$RAW/figures.tsv
RECORDED=${BENCH_RESULTS:-$SRC/bench/RESULTS.md}
RECORD=${BENCH_RECORD:-}
IDLE_SECONDS=${BENCH_IDLE_SECONDS:-60}
JOBS=${BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}
ONLY=${BENCH_ONLY:-}
CALLS=1000          # calls per callgrind count
START_RUNS=20       # starts of each command timed
PRESSES=3           # presses of the play combination per announced time
TICKS_SHORT=100     # handset runs on the simulated clock, in ticks
TICKS_LONG=400
YEAR=365d           # the ARM image resident on the simulated clock

say() { printf 'bench: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

# One measurement, in a shell of its own: when it fails (a `die`, or any
# command it runs), what it recorded so far stays, its rows say "not
# measured" for what is missing, the processes it started are stopped and
# the run goes on to the next.
attempt() {  # attempt FUNCTION
    local status=0
    set +e
    (
        set -e
        attempt_first=${#STARTED[@]}
        trap 'stop_started "$attempt_first"' EXIT
        "$1"
    )
    status=$?
    set -e
    [ "$status" = 0 ] || say "not measured: $1 failed (status $status); the rest of the run goes on"
}
measure() {  # measure NAME: measure_NAME, unless BENCH_ONLY leaves it out
    case " $ONLY " in
        "  " | *" $1 "*) attempt "measure_$1" ;;
    esac
}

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
stop_started() {  # stop_started FIRST: the processes started from STARTED[FIRST] on
    local pid
    for pid in "${STARTED[@]:$1}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${STARTED[@]:$1}"; do wait "$pid" || true; done 2>/dev/null
}
cleanup() {
    tmux -L "$TMUX_SOCKET" kill-server 2>/dev/null || true
    stop_started 0
    if [ -n "$WORK" ]; then rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# One measurement: NAME, a tab, VALUE on one line. bench/report.py reads them;
# a NAME may come more than once (one record per run of a repeated measurement).
record() {  # record NAME VALUE; a VALUE of nothing is not recorded
    [ -n "$2" ] || { say "not measured: $1 (no figure)"; return 0; }
    printf '%s\t%s\n' "$1" "$(printf '%s' "$2" | tr '\t\n' '  ')" >>"$FIGURES"
}
calc() { awk "BEGIN { printf \"%s\", $1 }" </dev/null; }          # calc 'EXPR'
now_ns() { date +%s%N; }
# COMMAND under callgrind, its profile to OUT; a run that fails or leaves
# no profile ends the measurement with valgrind's last words.
profile() {  # profile OUT [VALGRIND_OPTION...] -- COMMAND...
    local out=$1; shift
    local options=()
    while [ "$1" != -- ]; do options+=("$1"); shift; done
    shift
    local status=0
    valgrind --tool=callgrind --callgrind-out-file="$out" "${options[@]}" "$@" \
        >"$out.stdout" 2>"$out.log" || status=$?
    [ "$status" = 0 ] && [ -s "$out" ] ||
        die "callgrind of ${*##*/} ended with status $status and ${out##*/} $([ -s "$out" ] && echo written || echo 'not written'): $(tail -3 "$out.log" | tr '\n' ' ')"
}
# Every function of a callgrind profile with its cost. Run away from the
# source tree, which callgrind_annotate would otherwise cut from the paths.
annotate() {  # annotate --inclusive=yes|no FILE
    (cd "$WORK" && callgrind_annotate "$1" --auto=no --threshold=100 "$2" 2>/dev/null)
}
# A figure read from a profile, or the end of the measurement.
known() {  # known WHAT VALUE
    [ -n "$2" ] || die "callgrind's profile gave no $1"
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
    record image.stripped_bytes "$(stat -c %s "$WORK/zandelorix.stripped")"
    local text data bss
    read -r text data bss _ < <(size "$MODULE" | awk 'NR == 2')
    record image.text_bytes "$text"
    record image.data_bytes "$data"
    record image.bss_bytes "$bss"
    local hex
    hex=$(nm -C -S --defined-only "$MODULE" | awk '$4 == "zandelorix::resident" { print $2 }')
    record image.resident_bytes "$((16#${hex:-0}))"
    # What the file holds beyond what is loaded: the bytes of its loadable
    # segments, and the same objects linked without page-aligned segments.
    local size
    for size in $(readelf -lW "$MODULE" | awk '$1 == "LOAD" { print $5 }'); do
        record image.segment_bytes "$((size))"
    done
    local objects
    objects=$(find "$BUILD/CMakeFiles/zandelorix.dir" -name '*.o' | sort)
    # shellcheck disable=SC2086
    c++ -fPIC -shared -nostdlib -Wl,--no-undefined -Wl,-T,"$SRC/platform/image-native.ld" \
        -Wl,-z,noseparate-code -Wl,-z,norelro -o "$WORK/zandelorix.packed.so" $objects -lgcc
    strip "$WORK/zandelorix.packed.so"
    record image.packed_bytes "$(stat -c %s "$WORK/zandelorix.packed.so")"
    # The key hook in the shipped image, up to its first return.
    objdump -d --no-show-raw-insn -C "$MODULE" |
        awk '/<zandelorix::NewKey\(int, int, int\)>:$/ { on = 1; next }
             on && /^$/ { on = 0 }
             on { sub(/^ +/, ""); print; if ($0 ~ /\tret/) on = 0 }' >"$RAW/newkey.s"
}

# --- The module: instructions ------------------------------------------------------
# Runs a scenario under callgrind, collecting only inside `routine`, and
# splits the instructions into module code (core/, speech/, settings/,
# platform/) and the rest (the services of the fake platform,
# testing/fake_platform.cpp), in all over the CALLS calls.
count_scenario() {  # count_scenario NAME ROUTINE
    local out="$WORK/cg.$1.out" name per_run
    profile "$out" --toggle-collect="$2(*" -- "$COUNTS" "$1" "$CALLS"
    while read -r name per_run; do  # service_calls_per_run, plays_per_run, pauses_per_run
        record "count.$1.${name%_per_run}" "$per_run"
    done <"$out.stdout"
    local module other
    read -r module other < <(annotate --inclusive=no "$out" |
        awk -v src="$SRC" '
            BEGIN { split("core speech settings platform", dirs, " ") }
            /file:function/ { on = 1; next }
            !on || !/^ *[0-9,]+ / { next }
            {
                ir = $1; gsub(",", "", ir)
                module = 0
                for (d in dirs) if (index($0, src "/" dirs[d] "/")) module = 1
                if (module) m += ir; else o += ir
            }
            END { if (m != "") printf "%.0f %.0f\n", m, o }') || true
    known "module instructions of $1" "$module"
    record "count.$1.module_instructions" "$module"
    record "count.$1.other_instructions" "$other"
}

measure_counts() {
    say "counting instructions with callgrind"
    record count.calls "$CALLS"
    local name routine
    while read -r name routine; do
        count_scenario "$name" "$routine"
    done < <("$COUNTS" --list)
}

# The handset's own instructions per idle tick, on its simulated clock:
# two run lengths (RUN: short or long), for the difference over the ticks
# between them.
handset_ir() {  # handset_ir RUN TICKS
    local out="$WORK/cg.handset.$2.out" total ontimer services
    profile "$out" -- "$HANDSET" \
        --config-dir "$WORK/ticks" --audio null --clock 10:01:00 --virtual --for "$2s"
    read -r total ontimer services < <(annotate --inclusive=yes "$out" |
        awk -v so="[$MODULE]" '
            /PROGRAM TOTALS/ { t = $1; gsub(",", "", t) }
            /file:function/ { on = 1; next }
            !on || !/^ *[0-9,]+ / { next }
            { ir = $1; gsub(",", "", ir) }
            /core\/tick\.cpp:zandelorix::onTimer\(/ && index($0, so) && m == "" { m = ir }
            /native_loader\.cpp:handset::\(anonymous namespace\)::Native[A-Za-z]+\(/ { s += ir }
            END { printf "%s %s %s\n", t, m, s }')
    known "total of the handset's run of $2 ticks" "$total"
    record "ticks.$1" "$2"
    record "handset.$1.instructions" "$total"
    record "handset.$1.ontimer_instructions" "$ontimer"
    record "handset.$1.service_instructions" "$services"
}

measure_handset_ticks() {
    say "counting the handset's instructions per idle tick"
    make_config "$WORK/ticks" 15
    handset_ir short "$TICKS_SHORT"
    handset_ir long "$TICKS_LONG"
}

# --- The module: Google Benchmark ---------------------------------------------------
measure_gbench() {
    say "timing with Google Benchmark"
    "$GBENCH" --ini "$SRC/examples/Zandelorix.ini" --benchmark_min_time=0.2 \
        --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
        --benchmark_format=csv 2>/dev/null >"$RAW/gbench.csv"
    record ini.bytes "$(stat -c %s "$SRC/examples/Zandelorix.ini")"
    grep -q '^"newkey_other_key_median"' "$RAW/gbench.csv" || die "Google Benchmark gave no results"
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
    record machine.pulseaudio "$(pactl info | awk -F': ' '/^Server Version/ { print $2 }')"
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
    at_terminal null "${QUIET[@]}" "$HANDSET" --terminal "${idle[@]}" --audio null
    at_terminal dummy env SDL_AUDIODRIVER=dummy "${QUIET[@]}" "$HANDSET" --terminal "${idle[@]}" --audio sdl
    at_terminal pulse env SDL_AUDIODRIVER=pulse "${QUIET[@]}" "$HANDSET" --terminal "${idle[@]}" --audio sdl
    [ -f "$ARM_IMAGE" ] && at_terminal arm "${QUIET[@]}" "$HANDSET" --terminal "${idle[@]}" --audio null "$ARM_IMAGE"
    mkdir -p "$WORK/run"
    XDG_RUNTIME_DIR=$WORK/run "${QUIET[@]}" "$HANDSET" --resident --no-dnd-bus \
        --config-dir "$WORK/idle" --audio null --clock 10:01:00 </dev/null >"$WORK/resident.log" 2>&1 &
    PID[resident]=$!; STARTED+=($!)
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
    record peer.first_interval_s "$PEER_FIRST_S"
    start_peer peer "$PEER_FIRST_S"
    PEER_STEADY_S=$(peer_interval $((IDLE_SECONDS + 60)) 1 3)
    [ -n "$PEER_STEADY_S" ] || die "no repeat interval for the second peer"
    record peer.steady_interval_s "$PEER_STEADY_S"
    start_peer steady "$PEER_STEADY_S"
    sleep 8  # start-up over: main has run, the outputs are idle, the second peer has spoken
    WINDOW_START=$(now_ns)
    local k
    for k in "${!PID[@]}"; do BEFORE[$k]=$(sample "${PID[$k]}"); done
}

# The residents idle while the announcements and the peer are timed beside
# them; an announcement or the peer that fails leaves the window measured.
measure_residency() {
    start_residents
    attempt measure_announcements
    attempt measure_peer
    finish_residents
}

finish_residents() {
    local left
    left=$(calc "$IDLE_SECONDS - ($(now_ns) - $WINDOW_START) / 1e9")
    awk -v l="$left" 'BEGIN { exit !(l > 0) }' && sleep "$left"
    local k
    local -A threads
    for k in "${!PID[@]}"; do
        if [ -d "/proc/${PID[$k]}" ]; then
            AFTER[$k]=$(sample "${PID[$k]}")
            threads[$k]=$(cat /proc/"${PID[$k]}"/task/*/comm | sort | uniq -c |
                awk '{ printf "%s%s%s", sep, $2, ($1 > 1 ? " x" $1 : ""); sep = ", " }')
        else
            say "not measured: the $k resident ended early"
        fi
    done
    local window_ns=$(($(now_ns) - WINDOW_START))
    record residency.ns "$window_ns"
    # The handset's stream on the server while it idles: none when it closed the device.
    record pulse.streams "$(pactl list sink-inputs 2>/dev/null |
        grep -c "application.process.id = \"${PID[pulse]}\"" || true)"
    # Each peer in the phase it stands for: a hundred wake-ups a second
    # before the first announcement, ten after it; else it is not measured.
    peer_in_phase peer "$window_ns" '> 50' "(saytime -r $PEER_FIRST_S) spoke in the window" || unset 'AFTER[peer]'
    peer_in_phase steady "$window_ns" '< 50' "(saytime -r $PEER_STEADY_S) had not spoken before the window" ||
        unset 'AFTER[steady]'
    for k in "${!AFTER[@]}"; do
        record "resident.$k.before" "${BEFORE[$k]}"
        record "resident.$k.after" "${AFTER[$k]}"
        record "resident.$k.threads" "${threads[$k]}"
    done
}
peer_in_phase() {  # peer_in_phase NAME WINDOW_NS TEST WHY_NOT
    [ -n "${AFTER[$1]:-}" ] || return 1
    local wakes
    wakes=$(peer_wakes "$1" "$2")
    awk -v w="$wakes" "BEGIN { exit !(w $3) }" && return 0
    say "not measured: the peer $1 woke $wakes times a second: $4"
    return 1
}
peer_wakes() {  # peer_wakes NAME WINDOW_NS: its voluntary switches a second
    local v0 v1
    read -r _ _ v0 _ <<<"${BEFORE[$1]}"
    read -r _ _ v1 _ <<<"${AFTER[$1]}"
    calc "($v1 - $v0) / ($2 / 1e9)"
}

# --- Keys to the hook, in the window and at the terminal -----------------------------------
# The play key KEY_PRESSES times a second apart, on a clock that is the local
# time: how long after it was sent the trace has it go to the hook. To the
# window through one xdotool reading its steps from a pipe, to the terminal
# written to the handset's pseudo-terminal; each sent time taken just
# before the write, in figures/NAME.sent (nanoseconds since 1970), the
# handset's trace in figures/NAME.trace (its times the local time of day).
KEY_PRESSES=7

# The handset in a window on the bench's display, focused for the keys
# (the only window there: each measurement stops what it started).
show_window() {  # show_window LOG HANDSET_OPTION...
    local log=$1; shift
    DISPLAY=$XVFB_DISPLAY "$HANDSET" --window --config-dir "$WORK/keys" --audio sdl "$@" >"$log" 2>&1 &
    STARTED+=($!)
    local wid="" _
    for _ in $(seq 100); do
        wid=$(DISPLAY=$XVFB_DISPLAY xdotool search --name '^Zandelorix handset' 2>/dev/null | tail -1 || true)
        [ -n "$wid" ] && break
        sleep 0.1
    done
    [ -n "$wid" ] || die "the window for the keys did not show ($(cat "$log"))"
    DISPLAY=$XVFB_DISPLAY xdotool windowfocus --sync "$wid"
}

window_keys() {
    show_window "$WORK/window-keys.log" --trace="$RAW/window.trace"
    local n xdo
    exec {xdo}> >(DISPLAY=$XVFB_DISPLAY exec xdotool -)
    sleep 1
    for n in $(seq "$KEY_PRESSES"); do
        echo "${EPOCHREALTIME/./}000" >>"$RAW/window.sent"
        echo "key space" >&"$xdo"
        sleep 1
    done
    exec {xdo}>&-
}

terminal_keys() {
    python3 - "$KEY_PRESSES" "$HANDSET" --terminal --config-dir "$WORK/keys" --audio sdl \
        --trace="$RAW/terminal.trace" >"$RAW/terminal.sent" <<'EOF'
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
    make_config "$WORK/keys" 0
    SDL_AUDIODRIVER=pulse window_keys
    SDL_AUDIODRIVER=pulse terminal_keys
    record keys.zone "$(date +%z)"
}

# --- Keys to the first sound, in the window and at the terminal ---------------------------
# The play key SOUND_PRESSES times (and once before, unrecorded), each once the
# null sink has been silent for a while: from just before the key is written
# to the first sample that is not silence at the sink's monitor, as for the
# start-ups. To the window a line to one `xdotool -`; to the terminal a key
# written to its pseudo-terminal by bench/terminal_relay.py, which runs the
# handset. start_timing's line each.
SOUND_PRESSES=15  # a press lands anywhere in the sink's mixing period: many, for the median

key_to_sound() {  # key_to_sound NAME LINE SENDER...
    local name=$1 line=$2; shift 2
    SDL_AUDIODRIVER=pulse timed "keysound.$name" "$START" key bench_null.monitor "$SOUND_PRESSES" "$line" -- "$@"
}

measure_key_sound() {
    say "timing the play key to the first sound at the null sink, in the window and at the terminal"
    make_config "$WORK/keys" 0
    local window=${#STARTED[@]}
    SDL_AUDIODRIVER=pulse show_window "$WORK/window-sound.log"
    key_to_sound window "key space" env DISPLAY="$XVFB_DISPLAY" xdotool -
    stop_started "$window"  # the window, before the terminal's handset plays
    key_to_sound terminal p python3 "$SRC/bench/terminal_relay.py" \
        "$HANDSET" --terminal --config-dir "$WORK/keys" --audio sdl
}

# --- The camera watch under churn -------------------------------------------------
measure_camera_churn() {
    say "opening and closing a watched device 900 times a second, 38000 descriptors open elsewhere"
    make_config "$WORK/churn" 15
    local churn
    churn=$("$CHURN" "$HANDSET" "$WORK/churn" 20) || die "camera_churn failed"
    record churn.cpu_percent "$(awk '{ print $2 }' <<<"$churn")"
}

# --- Announcements -------------------------------------------------------------------
measure_announcements() {
    say "timing announcements through the private PulseAudio server"
    make_config "$WORK/announce" 0
    local at
    for at in 23:45 0:00; do
        SDL_AUDIODRIVER=pulse "$ANNOUNCE" "$MODULE" "$WORK/announce" "$at" "$PRESSES" sdl \
            >>"$RAW/announce.txt" 2>>"$WORK/announce.err" ||
            die "announce_timing $at failed: $(cat "$WORK/announce.err")"
    done
}

# --- Start-up ---------------------------------------------------------------------
# Each command from its start to its first sample at the null sink (its
# monitor recorded; nothing else plays then but the silent stream), and
# --version to its end, beside the peers; start_timing's line each
# ("runs=N min_ms=... median_ms=... max_ms=... all=...").
to_sound() {  # to_sound NAME COMMAND...
    local name=$1; shift
    timed "start.$name" "$START" sound bench_null.monitor "$START_RUNS" -- "$@"
}
to_exit() {  # to_exit NAME COMMAND...
    local name=$1; shift
    timed "start.$name" "$START" exit "$START_RUNS" -- "$@"
}
timed() {  # timed NAME START_TIMING...: its line as NAME, or why not on stderr
    local line
    if line=$("${@:2}"); then
        record "$1" "$line"
    else
        say "not measured: $1 (start_timing failed)"
    fi
}

measure_start() {
    say "timing start-ups: say beside espeak-ng, saytime and pacat; --version"
    make_config "$WORK/say" 0
    sox -n -r 22050 -c 1 -b 16 -e signed "$WORK/beep.raw" synth 0.3 sine 880
    SDL_AUDIODRIVER=pulse to_sound say "$HANDSET" say --config-dir "$WORK/say"
    to_sound espeak espeak-ng "$(date +%H:%M)"
    to_sound saytime saytime -d "$WORK/saytime" -t pulseaudio -o default -f '%k%M'
    to_sound pacat pacat --raw --format=s16le --rate=22050 --channels=1 "$WORK/beep.raw"
    to_exit version "$HANDSET" --version
    to_exit espeak_version espeak-ng --version
}

# The peer speaks the hour and the minute, as the handset does; its content
# is the bytes it plays (8-bit at 8000 Hz), read just before and after:
# "content_bytes wall_ns" of each of two runs in the same minute.
measure_peer() {
    say "timing the peer's announcement"
    local content again t0 t1 n=0 _
    for _ in 1 2 3 4; do
        content=$(saytime -c -d "$WORK/saytime" -f '%k%M' | wc -c)
        t0=$(now_ns)
        saytime -d "$WORK/saytime" -t pulseaudio -o default -f '%k%M' >/dev/null 2>&1
        t1=$(now_ns)
        again=$(saytime -c -d "$WORK/saytime" -f '%k%M' | wc -c)
        [ "$content" = "$again" ] || continue  # the minute changed meanwhile
        record peer.announcement "$content $((t1 - t0))"
        n=$((n + 1))
        [ "$n" = 2 ] && break
    done
    [ "$n" -gt 0 ] || die "the peer's announcement could not be timed"
}

# --- ARM -------------------------------------------------------------------------------
measure_arm() {
    [ -x "$ARMBENCH" ] && { "$ARMBENCH" >"$RAW/arm-bench.txt" 2>/dev/null || rm -f "$RAW/arm-bench.txt"; }
    return 0
}

# --- The ARM image for a simulated year --------------------------------------------------
# Runs the handset with ARGS, output to OUT; records its wall time, its peak
# memory (the last high-water mark read, every 0.2 s) and its exit status
# as year.NAME.*.
run_peak() {  # run_peak NAME OUT ARGS...
    local name=$1 out=$2; shift 2
    local t0 pid hwm peak=0
    t0=$(now_ns)
    "$HANDSET" "$@" >"$out" 2>"$out.err" &
    pid=$!; STARTED+=($pid)
    local state
    while state=$(awk '/^State:/ { print $2 }' /proc/"$pid"/status 2>/dev/null) &&
        [ -n "$state" ] && [ "$state" != Z ]; do
        hwm=$(awk '/^VmHWM:/ { print $2 }' /proc/"$pid"/status 2>/dev/null || true)
        [ -n "$hwm" ] && peak=$hwm
        sleep 0.2
    done
    local status=0
    wait "$pid" || status=$?
    record "year.$name.wall_ns" "$(($(now_ns) - t0))"
    record "year.$name.peak_kb" "$peak"
    record "year.$name.exit" "$status"
}

# The ARM image resident for a year on the simulated clock, beside the
# native module's run of the same year: the same lines, announcement for
# announcement; and its peak memory against a run of the first 100 k ticks.
measure_year() {
    [ -f "$ARM_IMAGE" ] || return 0
    say "running the ARM image for a simulated year ($YEAR), the native module beside it"
    make_config "$WORK/year" 15
    local args=(--virtual --clock 00:00:00 --config-dir "$WORK/year" --audio null)
    run_peak arm_100k "$WORK/arm-100k.out" "${args[@]}" --for 100000s "$ARM_IMAGE"
    run_peak native "$WORK/native-year.out" "${args[@]}" --for "$YEAR" "$MODULE"
    run_peak arm "$WORK/arm-year.out" "${args[@]}" --for "$YEAR" "$ARM_IMAGE"
    record year.span "$YEAR"
    record year.arm.lines "$(wc -l <"$WORK/arm-year.out")"  # the module's name, then the announcements
    local same=no
    cmp -s "$WORK/native-year.out" "$WORK/arm-year.out" && same=yes
    record year.arm.same_as_native "$same"
    local errors  # what the ARM image's run wrote on its standard error, if anything
    errors=$(head -c 300 "$WORK/arm-year.out.err")
    [ -z "$errors" ] || record year.arm.errors "$errors"
}

# The handset's instructions per idle tick with the ARM image, as for the
# native module above: in all, and in libunicorn's path for an emulated
# store (page_collection_lock and its unlock, inclusive).
arm_handset_ir() {  # arm_handset_ir RUN TICKS
    local out="$WORK/cg.arm.$2.out" total stores
    profile "$out" -- "$HANDSET" \
        --config-dir "$WORK/ticks" --audio null --clock 10:01:00 --virtual --for "$2s" "$ARM_IMAGE"
    read -r total stores < <(annotate --inclusive=yes "$out" |
        awk '/PROGRAM TOTALS/ { t = $1; gsub(",", "", t) }
             /file:function/ { on = 1; next }
             !on || !/^ *[0-9,]+ / || /=>/ { next }
             /:page_collection_(un)?lock_arm / { ir = $1; gsub(",", "", ir); s += ir }
             END { printf "%s %s\n", t, s }')
    known "total of the ARM image's run of $2 ticks" "$total"
    known "libunicorn's store path in the run of $2 ticks" "$stores"
    record "arm.$1.instructions" "$total"
    record "arm.$1.store_instructions" "$stores"
}

measure_arm_ticks() {
    [ -f "$ARM_IMAGE" ] || return 0
    say "counting the handset's instructions per idle tick with the ARM image"
    make_config "$WORK/ticks" 15
    arm_handset_ir short "$TICKS_SHORT"
    arm_handset_ir long "$TICKS_LONG"
}

# --- The machine -------------------------------------------------------------------------
record_machine() {
    record machine.cpus "$(nproc)"
    record machine.cpu "$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)"
    record machine.system "$(uname -srm)"
    record machine.os "$(. /etc/os-release && echo "$PRETTY_NAME")"
    record machine.load "$LOAD_AT_START"
    record machine.compiler "$(g++ --version | head -1)"
    record machine.arm_compiler "$(arm-none-eabi-g++ --version 2>/dev/null | head -1 || echo 'no arm-none-eabi-g++')"
    record machine.valgrind "$(valgrind --version)"
    record machine.benchmark "$(dpkg-query -W -f='${Version}' libbenchmark-dev)"
    record machine.sdl "$(pkg-config --modversion sdl2)"
    record machine.saytime "$(dpkg-query -W -f='${Version}' saytime)"
    record machine.sox "$(dpkg-query -W -f='${Version}' sox)"
    record machine.source "$SOURCE"
    record machine.date "$(date -u '+%Y-%m-%d %H:%M UTC')"
    record handset.libraries "$(ldd "$HANDSET" | wc -l)"
    local counts=no
    command -v perf >/dev/null &&
        perf stat -x, -e instructions true 2>&1 >/dev/null | grep -q '^[0-9]' && counts=yes
    record perf.counts_instructions "$counts"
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
    rm -rf "$RAW" && mkdir -p "$RAW"
    declare -gA PID BEFORE AFTER
    measure image
    measure counts
    measure gbench
    measure arm
    pin_cpus
    start_pulse
    start_xvfb
    measure start
    measure residency
    measure keys
    measure key_sound
    measure camera_churn
    measure handset_ticks
    measure arm_ticks
    measure year
    attempt record_machine
    record run.seconds "$SECONDS"
    PYTHONPYCACHEPREFIX=$BUILD/python-cache python3 "$SRC/bench/report.py" write "$RAW" "$RESULTS"
    if [ "$RECORD" = 1 ]; then
        cp "$RESULTS" "$RECORDED"
        say "written to $RESULTS and $RECORDED"
    else
        say "written to $RESULTS (make bench RECORD=1 writes it over ${RECORDED#"$SRC"/} too)"
    fi
}

main "$@"
