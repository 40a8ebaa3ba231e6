#!/usr/bin/env bash
# Builds qsaupdate.exe with mingw-w64 into build-win/ (or takes the one the
# release stage left in QSA_RELEASE_EXE_DIR, signed as technicians get it)
# and runs it under wine against the native simulator (build/qsasim, built
# beforehand by scripts/test): the help text, a whole update over the serial port and one
# over TCP, each checked by exit code, uplog.txt and the instrument's final
# state, a /L listing over the serial port, an instrument on COM12, a
# port held by another program, four updates started together from one
# folder, and a /D format over TCP after the instrument closed the idle
# connection.
#
# QSA_WINDOWS_GROUPS="test_tcp_format_after_hangup ..." runs only the groups
# named (after the build and the wine set-up).
#
# Wine's serial ports (scripts/lib/wine_prefix.sh): COM1 is a link that each
# run points at the simulator's pty, COM2 to COM8 map to nothing. COM9 and
# COM12 are links too, for the ports above COM8: an instrument on COM12
# found by the plain search, and COM9 held open by a second program.
#
# Where wine cannot run here, the script prints "windows tests: SKIPPED
# (reason)" and exits with QSA_WINDOWS_SKIP_STATUS (0 unless set), so a skip
# is always visible and never mistaken for a pass.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
source scripts/lib/deps.sh
source scripts/lib/wine_prefix.sh

BUILD_WIN="$ROOT/build-win"
NATIVE_BUILD="${QSA_NATIVE_BUILD:-$ROOT/build}"
SIM="$NATIVE_BUILD/qsasim"
QSA_PACKAGE_DIR="${QSA_PACKAGE_DIR:-$ROOT/resources}"
EXE="$BUILD_WIN/qsaupdate.exe"
CHECK_EXE="$BUILD_WIN/tests/windows/qsa_platform_check.exe"
WORK="$BUILD_WIN/wine-test"
COM1_LINK="$WORK/com1"
COM9_LINK="$WORK/com9"
COM12_LINK="$WORK/com12"
SKIP_STATUS="${QSA_WINDOWS_SKIP_STATUS:-0}"
# Upper limits for one run of the updater under wine; a hang must end the
# test, not the CI job.
HELP_LIMIT_S=60
UPDATE_LIMIT_S=900
SIM_START_LIMIT_S=10

# g++: the image checker that the cross build runs on the package is built natively.
CROSS_PACKAGES=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 g++ cmake make)
# The DLLs a self-contained .exe may import: Windows' own only.
SYSTEM_DLLS_RE='^(kernel32|user32|ws2_32|wsock32|msvcrt|advapi32|ntdll|shell32|gdi32|api-ms-win-[a-z0-9-]+)\.dll$'

SIM_PID=""
SIM_LINE=""
PTY_PID=""
HOLD_PID=""
FAILURES=0
GROUPS_PASSED=0
GROUPS_FAILED=0

say() { printf 'windows tests: %s\n' "$*"; }
fail() { say "FAIL: $*"; FAILURES=$((FAILURES + 1)); }
skip() {
    echo "=================================================================="
    say "SKIPPED ($*)"
    echo "=================================================================="
    exit "$SKIP_STATUS"
}

stop_sim() {
    if [ -n "$SIM_PID" ]; then
        kill -TERM "$SIM_PID" 2>/dev/null || true
        wait "$SIM_PID" 2>/dev/null || true
        SIM_PID=""
    fi
}

stop_pty_holder() {
    if [ -n "$PTY_PID" ]; then
        kill -TERM "$PTY_PID" 2>/dev/null || true
        wait "$PTY_PID" 2>/dev/null || true
        PTY_PID=""
    fi
}

# Ends the wine program that holds a port: its standard input closes.
stop_port_holder() {
    if [ -n "$HOLD_PID" ]; then
        exec 7>&- || true
        wait "$HOLD_PID" 2>/dev/null || true
        HOLD_PID=""
    fi
}

