#!/usr/bin/env bash
# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer.
#
#   scripts/lib/sanitize.sh
#
# Builds build-asan/ with clang and -DQSA_SANITIZE=ON (every target, the
# updater and the simulator that the tests start included) and runs ctest.
# Every process writes its sanitizer reports to build-asan/sanitizer-logs/,
# so a report from a child process counts too, even where the test only
# looks at the child's exit code. Fails on a failing test or any report.
# Sourced, it only defines sanitize_all.

SANITIZE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
SANITIZE_BUILD="$SANITIZE_ROOT/build-asan"
SANITIZE_LOGS="$SANITIZE_BUILD/sanitizer-logs"
SANITIZE_PACKAGES=(clang libclang-rt-14-dev)

# shellcheck source=scripts/lib/deps.sh
source "$SANITIZE_ROOT/scripts/lib/deps.sh"

# LeakSanitizer needs to stop the process with ptrace, which some
# containers forbid; it is only switched on where a known leak is found.
sanitize_leaks_work() {
    local probe
    probe="$(mktemp -d)"
    printf '#include <cstdlib>\nvoid* volatile kept;\nint main() { kept = std::malloc(7); kept = nullptr; return 0; }\n' \
        >"$probe/leak.cpp"
    local works=0 report=""
    if clang++ -fsanitize=address "$probe/leak.cpp" -o "$probe/leak" 2>/dev/null; then
        # The probe fails on purpose: its leak must be reported.
        report="$(ASAN_OPTIONS=detect_leaks=1 "$probe/leak" 2>&1)"
        case "$report" in *"detected memory leaks"*) works=1 ;; esac
    fi
    rm -rf "$probe"
    [ "$works" -eq 1 ]
}

sanitize_all() {
    ensure_packages "${BUILD_PACKAGES[@]}" "${SANITIZE_PACKAGES[@]}" || return 1
    CC=clang CXX=clang++ cmake -S "$SANITIZE_ROOT" -B "$SANITIZE_BUILD" -DQSA_SANITIZE=ON >/dev/null || return 1
    cmake --build "$SANITIZE_BUILD" -j2 || return 1

    local leaks=1
    if ! sanitize_leaks_work; then
        leaks=0
        echo "sanitize: LeakSanitizer does not work here; leaks are not checked"
    fi
    rm -rf "$SANITIZE_LOGS"
    mkdir -p "$SANITIZE_LOGS"
    local failed=0
    ASAN_OPTIONS="detect_leaks=$leaks:halt_on_error=1:log_path=$SANITIZE_LOGS/asan" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$SANITIZE_LOGS/ubsan" \
        ctest --test-dir "$SANITIZE_BUILD" --output-on-failure -j2 || failed=1

    local report
    for report in "$SANITIZE_LOGS"/*; do
        [ -e "$report" ] || continue
        echo "sanitize: report $report:"
        cat "$report"
        failed=1
    done
    [ "$failed" -eq 0 ] && echo "sanitize: all tests pass with no sanitizer report"
    return $failed
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -uo pipefail
    sanitize_all
fi