cleanup() {
    stop_port_holder
    stop_sim
    stop_pty_holder
    if [ -n "${WINEPREFIX:-}" ] && command -v wineserver >/dev/null; then
        wineserver -k 2>/dev/null || true
    fi
}
trap cleanup EXIT

build_exe() {
    ensure_packages "${CROSS_PACKAGES[@]}"
    local given="${QSA_RELEASE_EXE_DIR:-}"
    if [ -n "$given" ] && [ -f "$given/qsaupdate.exe" ] && [ -f "$given/qsa_platform_check.exe" ]; then
        EXE="$given/qsaupdate.exe"
        CHECK_EXE="$given/qsa_platform_check.exe"
        say "testing the release stage's $EXE"
        return 0
    fi
    cmake -S "$ROOT" -B "$BUILD_WIN" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
        -DQSA_TESTS=OFF -DQSA_WERROR=ON >/dev/null
    cmake --build "$BUILD_WIN" -j"$(nproc)"
}

check_imports() {
    local dll bad=0
    while read -r dll; do
        if ! printf '%s\n' "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$SYSTEM_DLLS_RE"; then
            fail "qsaupdate.exe needs the non-system DLL $dll"
            bad=1
        fi
    done < <(x86_64-w64-mingw32-objdump -p "$EXE" | sed -n 's/.*DLL Name: *//p')
    if [ "$bad" -eq 0 ]; then
        say "qsaupdate.exe imports Windows DLLs only"
    fi
}

# --- wine set-up -------------------------------------------------------------

check_port_links() {
    local n link target
    for n in 1 2 3 4 5 6 7 8; do
        link="$WINEPREFIX/dosdevices/com$n"
        [ -L "$link" ] || continue
        target=$(readlink "$link")
        if [ "$n" -ne 1 ] || [ "$target" != "$COM1_LINK" ]; then
            say "COM$n is linked to $target, not to the test's own port"
            return 1
        fi
    done
}

# COM9 and COM12 as links of ours. Wine lists a mapped port among the
# system's serial ports, which is how the updater learns that they exist.
map_high_ports() {
    local n link
    for n in 9 12; do
        link="$WORK/com$n"
        wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /t REG_SZ /d "$link" /f >/dev/null 2>&1 || return 1
    done
    wineserver -k || true
    wineserver -w
    wineserver -p >>"$WORK/wineboot.log" 2>&1
    wine cmd /c exit >/dev/null 2>&1 || return 1
    wine_remove_host_port_links
    [ "$(readlink "$WINEPREFIX/dosdevices/com12")" = "$COM12_LINK" ] || return 1
    [ "$(readlink "$WINEPREFIX/dosdevices/com9")" = "$COM9_LINK" ]
}

setup_wine() {
    rm -rf "$WORK"
    mkdir -p "$WORK"
    wine_prefix_create "$BUILD_WIN/wineprefix" "$WORK/wineboot.log" "$COM1_LINK" || skip "$WINE_FAILURE"
    check_port_links || skip "wine's serial ports could not be mapped away from the machine's"
    map_high_ports || skip "wine's ports above COM8 could not be mapped"
    say "wine prefix ready in $WINEPREFIX"
}

# --- running the updater -------------------------------------------------------

# run_exe DIR INPUT LIMIT ARGS...: runs the .exe in DIR with INPUT as its
# standard input; the console text lands in DIR/console.txt without CRs.
run_exe() {
    local dir="$1" input="$2" limit="$3"
    shift 3
    local rc=0
    (cd "$dir" && printf '%b' "$input" | timeout "$limit" wine "$EXE" "$@" >console.raw 2>stderr.txt) || rc=$?
    tr -d '\r' <"$dir/console.raw" >"$dir/console.txt"
    return "$rc"
}

expect_exit() {
    local name="$1" want="$2" got="$3" dir="$4"
    if [ "$got" -ne "$want" ]; then
        fail "$name: exit code $got, expected $want"
        tail -n 30 "$dir/console.txt" >&2 || true
        return 1
    fi
}

# expect_line NAME FILE TEXT: TEXT is a whole line of FILE (CRs ignored).
expect_line() {
    if ! tr -d '\r' <"$2" | grep -qxF -- "$3"; then
        fail "$1: no line \"$3\" in $(basename "$2")"
    fi
}

test_help() {
    local dir="$WORK/help" rc=0
    mkdir -p "$dir"
    run_exe "$dir" "" "$HELP_LIMIT_S" '/?' || rc=$?
    expect_exit "help" 0 "$rc" "$dir" || return 0
    local expected
    expected=$(printf '%s\n' \
        "Quenthora, K70 QSA Upgrade Application." \
        "Command Line Options." \
        "/# = Force Com # [DEFAULT = Search Com 1-8]" \
        "/F or /f = Force All Files to Overwrite" \
        "/P or /p = Ignore Power Cube" \
        "/A or /a = Auto Format if Required" \
        "/D or /d = Format Drive [CAUTION]" \
        "/R or /r = Allow ZEDu code into VODu" \
        "/L or /l = List and Check Only, Change Nothing" \
        "/C# or /c# = Force Com # of 1-256 [e.g. /C12 or /COM12]" \
        "/V or /v = Verify the Instrument After its Restart")
    if [ "$(cat "$dir/console.txt")" != "$expected" ]; then
        fail "help: the help text differs"
        diff <(printf '%s\n' "$expected") "$dir/console.txt" >&2 || true
    fi
    [ -e "$dir/uplog.txt" ] && fail "help: uplog.txt was created"
    say "help text checked"
}

# start_pty_holder [LINK]: a pseudo-terminal that nobody answers on, held
# open until stopped, behind LINK (the platform checks' COM1 by default).
start_pty_holder() {
    local out="$WORK/pty-holder.txt" link="${1:-$COM1_LINK}"
    rm -f "$out"
    python3 -c '
import os, pty, signal, sys, tty
master, slave = pty.openpty()
tty.setraw(slave)
print(os.ttyname(slave), flush=True)
signal.sigwait({signal.SIGTERM, signal.SIGINT})
' >"$out" &
    PTY_PID=$!
    local i
    for i in $(seq 50); do
        [ -s "$out" ] && break
        sleep 0.1
    done
    [ -s "$out" ] || return 1
    ln -sfn "$(head -n 1 "$out")" "$link"
}

test_platform_layer() {
    local dir="$WORK/platform" rc=0
    mkdir -p "$dir"
    if ! start_pty_holder; then
        fail "platform checks: no pseudo-terminal for COM1"
        return 0
    fi
    (cd "$dir" && printf 'short\r\nthis line is much longer than the buffer\nk' \
        | timeout "$HELP_LIMIT_S" wine "$CHECK_EXE" >console.raw 2>stderr.txt) || rc=$?
    stop_pty_holder
    tr -d '\r' <"$dir/console.raw" >"$dir/console.txt"
    sed 's/^/  platform checks: /' "$dir/console.txt"
    [ "$rc" -eq 0 ] || fail "platform checks: exit code $rc"
}

# start_sim DIR ARGS...: starts the simulator saving its state to DIR/state
# and leaves its first line ("PTY <path>" or "TCP 127.0.0.1:<port>") in
# SIM_LINE.
start_sim() {
    local dir="$1"
    shift
    "$SIM" --save "$dir/state" "$@" >"$dir/sim.out" 2>"$dir/sim.err" &
    SIM_PID=$!
    local i
    for i in $(seq $((SIM_START_LIMIT_S * 10))); do
        [ -s "$dir/sim.out" ] && break
        sleep 0.1
    done
    SIM_LINE=$(head -n 1 "$dir/sim.out" 2>/dev/null || true)
    [ -n "$SIM_LINE" ]
}

# sim_behind NAME DIR LINK ARGS...: the simulator on a pty that LINK (a
# wine COM port) leads to; 1, with the failure counted, when it did not start.
sim_behind() {
    local name="$1" dir="$2" link="$3"
    shift 3
    if ! start_sim "$dir" "$@" || [ "${SIM_LINE%% *}" != "PTY" ]; then
        fail "$name: the simulator did not start: $SIM_LINE"
        stop_sim
        return 1
    fi
    ln -sfn "${SIM_LINE#PTY }" "$link"
}

# The checks both whole updates share: exit code, log, instrument state.
check_update() {
    local name="$1" dir="$2" rc="$3" found_line="$4"
    shift 4
    expect_exit "$name" 0 "$rc" "$dir" || return 0
    stop_sim
    local log="$dir/uplog.txt"
    if [ ! -f "$log" ]; then
        fail "$name: no uplog.txt"
        return 0
    fi
    expect_line "$name" "$log" "......................................................."
    expect_line "$name" "$log" "User Changed Option : None"
    expect_line "$name" "$log" "$found_line"
    expect_line "$name" "$dir/console.txt" "Press any key to Exit."
    if ! tr -d '\r' <"$log" | grep -q '^Start time is '; then
        fail "$name: no start time in uplog.txt"
    fi
    # Logged line feeds are CR LF in the file, as a Windows text-mode stream writes them.
    if ! grep -q $'\r$' "$log"; then
        fail "$name: uplog.txt lines do not end in CR LF"
    fi
    python3 "$ROOT/tests/windows/check_state.py" "$dir/state" "$QSA_PACKAGE_DIR" "$@" \
        || fail "$name: the instrument does not hold the package"
    say "$name checked"
}

test_serial_update() {
    local dir="$WORK/serial" rc=0
    mkdir -p "$dir"
    sim_behind "serial update" "$dir" "$COM1_LINK" --reset-silence 500 || return 0
    run_exe "$dir" "" "$UPDATE_LIMIT_S" || rc=$?
    check_update "serial update" "$dir" "$rc" "Quenthora Device Found on Com #1.          "
}

test_tcp_update() {
    local dir="$WORK/tcp" rc=0
    mkdir -p "$dir"
    # No instrument on any COM port: the updater asks for an address.
    rm -f "$COM1_LINK"
    if ! start_sim "$dir" --tcp 0 --reset-silence 500 || [ "${SIM_LINE%% *}" != "TCP" ]; then
        fail "TCP update: the simulator did not start: $SIM_LINE"
        stop_sim
        return 0
    fi
    local address="${SIM_LINE#TCP }"
    run_exe "$dir" "$address\n" "$UPDATE_LIMIT_S" || rc=$?
    check_update "TCP update" "$dir" "$rc" "K70QSA Found at $address          " --no-baud-change
}

# /L over the serial port: the listing of a fresh instrument (every item
# due), exit 0 without a key prompt, and nothing but read requests.
test_list() {
    local dir="$WORK/list" rc=0
    mkdir -p "$dir"
    sim_behind "listing" "$dir" "$COM1_LINK" || return 0
    run_exe "$dir" "" "$HELP_LIMIT_S" /L || rc=$?
    stop_sim
    expect_exit "listing" 0 "$rc" "$dir" || return 0
    expect_line "listing" "$dir/uplog.txt" "User Changed Option : List and Check Only."
    expect_line "listing" "$dir/uplog.txt" "39 of 39 items would be updated; package stamp old"
    if ! tr -d '\r' <"$dir/uplog.txt" | grep -Eq '^ +1  a:source\.sqsa +V13\.10\.30\.01 +absent +due$'; then
        fail "listing: no due row for a:source.sqsa in uplog.txt"
    fi
    grep -q "Press" "$dir/console.txt" && fail "listing: it waited for a key"
    local writes
    writes=$(cut -d' ' -f1 "$dir/state/requests.txt" | grep -Evx 'PING|WHO_ARE_YOU|FILE_SIZE|FILE_READ|READ_OPT_MEM' || true)
    [ -z "$writes" ] || fail "listing: requests other than reads: $(echo $writes)"
    say "listing checked"
}

# An instrument on COM12 only: the plain search (here a /L listing) goes
# through COM1 to COM8 and then finds it, which needs the system's port
# list and the \\.\COM12 name.
test_high_port() {
    local dir="$WORK/high-port" rc=0
    mkdir -p "$dir"
    rm -f "$COM1_LINK" "$COM9_LINK"
    sim_behind "COM12" "$dir" "$COM12_LINK" || return 0
    run_exe "$dir" "" "$HELP_LIMIT_S" /L || rc=$?
    stop_sim
    rm -f "$COM12_LINK"
    expect_exit "COM12" 0 "$rc" "$dir" || { wine "$CHECK_EXE" ports >&2 || true; return 0; }
    expect_line "COM12" "$dir/uplog.txt" "Quenthora Device Found on Com #12.          "
    expect_line "COM12" "$dir/uplog.txt" "User Changed Option : List and Check Only."
    say "instrument on COM12 found by the plain search"
}

# COM9 held open by another program (the platform check program in its
# "hold" mode): the failed search says so, between the failure line and the
# address prompt. Wine applies Windows' share modes to files but not to
# ttys, so here COM9 is backed by a plain file: the second opener then gets
# the sharing violation that a held port gives on Windows.
test_port_in_use() {
    local dir="$WORK/in-use" rc=0 i
    mkdir -p "$dir"
    rm -f "$COM1_LINK" "$COM12_LINK"
    : >"$dir/com9.port"
    ln -sfn "$dir/com9.port" "$COM9_LINK"
    rm -f "$dir/hold.fifo"
    mkfifo "$dir/hold.fifo"
    wine "$CHECK_EXE" hold 9 <"$dir/hold.fifo" >"$dir/holder.txt" 2>&1 &
    HOLD_PID=$!
    exec 7>"$dir/hold.fifo"
    for i in $(seq $((SIM_START_LIMIT_S * 10))); do
        grep -q "HOLDING COM9" "$dir/holder.txt" 2>/dev/null && break
        sleep 0.1
    done
    if ! grep -q "HOLDING COM9" "$dir/holder.txt"; then
        fail "port in use: the second program could not open COM9: $(cat "$dir/holder.txt")"
        stop_port_holder
        return 0
    fi
    run_exe "$dir" "\n" "$HELP_LIMIT_S" || rc=$?
    stop_port_holder
    rm -f "$COM9_LINK"
    expect_exit "port in use" 1 "$rc" "$dir" || return 0
    expect_line "port in use" "$dir/uplog.txt" "Com9: in use by another program"
    # The port lines stand between the failure line and the network
    # fallback, the in-use line among them.
    if ! python3 - "$dir/console.txt" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
m = re.search(r"No Device found on any ComPort\. +\n((?:Com\d+: .*\n)*)"
              r"ERROR: Quenthora Device Not Found on any Com Port\.\nEnter IP Address: ", text)
sys.exit(0 if m and "Com9: in use by another program\n" in m.group(1) else 1)
PY
    then
        fail "port in use: the in-use line is not among the port lines before the address prompt"
        tail -n 15 "$dir/console.txt" >&2 || true
    fi
    say "port held by another program reported as in use"
}

# Updaters started together from one folder, each for its own instrument
# over TCP, as a bench runs one window per instrument: the log must hold
# every line of every run, whole, and the record every result. Wine, like
# Windows, shares the file between the processes.
BENCH_RUNS=4
test_bench_in_one_folder() {
    local dir="$WORK/shared" n rc failed=0 sims=() runs=() consoles=()
    rm -rf "$dir"
    mkdir -p "$dir"
    rm -f "$COM1_LINK"
    for n in $(seq "$BENCH_RUNS"); do
        mkdir -p "$dir/sim$n"
        if ! start_sim "$dir/sim$n" --tcp 0 --reset-silence 500 || [ "${SIM_LINE%% *}" != "TCP" ]; then
            fail "bench in one folder: simulator $n did not start: $SIM_LINE"
            stop_sim
            kill "${sims[@]}" 2>/dev/null || true
            return 0
        fi
        sims+=("$SIM_PID")
        SIM_PID=""
        (cd "$dir" && printf '%s\n' "${SIM_LINE#TCP }" \
            | timeout "$UPDATE_LIMIT_S" wine "$EXE" >"console$n.raw" 2>"stderr$n.txt") &
        runs+=($!)
        consoles+=("$dir/console$n.raw")
    done
    for n in "${!runs[@]}"; do
        rc=0
        wait "${runs[$n]}" || rc=$?
        [ "$rc" -eq 0 ] || { fail "bench in one folder: run $((n + 1)) ended with exit code $rc"; failed=1; }
    done
    kill "${sims[@]}" 2>/dev/null || true
    wait "${sims[@]}" 2>/dev/null || true
    [ "$failed" -eq 0 ] || return 0
    if python3 "$ROOT/tests/windows/check_shared_log.py" "$dir" "${consoles[@]}" >"$dir/check.txt"; then
        say "$BENCH_RUNS updates in one folder checked"
    else
        sed 's/^/  /' "$dir/check.txt" | head -n 20
        fail "bench in one folder: the shared log or record lost something"
    fi
}

# /D over TCP against an instrument that closes the connection once it has
# answered the ping: the check before the format's send must see the closed
# connection and connect again, or the format's single try goes into the
# dead connection and the run fails.
test_tcp_format_after_hangup() {
    local dir="$WORK/tcp-hangup" rc=0
    mkdir -p "$dir/drive-a"
    echo "gone once formatted" >"$dir/drive-a/keep.txt"
    rm -f "$COM1_LINK"
    if ! start_sim "$dir" --tcp 0 --fault PING:1:hangup --drive-a "$dir/drive-a" || [ "${SIM_LINE%% *}" != "TCP" ]; then
        fail "TCP format after a hang-up: the simulator did not start: $SIM_LINE"
        stop_sim
        return 0
    fi
    local address="${SIM_LINE#TCP }"
    run_exe "$dir" "DRIVEA\n$address\n" "$HELP_LIMIT_S" /D || rc=$?
    stop_sim
    expect_exit "TCP format after a hang-up" 0 "$rc" "$dir" || return 0
    expect_line "TCP format after a hang-up" "$dir/uplog.txt" "Drive A Formatted"
    [ -e "$dir/state/a/keep.txt" ] && fail "TCP format after a hang-up: drive a: was not formatted"
    say "TCP format after a hang-up checked"
}

# run_group FUNCTION: one group of checks, counted as passed when it added
# no failure. With QSA_WINDOWS_GROUPS set, only the groups it names run.
run_group() {
    if [ -n "${QSA_WINDOWS_GROUPS:-}" ] && ! [[ " $QSA_WINDOWS_GROUPS " == *" $1 "* ]]; then
        return 0
    fi
    local before=$FAILURES
    "$1"
    if [ "$FAILURES" -eq "$before" ]; then
        GROUPS_PASSED=$((GROUPS_PASSED + 1))
    else
        GROUPS_FAILED=$((GROUPS_FAILED + 1))
    fi
}

main() {
    [ -x "$SIM" ] || { say "no simulator at $SIM: build the native tree first"; exit 1; }
    build_exe
    run_group check_imports
    setup_wine
    run_group test_platform_layer
    run_group test_help
    run_group test_serial_update
    run_group test_list
    run_group test_tcp_update
    run_group test_high_port
    run_group test_port_in_use
    run_group test_bench_in_one_folder
    run_group test_tcp_format_after_hangup
    echo "windows: $GROUPS_PASSED passed, $GROUPS_FAILED failed"
    [ "$GROUPS_FAILED" -eq 0 ]
}

main "$@"
